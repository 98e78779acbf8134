/*
 * Tests which URLs may reach the external object and how built-in page URLs map to program
 * resources. Allows compares host names without regard to case and requires an exact port, or the
 * scheme's own port when a list entry gives none. Userinfo, query text and suffix tricks do not
 * pass, and malformed list entries admit nothing. res URLs pass only under this program's path,
 * and only while allowBuiltInPages is set.
 */
#include "platform/web/WebPolicy.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kProgram = "/opt/lanyx/Lanyx";

TEST(WebPolicyTest, ExternalGoesToListedHostsAndBuiltInPagesOnly) {
    ExternalPolicy policy;
    policy.hosts = {"crm.bazaro.example", "127.0.0.1:8080", "[::1]:9000", "bad:port:x", ""};
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"http://crm.bazaro.example/index.html", true},
        {"https://CRM.Bazaro.Example/login?x=1", true},
        {"http://crm.bazaro.example:80/", true},
        {"http://crm.bazaro.example:8080/", false},  // no port given: the scheme's own only
        {"http://127.0.0.1:8080/a", true},
        {"http://127.0.0.1/a", false},
        {"http://127.0.0.1:8081/a", false},
        {"http://[::1]:9000/", true},
        {"http://crm.bazaro.example@evil.example/", false},
        {"http://evil.example/?crm.bazaro.example", false},
        {"http://crm.bazaro.example.evil.example/", false},
        {"ftp://crm.bazaro.example/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"res:///opt/lanyx/Lanyx/error_desk.htm", true},
        {"res:///opt/lanyx/Other/error_desk.htm", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(policy.Allows(c.url, kProgram), c.allowed);
    }
    policy.allowBuiltInPages = false;
    EXPECT_FALSE(policy.Allows("res:///opt/lanyx/Lanyx/error_desk.htm", kProgram));
}

// BuiltInPageName reverses BuiltInPageUrl. It ignores scheme case, drops the query and fragment,
// and decodes percent escapes as UTF-8. It refuses empty names, "..", directories that merely
// share the program path's prefix, parent directories, Windows-style res URLs and other schemes.
TEST(WebPolicyTest, BuiltInPageNamesComeOnlyFromThisProgram) {
    EXPECT_EQ(BuiltInPageUrl(kProgram, "error_desk.htm"), "res:///opt/lanyx/Lanyx/error_desk.htm");
    struct Case {
        const char* url;
        const char* name;  // null: not a built-in page of this program
    };
    const Case cases[] = {
        {"res:///opt/lanyx/Lanyx/error_desk.htm", "error_desk.htm"},
        {"RES:///opt/lanyx/Lanyx/notifymsg.htm?x#y", "notifymsg.htm"},
        {"res:///opt/lanyx/Lanyx/%E4%B8%AD.htm", "中.htm"},
        {"res:///opt/lanyx/Lanyx/", nullptr},
        {"res:///opt/lanyx/Lanyx/..", nullptr},
        {"res:///opt/lanyx/LanyxOther/a.htm", nullptr},
        {"res:///opt/lanyx/a.htm", nullptr},
        {"res://C:\\Program Files\\shdoclc.dll/dnserror.htm", nullptr},
        {"http:///opt/lanyx/Lanyx/a.htm", nullptr},
        {"res://", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto name = BuiltInPageName(c.url, kProgram);
        if (c.name) {
            ASSERT_TRUE(name);
            EXPECT_EQ(*name, c.name);
        } else {
            EXPECT_FALSE(name);
        }
    }
    // An empty program path matches no URL.
    EXPECT_FALSE(BuiltInPageName("res:///a", ""));
}

}  // namespace
