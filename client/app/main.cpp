// lanyx: the desktop client.
#include "client/app/AboutBox.h"
#include "client/app/ApiModule.h"
#include "client/app/FrameTray.h"
#include "client/app/LanyxApp.h"
#include "client/app/SingleInstance.h"
#include "client/ui/BazaroCloseNotifyMsgDlg.h"
#include "client/ui/BazaroNotifyMsgDlg.h"
#include "client/ui/SkinDialog.h"

#include "client/session/LanyxConfig.h"
#include "client/session/LanyxHosts.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "platform/crash/CrashReporter.h"
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellPaths.h"
#include "platform/shell/SoundPlayer.h"
#include "platform/shell/UrlOpen.h"
#include "platform/web/WebSandbox.h"
#include "platform/web/WebViewGtk.h"
#include "client/web/BuiltInPages.h"
#include "client/web/ExternalAccess.h"
#include "platform/window/WindowGtk.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#ifndef LANYX_VERSION
#define LANYX_VERSION "0.0.0"
#endif

namespace {

constexpr char kUsage[] =
    "Usage: lanyx [--version] [--help]\n"
    "\n"
    "The Lanyx desktop client for Bazaro customer-service agents. It opens the login window;\n"
    "a second lanyx started on the same desktop brings the running one to the front.\n"
    "\n"
    "Environment:\n"
    "  LANYX_WEB_HOST     web application host (host or host:port)\n"
    "  LANYX_CGI_HOST     member-cgi host: server list and failure reports\n"
    "  LANYX_CONFIG_FILE  settings file to read instead of Lanyx.dat beside the program\n"
    "  LANYX_CONFIG_DIR   folder of the per-user settings (default $XDG_CONFIG_HOME/lanyx)\n"
    "  LANYX_LOG_DIR      folder of the log file (default $XDG_STATE_HOME/lanyx)\n"
    "  LANYX_TEMP_DIR     private temporary folder (default $XDG_RUNTIME_DIR/lanyx)\n"
    "  LANYX_WEB_SANDBOX  0: web pages run without the browser's sandbox (--version tells\n"
    "                     whether this machine can run it)\n";

/// Calls `loaded` with the address of every document `webView` finishes loading.
void WatchLoads(GtkWidget* webView, std::function<void(const char* uri)> loaded) {
    if (!webView) return;
    g_signal_connect_data(
        webView, "load-changed",
        G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
            if (event != WEBKIT_LOAD_FINISHED) return;
            const char* uri = webkit_web_view_get_uri(view);
            (*static_cast<std::function<void(const char*)>*>(data))(uri ? uri : "");
        }),
        new std::function<void(const char*)>(std::move(loaded)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void(const char*)>*>(data); }, GConnectFlags(0));
}

