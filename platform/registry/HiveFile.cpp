/*
 * Converts a registry key tree to the line-based text format and back. Serialize writes the magic
 * line, then walks the keys depth first through SerializeKey, carrying the path of names so each
 * key line repeats its full path, and closes with the end line. Parse reads one line at a time,
 * sends value lines to the most recent key, and resolves each key path from the root, so a parent
 * must come before its children. ReadQuoted reads back what AppendQuoted writes, unpaired
 * surrogates included. Any error clears the root and reports the line number.
 */
#include "platform/registry/HiveFile.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace {

constexpr std::string_view kMagic = "LanyxRegistry";

// Encodes one code point as 1 to 4 bytes by range; e.g. U+00E9 gives 0xC3 (0xC0|0x3) and 0xA9
// (0x80|0x29). Callers pass only non-surrogate units or joined pairs, so no surrogate is ever
// encoded.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void AppendEscape(std::string& out, char16_t unit) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

void AppendQuoted(std::string& out, std::u16string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'"' || c == u'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendEscape(out, c);
        } else {
            AppendUtf8(out, c);
        }
    }
    out.push_back('"');
}

// A REG_SZ that reads back exactly from its text: UTF-16 ending in its only NUL.
bool IsPlainText(const RegistryValue& v, std::u16string* text) {
    // Only types 1 and 2 with an even, nonzero byte count qualify; units counts the UTF-16 units
    // before the final NUL, so 6 bytes give 2 units.
    if ((v.type != 1 && v.type != 2) || v.data.size() < 2 || v.data.size() % 2) return false;
    std::size_t units = v.data.size() / 2 - 1;
    text->resize(units);
    for (std::size_t i = 0; i < units; ++i) {
        char16_t c = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
        // An inner NUL could not come back, since ParseValueData rejects NUL in quoted text, so
        // such data is written as hex.
        if (c == 0) return false;
        (*text)[i] = c;
    }
    // The units are read little-endian; unless the last two bytes are the terminating NUL, the
    // data is written as hex.
    return v.data[v.data.size() - 2] == 0 && v.data[v.data.size() - 1] == 0;
}

// Writes this key's line, its values, then each subkey, pushing and popping its name so path
// always matches the key being written; the root's empty path gives a bare key line.
void SerializeKey(const RegistryKey& key, std::vector<std::u16string_view>& path, std::string& out) {
    out += "key";
    for (auto name : path) {
        out.push_back(' ');
        AppendQuoted(out, name);
    }
    out.push_back('\n');
    for (const auto& v : key.Values()) {
        out += "value ";
        AppendQuoted(out, v.name);
        out += ' ' + std::to_string(v.type) + ' ';
        std::u16string text;
        if (IsPlainText(v, &text)) {
            AppendQuoted(out, text);
        } else if (v.type == 4 && v.data.size() == 4) {
            std::uint32_t d;
            std::memcpy(&d, v.data.data(), 4);  // little-endian host
            out += std::to_string(d);
        } else {
            // Two lowercase digits per byte, high nibble first; empty data writes just hex:, which
            // parses back to no bytes.
            static const char kHex[] = "0123456789abcdef";
            out += "hex:";
            for (BYTE b : v.data) {
                out.push_back(kHex[b >> 4]);
                out.push_back(kHex[b & 0xF]);
            }
        }
        out.push_back('\n');
    }
    for (const auto& sub : key.Subkeys()) {
        path.push_back(sub->Name());
        SerializeKey(*sub, path, out);
        path.pop_back();
    }
}

// Reads a strict UTF-8, escaped, quoted text at the front of `line`, consuming it.
bool ReadQuoted(std::string_view& line, std::u16string* out) {
    // On success line starts just past the closing quote; on failure line is untouched, though out
    // may hold part of the text.
    if (line.empty() || line[0] != '"') return false;
    out->clear();
    std::size_t i = 1;
    while (i < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '"') {
            line.remove_prefix(i + 1);
            return true;
        }
        if (c < 0x20 || c == 0x7F) return false;  // written escaped
        if (c == '\\') {
            if (i + 1 >= line.size()) return false;
            char e = line[i + 1];
            if (e == '"' || e == '\\') {
                out->push_back(static_cast<char16_t>(e));
                i += 2;
            } else if (e == 'u' && i + 6 <= line.size()) {
                unsigned v = 0;
                auto [p, ec] = std::from_chars(line.data() + i + 2, line.data() + i + 6, v, 16);
                if (ec != std::errc() || p != line.data() + i + 6) return false;
                out->push_back(static_cast<char16_t>(v));
                i += 6;
            } else {
                return false;
            }
            continue;
        }
        // UTF-8: no overlong forms, no encoded surrogates, nothing beyond U+10FFFF.
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // len comes from the lead byte and is 0 for a continuation byte or a byte of 0xF8 and
        // above; the whole sequence must fit in the line.
        if (!len || i + len > line.size()) return false;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(line[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // kMin holds the smallest code point each length may encode: C0 80 decodes to 0, below
        // 0x80, and is rejected as overlong.
        static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Code points above U+FFFF are split back into a surrogate pair, undoing AppendQuoted's
        // join.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    // The line ended before a closing quote.
    return false;
}

// from_chars takes no sign for an unsigned target and reports values past 4294967295 as out of
// range, so both fail; on success the digits are consumed.
bool ReadNumber(std::string_view& line, std::uint32_t* out) {
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), *out, 10);
    if (ec != std::errc() || p == line.data()) return false;
    line.remove_prefix(static_cast<std::size_t>(p - line.data()));
    return true;
}

bool Fail(std::string* error, std::size_t lineNo, const char* why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
}

