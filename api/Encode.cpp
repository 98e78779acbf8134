/*
 * Converts byte buffers to and from hexadecimal, a base-48 hash text and Base64, and resizes
 * 2-byte and 4-byte units. Encoders reserve the final size of a u16string and fill it. Decoders
 * parse the whole input into a local array before touching the output, so a bad character leaves
 * the output as it was. Hash values pass through a 128-bit integer read little-endian from the 16
 * bytes.
 */
#include "api/Encode.h"

#include <array>
#include <vector>

namespace Util::Encode {
namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";
// 48 symbols, one per base-48 digit. Letters are upper case only, so DecodeHash upper-cases input
// before searching.
constexpr std::u16string_view kHashAlphabet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ~@$%`(){}[]_";
constexpr char16_t kBase64[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 23 digits suffice because 48^23 is about 2^128.45, while 48^22 is only about 2^122.9.
constexpr std::size_t kHashDigits = 23;
constexpr unsigned kHashBase = 48;

using u128 = unsigned __int128;

// High nibble first, e.g. 0x3A gives "3A".
void AppendHexByte(std::u16string& out, unsigned byte) {
    out.push_back(kHex[(byte >> 4) & 0xF]);
    out.push_back(kHex[byte & 0xF]);
}

/// Only the low byte counts, with 0x20 set: that folds A-F to a-f (and lets a few other
/// characters through as digits, which callers rely on being harmless).
int HexValue(char16_t c) {
    // For example, u'B' (0x42) becomes 0x62, 'b', which gives 11. A low byte of 0x10 becomes 0x30
    // and reads as 0.
    unsigned v = (static_cast<unsigned>(c) & 0xFF) | 0x20;
    if (v >= '0' && v <= '9') return static_cast<int>(v - '0');
    if (v >= 'a' && v <= 'f') return static_cast<int>(v - 'a' + 10);
    return -1;
}

}  // namespace

std::u16string Encode16(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() * 4);
    for (char16_t c : text) {
        // Low byte first, as in UTF-16LE: u'A' (0x0041) gives "4100".
        AppendHexByte(out, c & 0xFF);
        AppendHexByte(out, (c >> 8) & 0xFF);
    }
    return out;
}

std::u16string Encode16(const CZRBuffer& buffer) {
    std::u16string out;
    const BYTE* data = buffer.GetData();
    DWORD size = buffer.GetSize();
    if (!data || size == 0) return out;
    // Two digits per byte, e.g. bytes 01 FF give "01FF".
    out.reserve(std::size_t{size} * 2);
    for (DWORD i = 0; i < size; ++i) AppendHexByte(out, data[i]);
    return out;
}

int Decode16(std::u16string_view text, CZRBuffer& buffer) {
    // An odd count cannot form whole bytes, so it is rejected before any parsing.
    if (text.size() % 2 != 0) return 0;
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() / 2);
    // All pairs are parsed before the buffer is touched, so a bad last pair still leaves it
    // unchanged.
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = HexValue(text[i]);
        int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return 0;
        bytes.push_back(static_cast<BYTE>((high << 4) | low));
    }
    // A CZRBuffer holding no object gets a new one from NewBuffer; if that fails, 0 is returned.
    if (!buffer.Get()) {
        ComPtr<IZRBuffer> fresh = Util::Data::NewBuffer();
        if (!fresh) return 0;
        buffer.Attach(fresh.Get());
    }
    // Empty text succeeds without calling Append, though it may have created the buffer.
    if (!bytes.empty() && FAILED(buffer.Get()->Append(bytes.data(), static_cast<DWORD>(bytes.size())))) return 0;
    return 1;
}

std::u16string EncodeHash(const CZRBuffer& buffer) {
    if (buffer.GetSize() != 16 || !buffer.GetData()) return {};
    const BYTE* data = buffer.GetData();
    u128 value = 0;
    // Byte 0 is least significant. Bytes 01 00 … 00 give value 1, which encodes as "1" followed by
    // 22 "0"s.
    for (int i = 15; i >= 0; --i) value = (value << 8) | data[i];
    std::u16string out;
    out.reserve(kHashDigits);
    // Exactly 23 digits are written, leading zeros included, least significant first.
    for (std::size_t i = 0; i < kHashDigits; ++i) {
        out.push_back(kHashAlphabet[static_cast<std::size_t>(value % kHashBase)]);
        value /= kHashBase;
    }
    return out;
}

int DecodeHash(IZRBuffer** out, std::u16string_view text) {
    if (!out || text.size() != kHashDigits) return 0;
    std::array<unsigned, kHashDigits> digits{};
    for (std::size_t i = 0; i < kHashDigits; ++i) {
        char16_t c = text[i];
        if (c == 0) return 0;
        // Only ASCII a-z are folded; the alphabet's other symbols have no case.
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        std::size_t pos = kHashAlphabet.find(c);
        if (pos == std::u16string_view::npos) return 0;
        digits[i] = static_cast<unsigned>(pos);
    }
    // Values of 2^128 and above keep their low 16 bytes: unsigned arithmetic wraps there.
    u128 value = 0;
    // Horner's rule, from the last (most significant) digit down to the first.
    for (std::size_t i = kHashDigits; i-- > 0;) value = value * kHashBase + digits[i];
    BYTE bytes[16];
    // Bytes come out least significant first, mirroring EncodeHash's read order.
    for (BYTE& b : bytes) {
        b = static_cast<BYTE>(value & 0xFF);
        value >>= 8;
    }
    ComPtr<IZRBuffer> result = Util::Data::NewBuffer();
    if (!result || FAILED(result->SetData(bytes, sizeof bytes))) return 0;
    *out = result.Detach();
    return 1;
}

std::u16string Base64Encode(const CZRBuffer& buffer, int pad) {
    const BYTE* data = buffer.GetData();
    DWORD size = buffer.GetSize();
    std::u16string out;
    if (!data || size == 0) return out;
    // Four characters per three bytes, rounded up to whole groups.
    out.reserve((std::size_t{size} + 2) / 3 * 4);
    DWORD i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes form a 24-bit group split into four 6-bit indexes, e.g. "Man" (4D 61 6E)
        // gives "TWFu".
        unsigned group = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
        out.push_back(kBase64[(group >> 18) & 0x3F]);
        out.push_back(kBase64[(group >> 12) & 0x3F]);
        out.push_back(kBase64[(group >> 6) & 0x3F]);
        out.push_back(kBase64[group & 0x3F]);
    }
    DWORD left = size - i;
    // Without padding, the one or two leftover bytes are dropped, not encoded short.
    if (left == 0 || !pad) return out;
    // Leftover bytes sit at the top of a zero-filled group. One byte gives two symbols and "==",
    // as "M" gives "TQ=="; two bytes give three symbols and "=".
    unsigned group = unsigned{data[i]} << 16;
    if (left == 2) group |= unsigned{data[i + 1]} << 8;
    out.push_back(kBase64[(group >> 18) & 0x3F]);
    out.push_back(kBase64[(group >> 12) & 0x3F]);
    if (left == 2) {
        out.push_back(kBase64[(group >> 6) & 0x3F]);
        out.push_back(u'=');
    } else {
        out.append(u"==");
    }
    return out;
}

namespace {
/// Copies the low two bytes of each `from`-byte unit into `to`-byte units, with a tail of one
/// more unit; bytes not copied keep what the allocation gave them.
void ResizeUnits(const CZRBuffer& source, CZRBuffer& destination, DWORD from, DWORD to) {
    // An empty or absent source leaves the destination as it was.
    if (!source.GetData() || source.GetSize() == 0) return;
    // A copy first: the source may be the very buffer the destination reallocates.
    std::vector<BYTE> src(source.GetData(), source.GetData() + source.GetSize());
    // Bytes short of a whole unit are ignored: 7 bytes with from=2 give 3 units.
    DWORD units = static_cast<DWORD>(src.size()) / from;
    // One extra unit beyond those copied: 3 units with to=4 allocate 16 bytes.
    BYTE* dst = destination.Alloc(units * to + to);
    if (!dst) return;
    for (DWORD i = 0; i < units; ++i) {
        dst[i * to] = src[i * from];
        dst[i * to + 1] = src[i * from + 1];
    }
}
}  // namespace

void WChar2ByteTo4Byte(const CZRBuffer& source, CZRBuffer& destination) {
    // For example, 6 source bytes give 3 units in a 16-byte destination.
    ResizeUnits(source, destination, 2, 4);
}

void WChar4ByteTo2Byte(const CZRBuffer& source, CZRBuffer& destination) {
    // Only the low two bytes of each unit survive: 8 source bytes give 2 units in a 6-byte
    // destination.
    ResizeUnits(source, destination, 4, 2);
}

}  // namespace Util::Encode