/// Lets the user read the message boxes a failed start showed before the program ends.
void WaitForMessageBoxes(WindowSystem& windows) {
    while (windows.OpenMessageBoxes() > 0) MainLoop::Iterate(true);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("lanyx %s\n", LANYX_VERSION);
            const WebSandbox::Status& sandbox = WebSandbox::Probe();
            std::printf("web sandbox: %s\n", sandbox.usable ? "on" : ("off (" + sandbox.why + ")").c_str());
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "lanyx: unknown argument %s\nTry 'lanyx --help' for more information.\n", argv[i]);
        return 2;
    }

    // Crash reporting comes first, before any library starts a thread of its own.
    ZRLOG(2, "DoPingServerLog", "%s", "before InitBugReport()");
    std::unique_ptr<CrashReporter> crashReporter =
        CrashReporter::Install({.programPath = Shell::ProgramPath(), .logSessionId = ZRLog::GetSession()});
    ZRLOG(2, "DoPingServerLog", "%s", "after InitBugReport()");

    // One client per desktop: a second one hands over and leaves before building anything.
    CSingleInstance instance;
    if (instance.Claim() == CSingleInstance::Role::Secondary) {
        ZRLOG(2, "Lanyx", "%s", "another lanyx runs on this desktop; asked it to come to the front");
        return 0;
    }

    // The agent's pages are forms and lists: software painting serves them and saves the web
    // process about 70 MB of GL buffers. A deployment may turn compositing back on.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);

    std::unique_ptr<WindowSystem> windows = CreateGtkWindowSystem();
    if (!windows) {
        std::fprintf(stderr, "lanyx: cannot open the display\n");
        return 1;
    }
    SkinDialog::SetDefaultApplicationIcon();
    LanyxConfig::SetErrorReporter([&windows](const std::string& text) {
        ZRLOG(1, "Lanyx", "settings file: %s", text.c_str());
        windows->MessageBox(nullptr, TextConv::FromUtf8(text), u"Lanyx", kMbOk | kMbIconWarning);
    });
    GetConfig();

    WebEnvironmentConfig webConfig;
    webConfig.external = LanyxExternalPolicy([](std::u16string_view section, std::u16string_view key) {
        return GetConfigString(section, key);
    });
    webConfig.resourcePrefix = BuiltInPages::kPrefix;
    webConfig.oneWebProcess = true;
    std::unique_ptr<WebEnvironment> web = WebEnvironment::Create(webConfig);
    if (!web) {
        windows->MessageBox(nullptr, u"无法启动浏览器组件", u"Lanyx", kMbOk | kMbIconError);
        WaitForMessageBoxes(*windows);
        return 1;
    }

    Profile profile(Registry::Default());
    Shell::SoundPlayer sounds;
    // The popup and the prompt need the application, which needs them: both are reached
    // through these once it exists.
    std::unique_ptr<CLanyxApp> app;
    std::unique_ptr<CNotifyMsgPopup> popup;
    LanyxAppServices services;
    services.windows = windows.get();
    services.profile = &profile;
    // The page's script engine installs signal handlers of its own with the first page: take
    // ours back once a page has loaded.
    bool crashRechecked = false;
    services.createView = [&web, &crashReporter, &crashRechecked](IWebViewHost& host) {
        std::unique_ptr<IWebView> view = web->CreateView(host);
        if (view)
            WatchLoads(static_cast<GtkWidget*>(view->NativeWidget()), [&crashReporter, &crashRechecked](const char* uri) {
                ZRLOG_IF(2, 2, "Lanyx", "navigate complete: %s", uri);
                if (crashRechecked || !crashReporter) return;
                crashRechecked = true;
                const int replaced = crashReporter->Recheck();
                ZRLOG(2, "Lanyx", "crash handlers checked after the first page: %d taken back", replaced);
            });
        return view;
    };
    services.programDir = Shell::ProgramDir();
    services.programPath = Shell::ProgramPath();
    services.createTray = [](IFrameTrayOwner& owner) -> std::unique_ptr<IFrameTray> {
        return std::make_unique<CFrameTray>(owner, GetConfigString(u"string", u"tray_nologin"));
    };
    services.loadApiModule = CApiModule::Load;
    services.playSound = [&sounds](UINT id) { sounds.Play(id); };
    // Help and the About link open a new window of the system browser.
    services.openInBrowser = Shell::OpenUrlInNewWindow;
    services.openCaptured = [](const std::u16string& url) { Util::UrlBase::OpenUrlWithDefault(url); };
    services.showAbout = [] { AboutBox::Show(LanyxHosts::WebUrl("/"), Shell::OpenUrlInNewWindow); };
    services.quit = [] { MainLoop::Quit(); };
    services.showNotice = [&popup](const std::u16string& title, const std::u16string& content,
                                   const std::u16string& url) {
        if (popup) popup->ShowNotifyMsg(title, content, url);
    };
    std::unique_ptr<CBazaroCloseNotifyMsgDlg> prompt;
    services.closePrompt = [&app, &prompt](long, std::function<void(int)> answered) {
        if (prompt && prompt->Running()) {
            prompt->Ask(nullptr);  // brings the open one forward; its answer ends that exit
            return;
        }
        prompt = std::make_unique<CBazaroCloseNotifyMsgDlg>(app->Agent());
        const bool shown = prompt->Ask([answered](int result) {
            answered(result == CBazaroCloseNotifyMsgDlg::kIdCancel ? kIdCancel : kIdOk);
        });
        // A prompt that cannot be shown lets the exit go on with the stored choices.
        if (!shown) answered(kIdOk);
    };

    app = std::make_unique<CLanyxApp>(std::move(services));
    popup = std::make_unique<CNotifyMsgPopup>(app->ViewApp(), [&web](IWebViewHost& host) { return web->CreateView(host); });
    if (!app->InitInstance()) {
        WaitForMessageBoxes(*windows);
        return 1;
    }
    instance.SetActivateHandler([&app] { app->ActivateFromOtherInstance(); });

    // A desktop session ending, a supervisor stopping us or Ctrl-C, whatever is open: the agent
    // is signed out first (the logout gets a second to leave, as on the menu's exit), then the
    // loop ends, and with it any page call's wait. The handlers go with the first signal, so a
    // second one ends the process at once.
    static CLanyxApp* signalledApp = nullptr;
    static guint signalSources[2] = {0, 0};
    signalledApp = app.get();
    auto quitOnSignal = [](gpointer) -> gboolean {
        for (guint& id : signalSources)
            if (id && id != g_source_get_id(g_main_current_source())) g_source_remove(std::exchange(id, 0));
        for (guint& id : signalSources) id = 0;
        if (!signalledApp || !signalledApp->SignOutForExit()) {
            MainLoop::Quit();
            return G_SOURCE_REMOVE;
        }
        g_timeout_add(1000, [](gpointer) -> gboolean { MainLoop::Quit(); return G_SOURCE_REMOVE; }, nullptr);
        return G_SOURCE_REMOVE;
    };
    signalSources[0] = g_unix_signal_add(SIGTERM, quitOnSignal, nullptr);
    signalSources[1] = g_unix_signal_add(SIGINT, quitOnSignal, nullptr);

    ZRLOG(2, "Lanyx", "%s", "lanyx running");
    MainLoop::Run();

    for (guint& id : signalSources)
        if (id) g_source_remove(std::exchange(id, 0));
    signalledApp = nullptr;
    AboutBox::Close();
    prompt.reset();
    popup.reset();
    app.reset();
    crashReporter.reset();
    return 0;
}
