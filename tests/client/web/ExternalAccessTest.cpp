// Which pages get window.external.
#include "client/web/ExternalAccess.h"

#include "client/session/LanyxHosts.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(ExternalAccessTest, HostOfUrl) {
    // HostOfUrl keeps the port and the letter case, and only http and https give a host. Other
    // schemes, relative paths and the empty string give "".
    const std::pair<const char*, const char*> rows[] = {
        {"http://web.test/login_desk.htm?v=1", "web.test"},
        {"https://web.test:8443/x", "web.test:8443"},
        {"HTTP://Web.Test:80/", "Web.Test:80"},
        {"ftp://web.test/", ""},
        {"kf/index.htm", ""},
        {"", ""},
    };
    for (const auto& [url, host] : rows) {
        SCOPED_TRACE(url);
        EXPECT_EQ(HostOfUrl(url), host);
    }
}

TEST(ExternalAccessTest, TrustsTheConfiguredHostsAndBuiltInPagesOnly) {
    std::map<std::u16string, std::u16string> urls = {
        {u"login", u"http://login.test/login_desk.htm"},
        {u"home", u"http://app.test:8080/home_desk.htm"},
        {u"logout", u"kf/logout.htm"},
    };
    // The lookup answers only keys of section "url" that are in the map, and anything else reads
    // as empty.
    const ExternalPolicy policy = LanyxExternalPolicy([&](std::u16string_view section, std::u16string_view key) {
        auto it = urls.find(std::u16string(key));
        return section == u"url" && it != urls.end() ? it->second : std::u16string();
    });
    const std::string program = "/opt/lanyx/Lanyx";
    // A configured host must match with its port: app.test:8080 is trusted, plain app.test is not.
    // The built-in web and CGI hosts are trusted without configuration, res: pages only under the
    // program path, and file: pages not at all.
    const std::pair<std::string, bool> rows[] = {
        {"http://login.test/mcs_login", true},
        {"http://app.test:8080/any", true},
        {"http://app.test/any", false},
        {"http://" + LanyxHosts::WebHost() + "/home_desk.htm", true},
        {"http://" + LanyxHosts::CgiHost() + "/mcs_login", true},
        {"http://evil.test/", false},
        {"res:///opt/lanyx/Lanyx/error_desk.htm", true},
        {"res:///elsewhere/error_desk.htm", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& [url, allowed] : rows) {
        SCOPED_TRACE(url);
        EXPECT_EQ(policy.Allows(url, program), allowed);
    }
}

}  // namespace