// The first characters choose the form: a quote means text, hex: means bytes, anything else a
// decimal number. Text is allowed only for types 1 and 2 and a number only for type 4, matching
// SerializeKey; hex fits any type.
bool ParseValueData(std::string_view rest, DWORD type, std::vector<BYTE>* data) {
    data->clear();
    if (!rest.empty() && rest[0] == '"') {
        std::u16string text;
        if ((type != 1 && type != 2) || !ReadQuoted(rest, &text) || !rest.empty()) return false;
        if (text.find(u'\0') != std::u16string::npos) return false;  // would not read back the same
        for (char16_t c : text) {
            data->push_back(static_cast<BYTE>(c & 0xFF));
            data->push_back(static_cast<BYTE>(c >> 8));
        }
        // Adds back the terminating NUL the text form leaves out, so IsPlainText sees the same
        // bytes again.
        data->push_back(0);
        data->push_back(0);
        return true;
    }
    if (rest.substr(0, 4) == "hex:") {
        rest.remove_prefix(4);
        // An odd digit count or more than kMaxValueBytes bytes fails before any decoding.
        if (rest.size() % 2 || rest.size() / 2 > HiveFile::kMaxValueBytes) return false;
        for (std::size_t i = 0; i < rest.size(); i += 2) {
            unsigned v = 0;
            auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + i + 2, v, 16);
            if (ec != std::errc() || p != rest.data() + i + 2) return false;
            data->push_back(static_cast<BYTE>(v));
        }
        return true;
    }
    std::uint32_t number;
    if (type != 4 || !ReadNumber(rest, &number) || !rest.empty()) return false;
    data->resize(4);
    std::memcpy(data->data(), &number, 4);
    return true;
}

}  // namespace

namespace HiveFile {

std::string Serialize(const RegistryKey& root) {
    std::string out = std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
    std::vector<std::u16string_view> path;
    SerializeKey(root, path, out);
    out += "end\n";
    return out;
}

// current is the key that value lines go to; it stays null until the first key line, so an early
// value line fails.
bool Parse(std::string_view text, RegistryKey* root, std::string* error) {
    root->Clear();
    std::size_t lineNo = 0;
    bool sawRoot = false, sawEnd = false;
    RegistryKey* current = nullptr;
    auto fail = [&](const char* why) {
        root->Clear();
        return Fail(error, lineNo, why);
    };
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        // Every line, the end line included, must end with a newline; text without one was cut
        // short.
        if (nl == std::string_view::npos) return fail("last line has no end of line");
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        ++lineNo;
        if (sawEnd) return fail("text after the end line");
        if (lineNo == 1) {
            if (line.substr(0, kMagic.size() + 1) != std::string(kMagic) + " ") return fail("not a registry hive");
            line.remove_prefix(kMagic.size() + 1);
            std::uint32_t version;
            if (!ReadNumber(line, &version) || !line.empty()) return fail("bad version line");
            if (version != static_cast<std::uint32_t>(kVersion)) return fail("unknown version");
            continue;
        }
        if (line == "end") {
            sawEnd = true;
        } else if (line.substr(0, 3) == "key" && (line.size() == 3 || line[3] == ' ')) {
            line.remove_prefix(3);
            std::vector<std::u16string> path;
            while (!line.empty()) {
                if (line[0] != ' ') return fail("bad key line");
                line.remove_prefix(1);
                std::u16string name;
                if (!ReadQuoted(line, &name)) return fail("bad key name");
                // Names must be nonempty, at most kMaxKeyName units and free of backslashes.
                if (name.empty() || name.size() > kMaxKeyName || name.find(u'\\') != std::u16string::npos) {
                    return fail("key name not allowed");
                }
                path.push_back(std::move(name));
            }
            if (path.size() > kMaxDepth) return fail("keys nested too deep");
            if (path.empty()) {
                if (sawRoot) return fail("root key twice");
                sawRoot = true;
                current = root;
                continue;
            }
            if (!sawRoot) return fail("key before the root");
            RegistryKey* parent = root;
            // Every ancestor must exist already: a line key "Software" "Corvane" after only the
            // root fails with key before its parent.
            for (std::size_t i = 0; i + 1 < path.size(); ++i) {
                parent = parent->FindSubkey(path[i]);
                if (!parent) return fail("key before its parent");
            }
            bool created = false;
            // When AddSubkey reports nothing created, the key line repeats and parsing fails.
            current = parent->AddSubkey(path.back(), &created);
            if (!created) return fail("key twice");
        } else if (line.substr(0, 6) == "value ") {
            if (!current) return fail("value outside a key");
            line.remove_prefix(6);
            std::u16string name;
            std::uint32_t type;
            // An empty name is allowed; it is the key's default value, as the root's line in the
            // format shows.
            if (!ReadQuoted(line, &name) || name.size() > kMaxValueName) return fail("bad value name");
            if (line.empty() || line[0] != ' ') return fail("bad value line");
            line.remove_prefix(1);
            if (!ReadNumber(line, &type) || line.empty() || line[0] != ' ') return fail("bad value type");
            line.remove_prefix(1);
            std::vector<BYTE> data;
            if (!ParseValueData(line, type, &data)) return fail("bad value data");
            if (current->FindValue(name)) return fail("value twice");
            current->SetValue(name, type, std::move(data));
        } else {
            return fail("unknown line");
        }
    }
    // Reached only when every line was accepted: an empty text, a missing end line and a missing
    // root key each still fail here.
    if (lineNo == 0) return fail("empty file");
    if (!sawEnd) return fail("cut short: no end line");
    if (!sawRoot) return fail("no root key");
    return true;
}

}  // namespace HiveFile
