/*
 * Checks the ScanOptBlock codec with GoogleTest. make_text runs block_make and block_format with a
 * random source that returns one fixed value, so every random byte is known and the expected hex
 * text can be written out in full. The tests compare that text and decode it back. They also check
 * decoding amid real random bits, refusal of malformed texts, and the option-to-code mapping in
 * both directions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include "ScanOptBlock.h"
}

namespace {

int constant_random(void *context)
{
    // context points at make_text's random_value, so every call gives the same number.
    return *static_cast<int *>(context);
}

std::string make_text(uint32_t code, int random_value)
{
    unsigned char block[SCANOPT_BLOCK_BYTES];
    char text[SCANOPT_TEXT_CHARS + 1];
    scanopt_block_make(code, constant_random, &random_value, block);
    scanopt_block_format(block, text);
    return text;
}

// Expected texts worked out by hand from the layout: bit 37 is the low half of byte 4, the
// code's bytes follow little-endian, each from its top bit down.
TEST(ScanOptBlock, CodeSitsAtBits37To68BetweenRandomBytes)
{
    struct Case {
        uint32_t code;
        int random;
        const char *text;
    } cases[] = {
        {24650, 0, "0000000004A60000" "0000000000000000" "0000000000000000" "0000000000000000"
                   "0000000000000000" "0000000000000000" "0000000000000000" "0000000000000000"},
        {0x12345678, 0, "0000000007856341" "2000000000000000" "0000000000000000" "0000000000000000"
                        "0000000000000000" "0000000000000000" "0000000000000000" "0000000000000000"},
        {24650, 32767, "FFFFFFFFF4A60000" "0FFFFFFFFFFFFFFF" "FFFFFFFFFFFFFFFF" "FFFFFFFFFFFFFFFF"
                       "FFFFFFFFFFFFFFFF" "FFFFFFFFFFFFFFFF" "FFFFFFFFFFFFFFFF" "FFFFFFFFFFFFFFFF"},
        // 16384 / 32767 * 255 = 127.5..., cut to 0x7F.
        {24402, 16384, "7F7F7F7F7525F000" "0F7F7F7F7F7F7F7F" "7F7F7F7F7F7F7F7F" "7F7F7F7F7F7F7F7F"
                       "7F7F7F7F7F7F7F7F" "7F7F7F7F7F7F7F7F" "7F7F7F7F7F7F7F7F" "7F7F7F7F7F7F7F7F"},
    };
    // Example for 0x12345678: its little-endian bytes 78 56 34 12 fill byte 4's low half (7),
    // bytes 5 to 7 (85, 63, 41) and byte 8's high half (2).
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " random " << c.random);
        EXPECT_EQ(make_text(c.code, c.random), c.text);
        uint32_t decoded = 0;
        // Decoding the expected text must give back the code, closing the round trip.
        ASSERT_TRUE(scanopt_text_decode(c.text, &decoded));
        EXPECT_EQ(decoded, c.code);
    }
}

TEST(ScanOptBlock, DecodeAcceptsLowerCaseAndIgnoresTheRandomBits)
{
    // Daily scan (24536) in random bytes, written in lower case.
    const char *text = "a54dca182d85f0000d132cded6237b2ed91e3f721fcb1971174494d6493c9d5c"
                       "3460be31201e69fedaa0eee8b9997f5c7c2999fdafe593253cd654af4dfad714";
    uint32_t code = 0;
    ASSERT_TRUE(scanopt_text_decode(text, &code));
    EXPECT_EQ(code, 24536u);
}

TEST(ScanOptBlock, DecodeRefusesAnythingButExactly128HexDigits)
{
    const std::string good = make_text(24650, 1234);
    std::string with_g = good;
    // A non-hex character far from the code bits must still make the whole text fail.
    with_g[100] = 'g';
    std::string with_space = good;
    with_space[0] = ' ';
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"127 characters", good.substr(0, 127)},
        {"129 characters", good + "0"},
        {"a g", with_g},
        {"a space", with_space},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Preset so the test can see that a refused text leaves it untouched.
        uint32_t code = 77;
        EXPECT_FALSE(scanopt_text_decode(c.text.c_str(), &code));
        EXPECT_EQ(code, 77u);
    }
}

TEST(ScanOptBlock, OptionsMapToTheirCodesAndEveryOtherCodeMeansNever)
{
    struct Case {
        int option;
        uint32_t code;
    } written[] = {{0, 21530}, {1, 24650}, {2, 24536}, {3, 24402}, {4, 21530}, {-1, 21530}, {99, 21530}};
    for (const Case &c : written) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(scanopt_code_of_option(c.option), c.code);
    }
    // Code 0, one above a known code, and all ones show that any unknown code reads as 4.
    Case read[] = {{1, 24650}, {2, 24536}, {3, 24402}, {4, 21530}, {4, 0}, {4, 24651}, {4, 0xFFFFFFFF}};
    for (const Case &c : read) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(scanopt_option_of_code(c.code), c.option);
    }
}

} // namespace
