/*
 * Resolves the two HTTP hosts the client uses and builds URLs on them. Each call reads
 * LANYX_WEB_HOST or LANYX_CGI_HOST afresh and uses the value only when IsValidHost accepts it.
 * Otherwise it falls back to the build-time default, so a changed variable affects the next URL
 * built.
 */
#include "client/session/LanyxHosts.h"

#include <cctype>
#include <cstdlib>

#ifndef LANYX_DEFAULT_WEB_HOST
#define LANYX_DEFAULT_WEB_HOST "127.0.0.1:18080"
#endif
#ifndef LANYX_DEFAULT_CGI_HOST
#define LANYX_DEFAULT_CGI_HOST "127.0.0.1:18080"
#endif

namespace {

std::string FromEnv(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A malformed override would only produce broken URLs; the built-in host is the better guess.
    if (v && *v && LanyxHosts::IsValidHost(v)) return v;
    return fallback;
}

}  // namespace

namespace LanyxHosts {

bool IsValidHost(const std::string& text) {
    // 255 bounds the whole text, port included.
    if (text.empty() || text.size() > 255) return false;
    // The last colon splits off the port, so "a-b.example:8080" gives the host "a-b.example" and
    // the port "8080".
    auto colon = text.rfind(':');
    std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    // Dot-separated labels of letters, digits and inner hyphens (a dotted IPv4 address is one).
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = host.find('.', start);
        std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty label rejects leading, trailing or doubled dots, such as ".a" or "a..b".
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (colon != std::string::npos) {
        std::string port = text.substr(colon + 1);
        // Allowing at most five digits keeps strtol in range; "99999" passes here and is then
        // rejected as above 65535, and "0" is rejected as below 1.
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        long p = std::strtol(port.c_str(), nullptr, 10);
        if (p < 1 || p > 65535) return false;
    }
    return true;
}

std::string WebHost() { return FromEnv("LANYX_WEB_HOST", LANYX_DEFAULT_WEB_HOST); }
std::string CgiHost() { return FromEnv("LANYX_CGI_HOST", LANYX_DEFAULT_CGI_HOST); }
std::string WebUrl(const std::string& path) { return "http://" + WebHost() + path; }
std::string CgiUrl(const std::string& path) { return "http://" + CgiHost() + path; }

}  // namespace LanyxHosts
