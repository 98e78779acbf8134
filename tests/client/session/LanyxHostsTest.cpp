#include "client/session/LanyxHosts.h"

#include "tests/support/SessionTestUtil.h"

#include <gtest/gtest.h>

namespace {

TEST(LanyxHosts, TheEnvironmentOverridesEachHostWhenItIsAHost) {
    std::string builtInWeb, builtInCgi;
    {
        // Both variables are unset only inside this block, so the captured values are the built-in
        // hosts and not anything from the test environment.
        ScopedEnv web("LANYX_WEB_HOST", std::nullopt), cgi("LANYX_CGI_HOST", std::nullopt);
        builtInWeb = LanyxHosts::WebHost();
        builtInCgi = LanyxHosts::CgiHost();
    }
    ASSERT_TRUE(LanyxHosts::IsValidHost(builtInWeb));
    ASSERT_TRUE(LanyxHosts::IsValidHost(builtInCgi));

    struct Row {
        const char* value;
        bool used;
    } rows[] = {
        {"shop.example", true}, {"10.1.2.3:8080", true}, {"a-b.example:1", true}, {"h:65535", true},
        {"", false},            {"http://x", false},     {"a b", false},         {"h:0", false},
        {"h:65536", false},     {"h:", false},           {":80", false},         {"x/y", false},
        {"h:80x", false},       {"h:-1", false},         {"[::1]:80", false},     {"évil", false},
        {"..:80", false},       {"a..b", false},         {".a", false},           {"a.", false},
        {"-a.example", false},  {"a-.example", false},   {"x.y.z.example", true}, {"1.2.3.4", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(LanyxHosts::IsValidHost(r.value), r.used);
        ScopedEnv web("LANYX_WEB_HOST", r.value);
        // The CGI value is the web value with "cgi." in front; for example, "shop.example" gives
        // "cgi.shop.example".
        ScopedEnv cgi("LANYX_CGI_HOST", std::string("cgi.") + r.value);
        EXPECT_EQ(LanyxHosts::WebHost(), r.used ? r.value : builtInWeb);
        EXPECT_EQ(LanyxHosts::WebUrl("/p.htm"), "http://" + (r.used ? std::string(r.value) : builtInWeb) + "/p.htm");
        // The CGI URL is compared only for accepted rows, where the expected host is simply "cgi."
        // plus the row value.
        if (r.used) {
            EXPECT_EQ(LanyxHosts::CgiUrl("/c"), std::string("http://cgi.") + r.value + "/c");
        }
    }
}

}  // namespace
