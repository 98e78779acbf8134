/*
 * Sorts an address by scheme into Web, Mail, Own or Refused. Two gates then decide, each for its
 * own destination, whether that kind may pass. A refusal is logged with only the road and the
 * scheme.
 */
#include "platform/shell/ExternalUrl.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <glib.h>

#include <algorithm>

namespace {

constexpr const char* kCategory = "UrlOpen";
// A scheme is letters, digits, "+", "-" and "."; a longer one than this is cut in the log.
constexpr int kLoggedSchemeChars = 32;

// Bytes of multibyte UTF-8 are 0x80 or above, so they pass.
bool HasControlCharacter(std::string_view url) {
    return std::any_of(url.begin(), url.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b < 0x20 || b == 0x7F;
    });
}

// "//" and an authority whose host is not empty: "http://h", "http://u@h:1/"; not "http://",
// "http:///x", "http://u@/", "http:\\h" or "http:h".
bool HasHost(std::string_view afterColon) {
    if (!afterColon.starts_with("//")) return false;
    std::string_view authority = afterColon.substr(2);
    // The authority ends at the first "/", "?", "#" or "\". For example "//:80/x" gives ":80",
    // which has no host.
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    // rfind skips every userinfo "@": "//a@b@h" leaves "h".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return !authority.empty() && authority.front() != ':';
}

Shell::UrlClass Refused(std::string scheme, const char* reason) {
    return {Shell::UrlKind::Refused, std::move(scheme), reason};
}

void LogRefusal(const char* road, const Shell::UrlClass& url, const char* reason) {
    // "%.*s" caps the logged scheme at kLoggedSchemeChars characters.
    ZRLOG(1, kCategory, "%s: refused an address with scheme \"%.*s\" (%s)", road, kLoggedSchemeChars,
          url.scheme.c_str(), reason);
}

// Own and Mail carry an empty reason, so their refusal text comes from here.
const char* WhyNot(const Shell::UrlClass& url) {
    switch (url.kind) {
    case Shell::UrlKind::Own: return "the program's own address";
    case Shell::UrlKind::Mail: return "not a web address";
    default: return url.reason;
    }
}

}  // namespace

namespace Shell {

UrlClass ClassifyUrl(std::string_view url) {
    // A NUL would end the address early for GLib and for whoever launches it.
    if (HasControlCharacter(url)) return Refused({}, "control character");
    const std::string text(url);
    // Copied because g_uri_parse_scheme needs a NUL-terminated string, which a string_view need
    // not be.
    gchar* parsed = g_uri_parse_scheme(text.c_str());
    if (!parsed) return Refused({}, "no scheme");
    gchar* lower = g_ascii_strdown(parsed, -1);
    std::string scheme = lower;
    g_free(lower);
    g_free(parsed);
    // The parsed scheme is the address's own leading characters, and lowering ASCII keeps the
    // length, so +1 skips just the colon.
    const std::string_view rest = url.substr(scheme.size() + 1);
    if (scheme == "http" || scheme == "https") {
        if (!HasHost(rest)) return Refused(std::move(scheme), "no host");
        return {UrlKind::Web, std::move(scheme), ""};
    }
    if (scheme == "mailto") return {UrlKind::Mail, std::move(scheme), ""};
    if (scheme == "bazaro") return {UrlKind::Own, std::move(scheme), ""};
    return Refused(std::move(scheme), "scheme not allowed");
}

UrlClass ClassifyUrl(std::u16string_view url) { return ClassifyUrl(TextConv::ToUtf8(url)); }

bool MayOpenOnDesktop(const UrlClass& url, const char* road) {
    if (url.kind == UrlKind::Web || url.kind == UrlKind::Mail) return true;
    LogRefusal(road, url, WhyNot(url));
    return false;
}

// Unlike the desktop gate, Mail is refused here.
bool MayLoadInView(const UrlClass& url, const char* road) {
    if (url.kind == UrlKind::Web) return true;
    LogRefusal(road, url, WhyNot(url));
    return false;
}

}  // namespace Shell
