// The web sign-in's bookkeeping and where the program looks for its pages.
#include "tools/marketplace/HttpSide.h"
#include "tools/marketplace/WebSessions.h"

#include <gtest/gtest.h>
#include <glib/gstdio.h>

#include <string>

namespace market {
namespace {

// Each row names the text, the largest id allowed and the result. Only plain decimal digits from 1
// up to the limit pass, so zero, a sign, a leading space and empty text are refused. Digits past
// 32 bits, as in "99999999999", are refused too and do not wrap.
TEST(WebSessionsTest, IdsAreWholeNumbersWithinTheirRange) {
    struct Row {
        const char* text;
        std::uint32_t max;
        std::optional<std::uint32_t> expected;
    } rows[] = {
        {"3", 0xFFFF, 3},          {"65535", 0xFFFF, 65535}, {"65536", 0xFFFF, std::nullopt},
        {"0", 0xFFFF, std::nullopt}, {"", 0xFFFF, std::nullopt}, {"+3", 0xFFFF, std::nullopt},
        {" 3", 0xFFFF, std::nullopt}, {"4294967295", 0xFFFFFFFFu, 4294967295u},
        {"4294967296", 0xFFFFFFFFu, std::nullopt}, {"99999999999", 0xFFFFFFFFu, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(WebSessions::ParseId(row.text, row.max), row.expected);
    }
    // Empty text counts as hex. An odd count of digits, as in "0aF", fails even when every
    // character is a hex digit.
    EXPECT_TRUE(WebSessions::IsHex(""));
    EXPECT_TRUE(WebSessions::IsHex("0aF9"));
    EXPECT_FALSE(WebSessions::IsHex("0aF"));
    EXPECT_FALSE(WebSessions::IsHex("0g"));
}

TEST(WebSessionsTest, ASecondSignInReplacesTheFirstAndEndingIsFinal) {
    WebSessions web(7);
    const WebSession* first = nullptr;
    std::string why;
    // The texts "12345" and "3" name the agent that AgentKey{12345, 3} names below.
    ASSERT_EQ(web.SignIn("12345", "3", "x", 100, &first, &why), WebSessions::SignInError::None);
    std::string firstKey = first->key;
    const WebSession* second = nullptr;
    // Signing the same agent in again hands out a new key. The earlier session stays findable,
    // marked "replaced".
    ASSERT_EQ(web.SignIn("12345", "3", "y", 200, &second, &why), WebSessions::SignInError::None);
    EXPECT_NE(second->key, firstKey);
    EXPECT_EQ(web.Find(firstKey)->endReason, "replaced");
    EXPECT_TRUE(web.Find(second->key)->endReason.empty());

    // End refuses an ended session and keeps its first reason.
    EXPECT_FALSE(web.End(firstKey, "agent")) << "an ended session stays ended as it was";
    EXPECT_EQ(web.Find(firstKey)->endReason, "replaced");
    // EndAgent ends whichever session of that agent is still open. Once none is open it returns
    // false.
    EXPECT_TRUE(web.EndAgent(AgentKey{12345, 3}, "yomi"));
    EXPECT_EQ(web.Find(second->key)->endReason, "yomi");
    EXPECT_FALSE(web.EndAgent(AgentKey{12345, 3}, "yomi"));
    EXPECT_EQ(web.Find("no such key"), nullptr);

    // Another agent's sign-in leaves this one alone.
    const WebSession* other = nullptr;
    const WebSession* again = nullptr;
    ASSERT_EQ(web.SignIn("12345", "3", "z", 300, &again, &why), WebSessions::SignInError::None);
    std::string againKey = again->key;
    // A different second number is a different agent, so the session opened just above stays open.
    ASSERT_EQ(web.SignIn("12345", "2", "z", 300, &other, &why), WebSessions::SignInError::None);
    EXPECT_TRUE(web.Find(againKey)->endReason.empty());
}

TEST(WebSessionsTest, VisitorCasesAreNumberedApart) {
    WebSessions web(1);
    // Two cases for the same agent and the same number get distinct ids, and both are kept.
    auto a = web.OpenVisitorCase(AgentKey{12345, 3}, 88001, "ab", "").caseId;
    auto b = web.OpenVisitorCase(AgentKey{12345, 3}, 88001, "", "").caseId;
    EXPECT_NE(a, b);
    EXPECT_EQ(web.VisitorCases().size(), 2u);
}

TEST(WebSessionsTest, PagesAreFoundBesideTheProgram) {
    g_autofree gchar* top = g_dir_make_tmp("lanyx-webroot-XXXXXX", nullptr);
    ASSERT_NE(top, nullptr);
    std::string bin = std::string(top) + "/bin", web = std::string(top) + "/share/lanyx/web";
    ASSERT_EQ(g_mkdir_with_parents(bin.c_str(), 0700), 0);
    // The pages are looked for at share/lanyx/web beside the program's bin directory. "" means
    // they are not there.
    EXPECT_EQ(DefaultWebRoot(bin + "/lanyx-marketplace"), "") << "no pages installed yet";
    ASSERT_EQ(g_mkdir_with_parents(web.c_str(), 0700), 0);
    EXPECT_EQ(DefaultWebRoot(bin + "/lanyx-marketplace"), web);
    EXPECT_EQ(DefaultWebRoot(""), "");
    // g_rmdir removes only empty directories, so the innermost goes first.
    g_rmdir(web.c_str());
    g_rmdir((std::string(top) + "/share/lanyx").c_str());
    g_rmdir((std::string(top) + "/share").c_str());
    g_rmdir(bin.c_str());
    g_rmdir(top);
}

}  // namespace
}  // namespace market
