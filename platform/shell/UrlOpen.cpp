#include "platform/shell/UrlOpen.h"

#include "platform/shell/ExternalUrl.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "platform/crash/CrashReporter.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char* kCategory = "UrlOpen";

// Browsers whose command line takes "--new-window <url>".
constexpr std::array<std::string_view, 12> kNewWindowBrowsers = {
    "firefox",       "firefox-esr",          "chromium",       "chromium-browser",
    "google-chrome", "google-chrome-stable", "brave-browser",  "microsoft-edge",
    "vivaldi",       "vivaldi-stable",       "epiphany",       "opera",
};

GAppInfo* DefaultBrowser() { return g_app_info_get_default_for_uri_scheme("http"); }

std::string BaseName(const char* path) {
    std::string_view p = path ? path : "";
    auto slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Takes over `app` (may be null for the default handler of the URL) and launches it on a
// worker thread: a D-Bus activated application is asked over the session bus, synchronously.
void LaunchOnWorker(GAppInfo* app, std::string url) {
    std::thread([app, url = std::move(url)] {
        CrashReporter::ThreadStack signalStack;  // a stack overflow here still reaches the crash handler
        GError* err = nullptr;
        gboolean ok;
        if (app) {
            GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
            ok = g_app_info_launch_uris(app, &uris, nullptr, &err);
            g_object_unref(app);
        } else {
            ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
        }
        if (!ok) ZRLOG(1, kCategory, "cannot open %s: %s", url.c_str(), err ? err->message : "no handler");
        if (err) g_error_free(err);
    }).detach();
}

// A mail address has no browser window: its own handler takes it. True when it did.
bool HandedToMailer(Shell::UrlKind kind, const std::string& url) {
    if (kind != Shell::UrlKind::Mail) return false;
    LaunchOnWorker(nullptr, url);
    return true;
}

// Starts a program without waiting for it; GLib reaps it.
bool SpawnDetached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GError* err = nullptr;
    const gboolean ok = g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err);
    if (!ok) ZRLOG(1, kCategory, "cannot start %s: %s", argv[0].c_str(), err ? err->message : "?");
    if (err) g_error_free(err);
    return ok;
}

bool HasCategory(GDesktopAppInfo* info, std::string_view wanted) {
    const char* cats = g_desktop_app_info_get_categories(info);
    std::string_view rest = cats ? cats : "";
    while (!rest.empty()) {
        auto semi = rest.find(';');
        if (rest.substr(0, semi) == wanted) return true;
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return false;
}

}  // namespace

namespace {

// Every launch of an address passes here first, on the caller's thread: the rule of
// ExternalUrl.h, then a line naming the scheme that goes out. Null when the address stays in.
std::optional<Shell::UrlKind> MayLaunch(const std::string& url, const char* road) {
    const Shell::UrlClass c = Shell::ClassifyUrl(url);
    if (!Shell::MayOpenOnDesktop(c, road)) return std::nullopt;
    ZRLOG(2, kCategory, "%s: hands a %s address to the desktop", road, c.scheme.c_str());
    return c.kind;
}

// Opens `url` in a new window of the default browser; false when there is no browser.
bool NewWindowNow(const std::string& url) {
    GAppInfo* browser = DefaultBrowser();
    if (!browser) {
        ZRLOG(1, kCategory, "no browser is set up for http links; cannot open %s", url.c_str());
        return false;
    }
    const char* exe = g_app_info_get_executable(browser);
    const std::string base = BaseName(exe);
    if (std::find(kNewWindowBrowsers.begin(), kNewWindowBrowsers.end(), base) != kNewWindowBrowsers.end()) {
        const bool ok = SpawnDetached({exe, "--new-window", url});
        g_object_unref(browser);
        return ok;
    }
    // Other browsers decide about windows themselves.
    LaunchOnWorker(browser, url);
    return true;
}

void CalculatorNow() {
    if (gchar* path = g_find_program_in_path("gnome-calculator")) {
        SpawnDetached({path});
        g_free(path);
        return;
    }
    GList* all = g_app_info_get_all();
    GAppInfo* chosen = nullptr;
    for (GList* l = all; l && !chosen; l = l->next) {
        auto* info = static_cast<GAppInfo*>(l->data);
        if (G_IS_DESKTOP_APP_INFO(info) && g_app_info_should_show(info) && HasCategory(G_DESKTOP_APP_INFO(info), "Calculator"))
            chosen = G_APP_INFO(g_object_ref(info));
    }
    g_list_free_full(all, g_object_unref);
    if (!chosen) {
        ZRLOG(1, kCategory, "no calculator is installed (neither gnome-calculator nor an application of the Calculator category)");
        return;
    }
    GError* err = nullptr;
    if (!g_app_info_launch(chosen, nullptr, nullptr, &err))
        ZRLOG(1, kCategory, "cannot start the calculator %s: %s", g_app_info_get_id(chosen), err ? err->message : "?");
    if (err) g_error_free(err);
    g_object_unref(chosen);
}

}  // namespace

namespace Shell {

// Looking applications up reads every desktop file on the first call: not on the caller's thread.
void OpenUrlInNewWindow(const std::string& url) {
    const auto kind = MayLaunch(url, "OpenUrlInNewWindow");
    if (!kind) return;
    if (HandedToMailer(*kind, url)) return;
    std::thread([url] {
        CrashReporter::ThreadStack signalStack;  // a stack overflow here still reaches the crash handler
        NewWindowNow(url);
    }).detach();
}

void LaunchCalculator() {
    std::thread([] {
        CrashReporter::ThreadStack signalStack;  // a stack overflow here still reaches the crash handler
        CalculatorNow();
    }).detach();
}

}  // namespace Shell

namespace Util::UrlBase {

void OpenUrlWithDefault(const std::u16string& url) {
    std::string utf8 = TextConv::ToUtf8(url);
    if (MayLaunch(utf8, "OpenUrlWithDefault")) LaunchOnWorker(nullptr, std::move(utf8));
}

BOOL OpenUrlWithIE(const std::u16string& url) {
    std::string utf8 = TextConv::ToUtf8(url);
    const auto kind = MayLaunch(utf8, "OpenUrlWithIE");
    if (!kind) return FALSE;
    if (HandedToMailer(*kind, utf8)) return TRUE;
    return NewWindowNow(utf8) ? TRUE : FALSE;
}

BOOL OpenUrlWithSK(const std::u16string& url) {
    std::string utf8 = TextConv::ToUtf8(url);
    const auto kind = MayLaunch(utf8, "OpenUrlWithSK");
    if (!kind) return FALSE;
    if (HandedToMailer(*kind, utf8)) return TRUE;
    if (GDesktopAppInfo* sk = g_desktop_app_info_new(Shell::kSkifferDesktopId)) {
        LaunchOnWorker(G_APP_INFO(sk), std::move(utf8));
        return TRUE;
    }
    return NewWindowNow(utf8) ? TRUE : FALSE;
}

}  // namespace Util::UrlBase

namespace Util::URL {

BOOL IsSKDefaultExplorer() {
    GAppInfo* browser = DefaultBrowser();
    if (!browser) return FALSE;
    const char* id = g_app_info_get_id(browser);
    const bool sk = id && std::string_view(id) == Shell::kSkifferDesktopId;
    g_object_unref(browser);
    return sk ? TRUE : FALSE;
}

}  // namespace Util::URL
