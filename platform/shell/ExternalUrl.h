#pragma once
// The one rule for an address that web content (a page, a window a page opened, a notice)
// hands to the program and that would leave it, for the desktop or for one of the program's
// views. The scheme is what g_uri_parse_scheme finds, compared without regard to case:
//
//   http, https with a host   the desktop's browser; the only addresses a view may load
//   mailto                    the desktop's mail handler
//   bazaro                    the program's own pseudo-addresses ("bazaro://openblank/...",
//                             "bazaro://notify/"), handled inside the program, never outside
//   anything else             refused: file, smb, ssh, data, javascript, ghelp, about, custom
//                             schemes, no scheme at all ("", "//host", " http://..."), control
//                             characters anywhere, http(s) without a host ("http:\\host")
//
// A refusal is logged with the road and the scheme, never the address (which may carry a
// path or a token).
#include <string>
#include <string_view>

namespace Shell {

enum class UrlKind {
    Web,      ///< http or https with a host
    Mail,     ///< mailto
    Own,      ///< a pseudo-address of the program ("bazaro:")
    Refused,  ///< everything else
};

struct UrlClass {
    UrlKind kind = UrlKind::Refused;
    /// The scheme in lower case; empty when the address has none.
    std::string scheme;
    /// Why a Refused address is refused; empty for the others.
    const char* reason = "";
};

/// Where `url` may go. Pure: no log line.
UrlClass ClassifyUrl(std::string_view url);
UrlClass ClassifyUrl(std::u16string_view url);

/// The door to the desktop: true for Web and Mail; otherwise writes the refusal's log line
/// naming `road` and the scheme, and returns false.
bool MayOpenOnDesktop(const UrlClass& url, const char* road);
/// The door to a view that has window.external: true for Web only; otherwise writes the
/// refusal's log line and returns false.
bool MayLoadInView(const UrlClass& url, const char* road);

}  // namespace Shell
