/*
 * Builds the agent's output lines. A record is an ordered list of named fields: ToJson makes it
 * one JSON object and ToText makes space-separated key=value pairs, and both recurse into nested
 * records. AgentPrinter writes whichever form its mode asks for, one line at a time.
 */
#include "tools/agent/AgentOutput.h"

namespace {

// An empty text needs quotes, because it would otherwise print as nothing after "key=". So does
// any byte at or below space (spaces and control characters), a quote, a backslash or DEL. Bytes
// from 0x80 up pass, so UTF-8 text stays bare.
bool NeedsQuotes(std::string_view text) {
    if (text.empty()) return true;
    for (unsigned char c : text)
        if (c <= ' ' || c == '"' || c == '\\' || c == 0x7F) return true;
    return false;
}

void AppendJsonValue(std::string& out, const AgentRecord::Value& value);
void AppendTextValue(std::string& out, const AgentRecord::Value& value);

}  // namespace

// A linear search that returns the first field with the key. Put appends without checking, so a
// repeated key is found only at its first place; nullptr means the key is absent.
const AgentRecord::Value* AgentRecord::Find(std::string_view key) const {
    for (const auto& [k, v] : m_fields)
        if (k == key) return &v;
    return nullptr;
}

std::string JsonQuote(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Each lead byte fixes how many continuation bytes follow and which bits it contributes. Lead
// bytes 0x80-0xBF and 0xF8 up fail at once.
bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence's last byte is at i + n, which must lie inside the text.
        if (i + n >= bytes.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(bytes[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // These are the smallest code points for each sequence length, so overlong forms fail: C0
        // 80 decodes to 0, which is below 0x80. Surrogates D800-DFFF and anything past 10FFFF fail
        // too.
        static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// For example, bytes 0A FF give "0AFF".
std::string HexOf(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

namespace {

using Kind = AgentRecord::Value::Kind;

void AppendJsonValue(std::string& out, const AgentRecord::Value& value) {
    switch (value.kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Flag: out += value.flag ? "true" : "false"; break;
    case Kind::Number: out += std::to_string(value.number); break;
    case Kind::Text: out += JsonQuote(value.text); break;
    case Kind::Record: out += value.record->ToJson(); break;
    }
}

void AppendTextValue(std::string& out, const AgentRecord::Value& value) {
    switch (value.kind) {
    case Kind::Null: out += "-"; break;
    case Kind::Flag: out += value.flag ? "yes" : "no"; break;
    case Kind::Number: out += std::to_string(value.number); break;
    case Kind::Text: out += NeedsQuotes(value.text) ? JsonQuote(value.text) : value.text; break;
    case Kind::Record: out += "{" + value.record->ToText() + "}"; break;
    }
}

}  // namespace

std::string AgentRecord::ToJson() const {
    std::string out = "{";
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (i) out += ",";
        out += JsonQuote(m_fields[i].first) + ":";
        AppendJsonValue(out, m_fields[i].second);
    }
    return out + "}";
}

std::string AgentRecord::ToText() const {
    std::string out;
    for (const auto& [key, value] : m_fields) {
        if (!out.empty()) out += " ";
        // For example, a record made as "message" with seq 5 prints "message seq=5".
        if (key == "event") {  // the event name leads the line on its own
            AppendTextValue(out, value);
            continue;
        }
        out += key + "=";
        AppendTextValue(out, value);
    }
    return out;
}

void AgentPrinter::Emit(const AgentRecord& record, const std::string& text) {
    // In JSON mode a supplied text is ignored.
    std::string line = m_json ? record.ToJson() : (text.empty() ? record.ToText() : text);
    std::fputs(line.c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void AgentPrinter::Heading(const std::string& text) {
    if (m_json) return;
    std::fputs(text.c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}
