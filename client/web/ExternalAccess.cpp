/*
 * Builds the window.external access policy: built-in pages, the two fixed hosts, and the hosts
 * named by the trusted "url" settings. HostOfUrl reduces each setting to "host" or "host:port"
 * with GLib's URI parser.
 */
#include "client/web/ExternalAccess.h"

#include "common/TextConv.h"
#include "client/session/LanyxHosts.h"

#include <glib.h>

#include <algorithm>

std::string HostOfUrl(std::string_view url) {
    // g_uri_parse gives null for text it cannot parse, which yields an empty host.
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    std::string out;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && host && *host && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0)) {
        out = host;
        if (g_uri_get_port(uri) > 0) out += ":" + std::to_string(g_uri_get_port(uri));
    }
    g_uri_unref(uri);
    return out;
}

ExternalPolicy LanyxExternalPolicy(const SettingReader& setting) {
    ExternalPolicy policy;
    policy.allowBuiltInPages = true;
    auto add = [&policy](std::string host) {
        // Empty hosts, from unset settings or non-http addresses, and duplicates are skipped.
        if (!host.empty() && std::find(policy.hosts.begin(), policy.hosts.end(), host) == policy.hosts.end())
            policy.hosts.push_back(std::move(host));
    };
    add(LanyxHosts::WebHost());
    add(LanyxHosts::CgiHost());
    // An empty reader leaves only the two fixed hosts.
    if (setting)
        for (std::u16string_view key : kTrustedUrlSettings) add(HostOfUrl(TextConv::ToUtf8(setting(u"url", key))));
    return policy;
}
