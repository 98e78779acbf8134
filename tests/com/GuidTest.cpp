/*
 * Tests the GUID text helpers. It checks formatting to the braced upper-case form in UTF-16 and
 * UTF-8, and parsing that form back in either case. It checks that every other shape is rejected
 * without touching the output GUID. It also covers StringFromGUID2 and CLSIDFromString, which
 * follow the same rules.
 */
#include "com/Dispatch.h"
#include "com/Guid.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kSample = {0x5E22D3FC, 0x958F, 0x41DA, {0xA9, 0x2C, 0x78, 0x47, 0xFF, 0x61, 0x73, 0xBB}};

TEST(GuidTest, FormatsUpperCaseBracedAndParsesBackInEitherCase) {
    EXPECT_EQ(FormatGuid(kSample), u"{5E22D3FC-958F-41DA-A92C-7847FF6173BB}");
    EXPECT_EQ(FormatGuidUtf8(kSample), "{5E22D3FC-958F-41DA-A92C-7847FF6173BB}");

    // Both spellings must parse to the same GUID, and formatting it again always yields the
    // upper-case text, so parsing ignores case while formatting does not.
    for (std::u16string text : {u"{5E22D3FC-958F-41DA-A92C-7847FF6173BB}", u"{5e22d3fc-958f-41da-a92c-7847ff6173bb}"}) {
        GUID g{};
        ASSERT_TRUE(ParseGuid(text, &g));
        EXPECT_EQ(g, kSample);
        EXPECT_EQ(FormatGuid(g), u"{5E22D3FC-958F-41DA-A92C-7847FF6173BB}");
    }
    GUID g{};
    // The char-based overload accepts lower-case text too; this string must equal the interface id
    // IidOf gives for IDispatch.
    ASSERT_TRUE(ParseGuid(std::string_view("{00020400-0000-0000-c000-000000000046}"), &g));
    EXPECT_EQ(g, IidOf<IDispatch>());
}

TEST(GuidTest, RejectsMalformedTextAndLeavesTheResultAlone) {
    const std::u16string cases[] = {
        u"",
        u"5E22D3FC-958F-41DA-A92C-7847FF6173BB",      // the 36-character form is not the registry form
        u"{5E22D3FC958F41DAA92C7847FF6173BB}",
        u"{5E22D3FC-958F-41DA-A92C-7847FF6173BB",     // no closing brace
        u"{5E22D3FC-958F-41DA-A92C-7847FF6173BB}}",
        u" {5E22D3FC-958F-41DA-A92C-7847FF6173BB}",
        u"{5E22D3F-C958F-41DA-A92C-7847FF6173BB}",     // dash one place early
        u"{5E22D3FC-958F-41DA-A92C+7847FF6173BB}",
        u"{5E22D3FG-958F-41DA-A92C-7847FF6173BB}",     // G is not hex
        u"{5E22D3FC-958F-41DA-A92C-7847FF6173B }",
        std::u16string(u"{5E22D3FC-958F-41DA-A92C-7847FF6173B\0}", 38),
        u"(5E22D3FC-958F-41DA-A92C-7847FF6173BB)",
        u"{５E22D3FC-958F-41DA-A92C-7847FF6173BB}",      // full-width digit
        u"{+E22D3FC-958F-41DA-A92C-7847FF6173BB}",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        // g starts as kSample, so the second check proves a rejected string writes nothing to the
        // result.
        GUID g = kSample;
        EXPECT_FALSE(ParseGuid(text, &g));
        EXPECT_EQ(g, kSample);
        // CLSIDFromString takes a NUL-terminated pointer; the same malformed cases must all give
        // CO_E_CLASSSTRING.
        std::u16string terminated = text + u'\0';
        EXPECT_EQ(CLSIDFromString(terminated.c_str(), &g), CO_E_CLASSSTRING);
    }
    GUID g = kSample;
    // A byte outside ASCII in the last digit's place must fail the UTF-8 overload as well.
    EXPECT_FALSE(ParseGuid(std::string_view("{5E22D3FC-958F-41DA-A92C-7847FF6173B\xC3}"), &g));
}

TEST(GuidTest, StringFromGuid2NeedsRoomForTheTerminator) {
    char16_t small[38];
    // The braced form is 38 characters, so a 38-unit buffer has no room for the terminator and the
    // call returns 0; with 39 units it returns 39, a count that includes the terminator.
    EXPECT_EQ(StringFromGUID2(kSample, small, 38), 0);
    char16_t buf[39];
    ASSERT_EQ(StringFromGUID2(kSample, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), FormatGuid(kSample));

    GUID g = kSample;
    // A null string is not an error: it yields S_OK and GUID_NULL.
    EXPECT_EQ(CLSIDFromString(nullptr, &g), S_OK);
    EXPECT_EQ(g, GUID_NULL);
}

}  // namespace
