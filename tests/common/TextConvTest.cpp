/*
 * Checks the text conversions against fixed tables, where each row gives an input and its exact
 * expected output. Byte strings are compared through Hex so that a mismatch prints readable bytes.
 * WideToUtf8 keeps lone surrogates as three-byte sequences, while the strict ToUtf8 replaces them.
 * Utf8ToWide and GbkToWide replace broken input, and WideToGbk turns text it can't map into
 * question marks.
 */
#include "common/TextConv.h"

#include <gtest/gtest.h>

namespace {

// Renders each byte as two uppercase hex digits joined by single spaces, so an empty input gives
// an empty string. For example, byte 0xE9 gives "E9": its high nibble 0xE indexes 'E' and its low
// nibble 9 indexes '9'.
std::string Hex(std::string_view s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

TEST(TextConv, WideToUtf8UsesTheProtocolsOwnSurrogateRules) {
    struct Row {
        std::u16string in;
        std::string hex;
    } rows[] = {
        {u"", ""},
        {u"abc", "61 62 63"},
        {u"\u00E9", "C3 A9"},
        {u"\u07FF", "DF BF"},
        {u"\u0800", "E0 A0 80"},
        {u"中", "E4 B8 AD"},
        {u"\U0001F600", "F0 9F 98 80"},                    // a pair becomes one 4-byte sequence
        {std::u16string(1, char16_t(0xD800)), "ED A0 80"},  // unpaired high surrogate: 3 bytes
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "ED B0 80 ED A0 80"},  // low before high
        {std::u16string{char16_t(0xD83D), u'x'}, "ED A0 BD 78"},
        {std::u16string(1, char16_t(0)), "00"},
    };
    for (const auto& r : rows) {
        // The trace names each row by its expected bytes, because several inputs hold unprintable
        // units.
        SCOPED_TRACE(r.hex);
        EXPECT_EQ(Hex(TextConv::WideToUtf8(r.in)), r.hex);
    }
}

TEST(TextConv, Utf8ToWideReplacesEachBrokenSequence) {
    // R is U+FFFD, the replacement character; each row's expected output spells out how many
    // replacements a broken run yields.
    const std::u16string R(1, char16_t(0xFFFD));
    struct Row {
        std::string in;
        std::u16string out;
    } rows[] = {
        {"abc", u"abc"},
        {"\xE4\xB8\xAD\xE6\x96\x87", u"中文"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xC3", u"a" + R},                       // cut short at the end
        {"\xF0\x9F\x98", R},                       // one replacement for the valid prefix
        {"\xC0\xAF", R + R},                       // overlong
        {"\xED\xA0\x80", R + R + R},               // an encoded surrogate is not UTF-8
        {"\xFF" "a", R + u"a"},
        {"\xE4\xB8" "x", R + u"x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(Hex(r.in));
        EXPECT_EQ(TextConv::Utf8ToWide(r.in), r.out);
    }
}

TEST(TextConv, GbkToWideFallsBackToQuestionMarksPerLeadByte) {
    struct Row {
        const char* name;
        std::string in;
        std::u16string out;
    } rows[] = {
        {"ascii", "hello", u"hello"},
        {"chinese", "\xD6\xD0\xCE\xC4", u"中文"},
        {"ascii after chinese", "ab\xD6\xD0x", u"ab中x"},
        {"lone lead byte at the end", "ab\xD6", u"ab?"},
        // Once the conversion fails, every byte >= 0x80 swallows the byte after it, even a
        // character that was valid on its own.
        {"invalid pair after a valid one", "a\xD6\xD0x\xFF\x41z", u"a?x?z"},
        {"lead byte before ascii", "\x81\x20q", u"?q"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(TextConv::GbkToWide(r.in), r.out);
    }
}

// The rows show ASCII passing through unchanged. Once the text holds something the code page can't
// map, each non-ASCII UTF-16 unit becomes one question mark, so even 中 comes out as '?' and an
// emoji pair gives two.
TEST(TextConv, WideToGbkFallsBackToOneQuestionMarkPerCharacter) {
    struct Row {
        const char* name;
        std::u16string in;
        std::string out;
    } rows[] = {
        {"ascii", u"hello", "hello"},
        {"chinese", u"a中文", "a\xD6\xD0\xCE\xC4"},
        {"unmappable Thai", u"a中\u0E01b", "a??b"},
        {"unpaired surrogate", u"a中" + std::u16string(1, char16_t(0xD800)), "a??"},
        {"pair outside the code page", u"x\U0001F600", "x??"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Hex(TextConv::WideToGbk(r.in)), Hex(r.out));
    }
}

TEST(TextConv, StrictUtf8NeverEmitsEncodedSurrogates) {
    std::u16string lone{u'a', char16_t(0xD800), u'b'};
    // The unpaired high surrogate becomes EF BF BD, the UTF-8 form of U+FFFD, instead of the ED A0
    // 80 that WideToUtf8 writes for it.
    EXPECT_EQ(Hex(TextConv::ToUtf8(lone)), "61 EF BF BD 62");
    // A valid string that contains a surrogate pair must come back unchanged through the strict
    // pair of conversions.
    EXPECT_EQ(TextConv::FromUtf8(TextConv::ToUtf8(u"中文\U0001F600")), u"中文\U0001F600");
}

}  // namespace
