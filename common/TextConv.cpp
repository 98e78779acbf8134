/*
 * Converts between UTF-8, GBK and UTF-16 held in char16_t strings. UTF-8 is decoded and encoded by
 * hand, with malformed input replaced by U+FFFD. GBK goes through iconv, with the leading ASCII
 * run copied directly and a question-mark fallback when iconv rejects the input. ToUtf8 differs
 * from WideToUtf8 by first replacing unpaired surrogates.
 */
#include "common/TextConv.h"

#include <cerrno>
#include <iconv.h>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
    // Example: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D and then 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes UTF-8; each maximal ill-formed subpart becomes one U+FFFD.
std::u16string DecodeUtf8(std::string_view in) {
    std::u16string out;
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t n = in.size(), i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // 0xC0 and 0xC1 are excluded because they could only start overlong two-byte forms.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            // Narrowing the second byte's range rejects overlong three-byte forms.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            // 0xF0 needs 0x90 or more to avoid overlong forms; 0xF4 caps at 0x8F so no value
            // exceeds U+10FFFF.
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Stray continuation bytes and lead bytes 0xF5..0xFF each become one replacement.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            unsigned char c = p[j];
            // Only the second byte uses the narrowed range; later bytes need just the 10xxxxxx
            // pattern.
            bool inRange = k == 0 ? (c >= lo && c <= hi) : IsCont(c);
            if (!inRange) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(kReplacement);
            // j points at the offending byte, which is read again as a new start. Example: E2 82
            // 41 gives one U+FFFD and then 'A'.
            i = j;  // the valid prefix is consumed as one subpart
            continue;
        }
        AppendUtf16(out, cp);
        i = j;
    }
    return out;
}

// Converts with iconv, strictly: false on any invalid or unmappable input.
bool Iconv(const char* to, const char* from, const char* in, std::size_t inBytes, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string result;
    // Starts at twice the input plus slack. On E2BIG the buffer doubles, and iconv resumes where
    // it stopped because src and srcLeft have advanced.
    result.resize(inBytes * 2 + 16);
    char* src = const_cast<char*>(in);
    std::size_t srcLeft = inBytes;
    std::size_t used = 0;
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = result.data() + used;
        std::size_t dstLeft = result.size() - used;
        std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = result.size() - dstLeft;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            result.resize(result.size() * 2);
            continue;
        }
        ok = false;  // EILSEQ or EINVAL (a sequence cut short)
        break;
    }
    if (ok) {
        char* dst = result.data() + used;
        std::size_t dstLeft = result.size() - used;
        // The flush call writes any shift-state reset bytes and completes the conversion.
        if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) ok = false;
        used = result.size() - dstLeft;
    }
    iconv_close(cd);
    if (!ok) return false;
    result.resize(used);
    out->swap(result);
    return true;
}

constexpr const char* kGbk = "CP936";

}  // namespace

namespace TextConv {

std::u16string Utf8ToWide(std::string_view utf8) { return DecodeUtf8(utf8); }

std::string WideToUtf8(std::u16string_view w) {
    std::string out;
    out.reserve(w.size() * 3);
    for (std::size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        if (c <= 0x7F) {
            out.push_back(static_cast<char>(c));
        } else if (c <= 0x7FF) {
            // Example: U+00E9 gives C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x1F600, encoded as F0 9F 98 80.
            char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Everything else, an unpaired surrogate included, takes three bytes.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string GbkToWide(std::string_view gbk) {
    std::u16string out;
    std::size_t i = 0;
    while (i < gbk.size() && static_cast<unsigned char>(gbk[i]) < 0x80) out.push_back(static_cast<char16_t>(gbk[i++]));
    if (i == gbk.size()) return out;
    std::string utf16;
    if (Iconv("UTF-16LE", kGbk, gbk.data() + i, gbk.size() - i, &utf16)) {
        // Reassembles each little-endian byte pair into one UTF-16 unit.
        for (std::size_t k = 0; k + 1 < utf16.size(); k += 2)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16[k]) |
                                                (static_cast<unsigned char>(utf16[k + 1]) << 8)));
        return out;
    }
    // Fallback when iconv fails: each byte at 0x80 or above, together with the byte after it,
    // becomes one '?'. Example: "A\x81\x40B" on this path yields "A?B".
    while (i < gbk.size()) {
        auto b = static_cast<unsigned char>(gbk[i]);
        if (b >= 0x80) {
            out.push_back(u'?');
            i += 2;  // the lead byte and the byte after it
        } else {
            out.push_back(b);
            ++i;
        }
    }
    return out;
}

std::string WideToGbk(std::u16string_view w) {
    std::string out;
    std::size_t i = 0;
    while (i < w.size() && w[i] < 0x80) out.push_back(static_cast<char>(w[i++]));
    if (i == w.size()) return out;
    std::string le;
    le.reserve((w.size() - i) * 2);
    for (std::size_t k = i; k < w.size(); ++k) {
        // Serializes the remaining units as little-endian bytes to match the UTF-16LE source
        // encoding.
        le.push_back(static_cast<char>(w[k] & 0xFF));
        le.push_back(static_cast<char>(w[k] >> 8));
    }
    std::string gbk;
    // On success the converted tail is appended to the ASCII prefix.
    if (Iconv(kGbk, "UTF-16LE", le.data(), le.size(), &gbk)) return out + gbk;
    // On failure each non-ASCII unit becomes one '?', so a surrogate pair gives two.
    for (; i < w.size(); ++i) out.push_back(w[i] >= 0x80 ? '?' : static_cast<char>(w[i]));
    return out;
}

std::u16string FromUtf8(std::string_view utf8) { return DecodeUtf8(utf8); }

std::string ToUtf8(std::u16string_view w) {
    std::u16string clean;
    clean.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        char16_t c = w[i];
        // Valid pairs are kept, and a lone high or low surrogate becomes U+FFFD, so WideToUtf8
        // never receives one.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            clean.push_back(c);
            clean.push_back(w[++i]);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            clean.push_back(kReplacement);
        } else {
            clean.push_back(c);
        }
    }
    return WideToUtf8(clean);
}

}  // namespace TextConv
