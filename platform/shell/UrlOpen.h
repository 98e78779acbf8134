#pragma once
// Opening things outside the client: a URL in the user's default browser (in a new window
// when asked) and the desktop's calculator. No call waits for a launch: launches that may
// talk to the session bus or a slow handler run on a short-lived worker thread of their own.
//
// What the browser-specific names mean here: "Internet Explorer" was the one browser that
// reliably opened a new window, so OpenUrlWithIE opens a new window of the default browser;
// Skiffer is the desktop application "CorvaneSkiff.desktop" when one is installed.
//
// Every function here opens only what the rule of ExternalUrl.h lets go to the desktop
// (http and https with a host, mailto); anything else is refused with a log line naming the
// scheme, before any thread or lookup. A mail address goes to the desktop's mail handler, also
// where a browser window is asked for.
#include "com/WinTypes.h"

#include <string>

namespace Util::UrlBase {
/// Opens `url` with the default browser; returns at once (the launch runs on a worker thread).
void OpenUrlWithDefault(const std::u16string& url);
/// Opens `url` in a new window of the default browser. TRUE when a browser was found to start
/// (the lookup runs on the caller's thread; the launch does not wait); FALSE for a refused address.
BOOL OpenUrlWithIE(const std::u16string& url);
/// Opens `url` with Skiffer when it is installed, else as OpenUrlWithIE. FALSE for a refused address.
BOOL OpenUrlWithSK(const std::u16string& url);
}  // namespace Util::UrlBase

namespace Util::URL {
/// TRUE when the default handler of http links is Skiffer ("CorvaneSkiff.desktop", exact).
BOOL IsSKDefaultExplorer();
}  // namespace Util::URL

namespace Shell {
/// The desktop id Skiffer installs.
constexpr const char* kSkifferDesktopId = "CorvaneSkiff.desktop";

/// Opens `url` in a new window of the default browser: the browser's own "--new-window"
/// option for browsers known to take it, else a plain launch of the handler. Returns at once;
/// a log line tells when no http handler is configured.
void OpenUrlInNewWindow(const std::string& url);
/// Starts `gnome-calculator` when it is on the PATH, else the first installed application of
/// the "Calculator" category, or writes a log line when there is none. Returns at once.
void LaunchCalculator();
}  // namespace Shell
