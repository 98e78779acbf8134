/*
 * Converts GUIDs to and from the 38-character braced text, for both UTF-16 and narrow strings.
 * ParseBraced and Format are templates over the character type. The public functions only pick the
 * instantiation, and CLSIDFromString and StringFromGUID2 add the null and buffer-size handling on
 * top.
 */
#include "com/Guid.h"

#include <cstring>
#include <type_traits>

namespace {

constexpr std::size_t kBracedLength = 38;
// Offsets of the hex pairs inside the braced text, in the byte order of the fields.
constexpr int kDashes[] = {9, 14, 19, 24};

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

template <class Char>
bool ParseBraced(std::basic_string_view<Char> text, GUID* out) {
    // Length, both braces and the four dashes are checked before any digit, which leaves exactly
    // 32 positions for hex digits.
    if (!out || text.size() != kBracedLength || text.front() != '{' || text.back() != '}') return false;
    for (int d : kDashes) {
        if (text[d] != '-') return false;
    }
    // Collect the 32 digits, checking each position that is neither brace nor dash.
    unsigned char digits[32];
    int n = 0;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) continue;
        // Widened as unsigned so a narrow byte of 0x80 or above cannot turn negative, and anything
        // past ASCII is rejected before it is narrowed for HexValue.
        auto c = static_cast<std::make_unsigned_t<Char>>(text[i]);
        int v = c < 0x80 ? HexValue(static_cast<char16_t>(c)) : -1;
        if (v < 0) return false;
        digits[n++] = static_cast<unsigned char>(v);
    }
    auto take = [&](int from, int count) {
        std::uint32_t v = 0;
        // Digits are big-endian nibbles: the text 0000001A in the first group gives Data1 = 0x1A.
        for (int i = 0; i < count; ++i) v = (v << 4) | digits[from + i];
        return v;
    };
    GUID g;
    g.Data1 = take(0, 8);
    g.Data2 = static_cast<std::uint16_t>(take(8, 4));
    g.Data3 = static_cast<std::uint16_t>(take(12, 4));
    // Data4 comes from digits 16 to 31, two at a time, so the dash between its second and third
    // byte is only formatting.
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(take(16 + 2 * i, 2));
    *out = g;
    return true;
}

template <class String>
String Format(REFGUID g) {
    static const char kHex[] = "0123456789ABCDEF";
    String s;
    s.reserve(kBracedLength);
    auto put = [&](std::uint64_t v, int digits) {
        // Most significant nibble first, with zero padding to the field width, so Data2 = 0x1A
        // prints as 001A.
        for (int i = digits - 1; i >= 0; --i) s.push_back(static_cast<typename String::value_type>(kHex[(v >> (4 * i)) & 0xF]));
    };
    s.push_back('{');
    put(g.Data1, 8);
    s.push_back('-');
    put(g.Data2, 4);
    s.push_back('-');
    put(g.Data3, 4);
    s.push_back('-');
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    s.push_back('-');
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    s.push_back('}');
    return s;
}

}  // namespace

bool ParseGuid(std::u16string_view text, GUID* out) { return ParseBraced(text, out); }
bool ParseGuid(std::string_view text, GUID* out) { return ParseBraced(text, out); }

std::u16string FormatGuid(REFGUID guid) { return Format<std::u16string>(guid); }
std::string FormatGuidUtf8(REFGUID guid) { return Format<std::string>(guid); }

HRESULT CLSIDFromString(const char16_t* text, CLSID* out) {
    if (!out) return E_INVALIDARG;
    if (!text) {
        *out = GUID_NULL;
        return S_OK;
    }
    return ParseGuid(std::u16string_view(text), out) ? S_OK : CO_E_CLASSSTRING;
}

int StringFromGUID2(REFGUID guid, char16_t* buffer, int capacity) {
    // The text is always 38 characters, so capacity must be at least 39 to leave room for the NUL.
    if (!buffer || capacity < static_cast<int>(kBracedLength) + 1) return 0;
    std::u16string s = FormatGuid(guid);
    std::memcpy(buffer, s.data(), kBracedLength * sizeof(char16_t));
    buffer[kBracedLength] = 0;
    return static_cast<int>(kBracedLength) + 1;
}
