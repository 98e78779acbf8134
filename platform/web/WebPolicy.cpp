#include "platform/web/WebPolicy.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               // The cast to unsigned char keeps tolower defined for bytes above 127.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// Splits "host", "host:port", "[v6]" or "[v6]:port"; port -1 when absent, 0 when malformed.
void SplitHostPort(std::string_view entry, std::string& host, int& port) {
    port = -1;
    std::string_view rest;
    if (!entry.empty() && entry.front() == '[') {
        auto close = entry.find(']');
        if (close == std::string_view::npos) {
            host.clear();
            return;
        }
        host = std::string(entry.substr(1, close - 1));
        rest = entry.substr(close + 1);
    } else {
        auto colon = entry.find(':');
        host = std::string(entry.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : entry.substr(colon);
    }
    if (rest.empty()) return;
    // Only 1 to 5 digits pass, so p cannot overflow. "[::1]:8080" gives host "::1" and port 8080,
    // while "host:" or "[::1]x" give port 0.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) {
        port = 0;
        return;
    }
    int p = 0;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') {
            port = 0;
            return;
        }
        p = p * 10 + (c - '0');
    }
    // Zero and values above 65535 count as malformed, and Allows skips the entry.
    port = (p > 0 && p < 65536) ? p : 0;
}

}  // namespace

bool ExternalPolicy::Allows(std::string_view url, std::string_view programPath) const {
    if (allowBuiltInPages && BuiltInPageName(url, programPath)) return true;
    // GUri returns an IPv6 host without its brackets, which matches the brackets SplitHostPort
    // strips from an entry.
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    int defaultPort = 0;
    if (EqualsNoCase(scheme, "http")) defaultPort = 80;
    else if (EqualsNoCase(scheme, "https")) defaultPort = 443;
    else return false;
    if (port < 0) port = defaultPort;
    if (host.empty()) return false;
    for (const std::string& entry : hosts) {
        std::string h;
        int p;
        SplitHostPort(entry, h, p);
        if (h.empty() || p == 0 || !EqualsNoCase(h, host)) continue;
        if ((p < 0 ? defaultPort : p) == port) return true;
    }
    return false;
}

std::string BuiltInPageUrl(std::string_view programPath, std::string_view name) {
    std::string url = "res://";
    url += programPath;
    url += '/';
    url += name;
    return url;
}

std::optional<std::string> BuiltInPageName(std::string_view url, std::string_view programPath) {
    if (!StartsWithNoCase(url, "res://") || programPath.empty()) return std::nullopt;
    std::string_view rest = url.substr(6);
    // Query and fragment are cut before unescaping, so an escaped '?' or '#' stays part of the
    // name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    char* decoded = g_uri_unescape_segment(rest.data(), rest.data() + rest.size(), nullptr);
    if (!decoded) return std::nullopt;
    std::string path(decoded);
    g_free(decoded);
    auto slash = path.rfind('/');
    if (slash == std::string::npos || path.compare(0, slash, programPath) != 0 || slash != programPath.size())
        return std::nullopt;
    std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}
