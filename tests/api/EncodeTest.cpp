/*
 * Checks the Util::Encode helpers against fixed examples and round trips. It covers hexadecimal
 * text of UTF-16 strings and of buffers, the 23-digit text of 16-byte hash values and its
 * decoding, Base64 with and without padding, and conversion between 2-byte and 4-byte character
 * units. Small helpers turn byte vectors and ASCII strings into CZRBuffer objects and back, so
 * every check compares plain byte vectors.
 */
#include "api/Encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Copies the vector into a new buffer through SetData, with the size narrowed to DWORD.
CZRBuffer BufferOf(const Bytes& bytes) {
    CZRBuffer b;
    b.SetData(bytes.data(), static_cast<DWORD>(bytes.size()));
    return b;
}

// Takes each char as one byte, so only single-byte texts give the bytes the rows expect.
CZRBuffer BufferOf(const std::string& text) { return BufferOf(Bytes(text.begin(), text.end())); }

Bytes BytesOf(const CZRBuffer& b) { return Bytes(b.GetData(), b.GetData() + b.GetSize()); }

// Builds 16 bytes with only the first one set. Read with the first byte least significant, as the
// hash examples show, the value is first itself, e.g. 0x30 is 48.
Bytes OneThenZeros(BYTE first) {
    Bytes b(16, 0);
    b[0] = first;
    return b;
}

std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

}  // namespace

// Encode16 writes two upper-case hex digits per byte and takes text units low byte first, so
// U+4E2D gives 2D4E. EncodeHash turns exactly 16 bytes into 23 base-48 digits, least significant
// first: 1 gives "1" and 22 zeros, 48 gives "01" and 21 zeros, and 15 or 17 bytes give empty text.
// The second Base64 argument chooses padding: "abcd" padded is YWJjZA==, bare is YWJj.
TEST(EncodeTest, ExamplesGiveTheirTexts) {
    struct Row {
        const char* what;
        std::u16string got;
        std::u16string want;
    };
    const Row rows[] = {
        {"Encode16 text abc", Util::Encode::Encode16(u"abc"), u"610062006300"},
        {"Encode16 text empty", Util::Encode::Encode16(u""), u""},
        {"Encode16 buffer abc", Util::Encode::Encode16(BufferOf("abc")), u"616263"},
        {"Encode16 buffer empty", Util::Encode::Encode16(BufferOf("")), u""},
        {"Encode16 no buffer", Util::Encode::Encode16(CZRBuffer()), u""},
        {"Encode16 high bytes upper case", Util::Encode::Encode16(BufferOf(Bytes{0xAB, 0x0F, 0xF0})), u"AB0FF0"},
        {"Encode16 text beyond Latin-1", Util::Encode::Encode16(u"\u4E2D"), u"2D4E"},
        {"EncodeHash 01", Util::Encode::EncodeHash(BufferOf(OneThenZeros(0x01))), u"1" + Repeat(u'0', 22)},
        {"EncodeHash 48", Util::Encode::EncodeHash(BufferOf(OneThenZeros(0x30))), u"01" + Repeat(u'0', 21)},
        {"EncodeHash zero", Util::Encode::EncodeHash(BufferOf(Bytes(16, 0))), Repeat(u'0', 23)},
        {"EncodeHash letters", Util::Encode::EncodeHash(BufferOf("abcdefghijklmnop")), u"1I7MEV1XITCCUV_@VPI_UIF"},
        {"EncodeHash 15 bytes", Util::Encode::EncodeHash(BufferOf(Bytes(15, 1))), u""},
        {"EncodeHash 17 bytes", Util::Encode::EncodeHash(BufferOf(Bytes(17, 1))), u""},
        {"Base64 abc padded", Util::Encode::Base64Encode(BufferOf("abc"), 1), u"YWJj"},
        {"Base64 abc bare", Util::Encode::Base64Encode(BufferOf("abc"), 0), u"YWJj"},
        {"Base64 ab padded", Util::Encode::Base64Encode(BufferOf("ab"), 1), u"YWI="},
        // Without padding a final incomplete group is left out altogether.
        {"Base64 ab bare", Util::Encode::Base64Encode(BufferOf("ab"), 0), u""},
        {"Base64 a padded", Util::Encode::Base64Encode(BufferOf("a"), 1), u"YQ=="},
        {"Base64 a bare", Util::Encode::Base64Encode(BufferOf("a"), 0), u""},
        {"Base64 abcd padded", Util::Encode::Base64Encode(BufferOf("abcd"), 1), u"YWJjZA=="},
        {"Base64 abcd bare", Util::Encode::Base64Encode(BufferOf("abcd"), 0), u"YWJj"},
        {"Base64 empty", Util::Encode::Base64Encode(BufferOf(""), 1), u""},
        {"Base64 all bits", Util::Encode::Base64Encode(BufferOf(Bytes{0xFB, 0xFF, 0xBF}), 1), u"+/+/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.got, row.want);
    }
}

// Decode16 appends decoded bytes after the old content and returns 1. Odd length, a non-hex
// character or a space return 0 and leave the buffer unchanged. Letters may be either case, and
// empty text succeeds.
TEST(EncodeTest, Decode16AcceptsBothCasesAndRejectsWithoutTouchingTheBuffer) {
    struct Row {
        std::u16string text;
        int result;
        Bytes bytes;  // what the buffer holds afterwards (it starts as 01)
    };
    const Row rows[] = {
        {u"6A6b", 1, {0x01, 0x6A, 0x6B}},
        {u"", 1, {0x01}},
        {u"abc", 0, {0x01}},
        {u"zz", 0, {0x01}},
        {u"0g", 0, {0x01}},
        {u"ff00", 1, {0x01, 0xFF, 0x00}},
        {u"12 4", 0, {0x01}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text.begin(), row.text.end()));
        // A fresh one-byte buffer per row lets appended bytes be told apart from the old content.
        CZRBuffer buffer = BufferOf(Bytes{0x01});
        EXPECT_EQ(Util::Encode::Decode16(row.text, buffer), row.result);
        EXPECT_EQ(BytesOf(buffer), row.bytes);
    }
}

// On a buffer holding nothing yet, success creates an empty one (Get non-null, size 0), while
// failure leaves Get null.
TEST(EncodeTest, Decode16MakesABufferOnlyWhenItSucceeds) {
    CZRBuffer none;
    EXPECT_EQ(Util::Encode::Decode16(u"", none), 1);
    ASSERT_NE(none.Get(), nullptr);
    EXPECT_EQ(none.GetSize(), 0u);

    CZRBuffer stillNone;
    EXPECT_EQ(Util::Encode::Decode16(u"abc", stillNone), 0);
    EXPECT_EQ(stillNone.Get(), nullptr);
}

// Decoding must return the 16 bytes EncodeHash started from, whether the text is given as produced
// or with its letters lowered. A wrong length, a character outside the digits, an embedded NUL or
// a null out pointer return 0.
TEST(EncodeTest, DecodeHashRoundTripsAndRejectsBadText) {
    const Bytes values[] = {OneThenZeros(1), OneThenZeros(0x30), Bytes(16, 0), Bytes(16, 0xFF),
                            Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'}};
    for (const Bytes& value : values) {
        std::u16string text = Util::Encode::EncodeHash(BufferOf(value));
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        for (bool lower : {false, true}) {
            std::u16string input = text;
            if (lower) {
                for (char16_t& c : input) {
                    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
                }
            }
            IZRBuffer* out = nullptr;
            ASSERT_EQ(Util::Encode::DecodeHash(&out, input), 1);
            CZRBuffer decoded;
            *decoded.Put() = out;
            EXPECT_EQ(BytesOf(decoded), value);
        }
    }

    // Each bad text breaks one rule: 22 units, 24 units, a leading '#', or 23 units ending in NUL.
    const std::u16string bad[] = {Repeat(u'0', 22), Repeat(u'0', 24), u"#" + Repeat(u'0', 22),
                                  Repeat(u'0', 22) + std::u16string(1, u'\0')};
    for (const std::u16string& text : bad) {
        IZRBuffer* out = reinterpret_cast<IZRBuffer*>(0x1);  // must stay as it was
        EXPECT_EQ(Util::Encode::DecodeHash(&out, text), 0);
        EXPECT_EQ(out, reinterpret_cast<IZRBuffer*>(0x1));
    }
    EXPECT_EQ(Util::Encode::DecodeHash(nullptr, Repeat(u'0', 23)), 0);
}

// Checks decoding against fixed text, not only through a round trip.
TEST(EncodeTest, DecodeHashOfTheFirstExampleGivesItsBytes) {
    IZRBuffer* out = nullptr;
    ASSERT_EQ(Util::Encode::DecodeHash(&out, u"1" + Repeat(u'0', 22)), 1);
    CZRBuffer decoded;
    *decoded.Put() = out;
    EXPECT_EQ(BytesOf(decoded), OneThenZeros(1));
}

TEST(EncodeTest, DecodeHashKeepsTheLowSixteenBytesOfTooLargeValues) {
    // "_" is digit 47: twenty-three of them are 48^23 - 1, which needs 17 bytes.
    IZRBuffer* out = nullptr;
    ASSERT_EQ(Util::Encode::DecodeHash(&out, Repeat(u'_', 23)), 1);
    CZRBuffer decoded;
    *decoded.Put() = out;
    unsigned __int128 expected = 1;
    for (int i = 0; i < 23; ++i) expected *= 48;
    expected -= 1;  // modulo 2^128 by unsigned arithmetic
    // Lays the expected value out least significant byte first, the order the hash examples use.
    Bytes want;
    for (int i = 0; i < 16; ++i) want.push_back(static_cast<BYTE>(expected >> (8 * i)));
    EXPECT_EQ(BytesOf(decoded), want);
}

// Each whole source unit has its low two bytes copied, and a trailing partial unit is dropped. The
// destination holds one unit more than the whole source units: 2 units widen to (2 + 1) * 4 = 12
// bytes, 1 unit narrows to (1 + 1) * 2 = 4. Only the listed positions are checked.
TEST(EncodeTest, WideningAndNarrowingMoveTheLowTwoBytesOfEachUnit) {
    struct Row {
        const char* what;
        bool widen;
        Bytes source;
        std::size_t size;
        Bytes written;  // positions written, in order, as (index, value) pairs flattened
    };
    const Row rows[] = {
        {"widen two units", true, {0x41, 0x00, 0x2D, 0x4E}, 12, {0, 0x41, 1, 0x00, 4, 0x2D, 5, 0x4E}},
        {"widen odd tail ignored", true, {0x41, 0x00, 0x42}, 8, {0, 0x41, 1, 0x00}},
        {"narrow two units", false, {0x41, 0x00, 0x00, 0x00, 0x2D, 0x4E, 0x01, 0x00}, 6, {0, 0x41, 1, 0x00, 2, 0x2D, 3, 0x4E}},
        {"narrow partial unit ignored", false, {0x41, 0x00, 0x00, 0x00, 0x7F}, 4, {0, 0x41, 1, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CZRBuffer dest;
        if (row.widen) Util::Encode::WChar2ByteTo4Byte(BufferOf(row.source), dest);
        else Util::Encode::WChar4ByteTo2Byte(BufferOf(row.source), dest);
        ASSERT_EQ(dest.GetSize(), row.size);
        // Reads written in pairs: a destination index, then the byte expected there.
        for (std::size_t i = 0; i < row.written.size(); i += 2) EXPECT_EQ(dest.GetData()[row.written[i]], row.written[i + 1]);
    }
}

// With no source buffer or an empty one, neither conversion creates the destination.
TEST(EncodeTest, WideningNothingLeavesTheDestinationAlone) {
    CZRBuffer dest;
    Util::Encode::WChar2ByteTo4Byte(CZRBuffer(), dest);
    Util::Encode::WChar4ByteTo2Byte(BufferOf(""), dest);
    EXPECT_EQ(dest.Get(), nullptr);
}

// The same buffer as source and destination still gives both units widened: 4 bytes grow to 12,
// with 0x41 at 0 and 0x42 at 4.
TEST(EncodeTest, ConvertingABufferIntoItselfKeepsItsUnits) {
    CZRBuffer b = BufferOf(Bytes{0x41, 0x00, 0x42, 0x00});
    Util::Encode::WChar2ByteTo4Byte(b, b);
    ASSERT_EQ(b.GetSize(), 12u);
    EXPECT_EQ(b.GetData()[0], 0x41);
    EXPECT_EQ(b.GetData()[4], 0x42);
}
