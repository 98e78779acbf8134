#include "client/app/Startup.h"

#include "client/app/AboutBox.h"
#include "client/app/ApiModule.h"
#include "client/ui/FrameTray.h"
#include "client/app/LanyxApp.h"
#include "client/app/SingleInstance.h"
#include "client/session/LanyxConfig.h"
#include "client/session/LanyxHosts.h"
#include "client/ui/BazaroCloseNotifyMsgDlg.h"
#include "client/ui/NotifyMsgPopup.h"
#include "client/ui/SkinDialog.h"
#include "client/web/BuiltInPages.h"
#include "client/web/ExternalAccess.h"
#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "platform/crash/CrashReporter.h"
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellPaths.h"
#include "platform/shell/SoundPlayer.h"
#include "platform/shell/UrlOpen.h"
#include "platform/web/WebViewGtk.h"
#include "platform/window/WindowGtk.h"

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <utility>

namespace {

// The signal sources and the application they sign out: a signal handler has no other way in.
CLanyxApp* g_signalledApp = nullptr;
guint g_signalSources[2] = {0, 0};

gboolean QuitOnSignal(gpointer) {
    // The handlers go with the first signal, so a second one ends the process at once.
    for (guint& id : g_signalSources)
        if (id && id != g_source_get_id(g_main_current_source())) g_source_remove(std::exchange(id, 0));
    for (guint& id : g_signalSources) id = 0;
    if (!g_signalledApp || !g_signalledApp->SignOutForExit()) {
        MainLoop::Quit();
        return G_SOURCE_REMOVE;
    }
    g_timeout_add(1000, [](gpointer) -> gboolean { MainLoop::Quit(); return G_SOURCE_REMOVE; }, nullptr);
    return G_SOURCE_REMOVE;
}

void StopHandlingSignals() {
    for (guint& id : g_signalSources)
        if (id) g_source_remove(std::exchange(id, 0));
    g_signalledApp = nullptr;
}

}  // namespace

CLanyxStartup::CLanyxStartup() = default;

CLanyxStartup::~CLanyxStartup() {
    StopHandlingSignals();
    m_about.reset();
    m_prompt.reset();
    m_popup.reset();
    m_app.reset();
    m_crashReporter.reset();
}

int CLanyxStartup::Run() {
    KeepActivationToken();
    InstallCrashReporting();
    if (!ClaimDesktop()) return 0;
    if (!OpenDisplay()) return 1;
    ReadSettings();
    if (!StartWebEnvironment() || !BuildApplication()) {
        WaitForMessageBoxes();
        return 1;
    }
    HandleSignals();
    ZRLOG(2, "Lanyx", "%s", "lanyx running");
    MainLoop::Run();
    return 0;
}

void CLanyxStartup::KeepActivationToken() {
    // GTK takes these out of the environment when it opens the display.
    const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
    if (!token || !*token) token = g_getenv("DESKTOP_STARTUP_ID");
    m_activationToken = token ? token : "";
}

void CLanyxStartup::InstallCrashReporting() {
    ZRLOG(2, "DoPingServerLog", "%s", "before InitBugReport()");
    m_crashReporter = CrashReporter::Install({.programPath = Shell::ProgramPath(), .logSessionId = ZRLog::GetSession()});
    ZRLOG(2, "DoPingServerLog", "%s", "after InitBugReport()");
}

bool CLanyxStartup::ClaimDesktop() {
    m_instance = std::make_unique<CSingleInstance>();
    if (m_instance->Claim(m_activationToken) == CSingleInstance::Role::Secondary) {
        ZRLOG(2, "Lanyx", "%s", "another lanyx runs on this desktop; asked it to come to the front");
        return false;
    }
    return true;
}

bool CLanyxStartup::OpenDisplay() {
    // The agent's pages are forms and lists: software painting serves them and saves the web
    // process about 70 MB of GL buffers. A deployment may turn compositing back on.
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    m_windows = CreateGtkWindowSystem();
    if (!m_windows) {
        std::fprintf(stderr, "lanyx: cannot open the display\n");
        return false;
    }
    SkinDialog::SetDefaultApplicationIcon();
    const DisplayCapabilities can = m_windows->Capabilities();
    ZRLOG(2, "Lanyx", "display: place top-levels %d, keep above %d, raise without token %d, layer surfaces %d",
          can.placeTopLevels, can.keepAbove, can.raiseWithoutToken, can.layerSurfaces);
    return true;
}

void CLanyxStartup::ReadSettings() {
    LanyxConfig::SetErrorReporter([windows = m_windows.get()](const std::string& text) {
        ZRLOG(1, "Lanyx", "settings file: %s", text.c_str());
        windows->MessageBox(nullptr, TextConv::FromUtf8(text), u"Lanyx", kMbOk | kMbIconWarning);
    });
    GetConfig();
}

bool CLanyxStartup::StartWebEnvironment() {
    WebEnvironmentConfig config;
    config.external = LanyxExternalPolicy([](std::u16string_view section, std::u16string_view key) {
        return GetConfigString(section, key);
    });
    config.resourcePrefix = BuiltInPages::kPrefix;
    config.oneWebProcess = true;
    config.documentLoaded = [this](const std::string& uri) { OnDocumentLoaded(uri.c_str()); };
    m_web = WebEnvironment::Create(std::move(config));
    if (!m_web) {
        m_windows->MessageBox(nullptr, u"无法启动浏览器组件", u"Lanyx", kMbOk | kMbIconError);
        return false;
    }
    return true;
}

void CLanyxStartup::OnDocumentLoaded(const char* uri) {
    ZRLOG_IF(2, 2, "Lanyx", "navigate complete: %s", uri);
    // The page's script engine installs signal handlers of its own with the first page: take
    // ours back once a page has loaded.
    if (m_crashRechecked || !m_crashReporter) return;
    m_crashRechecked = true;
    const int replaced = m_crashReporter->Recheck();
    ZRLOG(2, "Lanyx", "crash handlers checked after the first page: %d taken back", replaced);
}

bool CLanyxStartup::BuildApplication() {
    m_profile = std::make_unique<Profile>(Registry::Default());
    m_sounds = std::make_unique<Shell::SoundPlayer>();
    m_app = std::make_unique<CLanyxApp>(MakeServices());
    m_popup = std::make_unique<CNotifyMsgPopup>(m_app->ViewApp(), *m_windows,
                                                [this](IWebViewHost& host) { return m_web->CreateView(host); });
    if (!m_app->InitInstance()) return false;
    m_instance->SetActivateHandler([this](const std::string& token) { m_app->ActivateFromOtherInstance(token); });
    return true;
}

LanyxAppServices CLanyxStartup::MakeServices() {
    LanyxAppServices services;
    services.windows = m_windows.get();
    services.profile = m_profile.get();
    services.createView = [this](IWebViewHost& host) { return m_web->CreateView(host); };
    services.programDir = Shell::ProgramDir();
    services.programPath = Shell::ProgramPath();
    services.createTray = [](IFrameTrayOwner& owner) -> std::unique_ptr<IFrameTray> {
        return std::make_unique<CFrameTray>(owner, GetConfigString(u"string", u"tray_nologin"));
    };
    services.loadApiModule = CApiModule::Load;
    services.playSound = [sounds = m_sounds.get()](UINT id) { sounds->Play(id); };
    // Help and the About link open a new window of the system browser.
    services.openInBrowser = Shell::OpenUrlInNewWindow;
    services.openCaptured = [](const std::u16string& url) { Util::UrlBase::OpenUrlWithDefault(url); };
    services.showAbout = [this] {
        if (!m_about) m_about = std::make_unique<CAboutBox>(*m_windows, LanyxHosts::WebUrl("/"), Shell::OpenUrlInNewWindow);
        m_about->Show();
    };
    services.quit = [] { MainLoop::Quit(); };
    // The popup and the prompt need the application, which needs them: both are reached
    // through the start-up once it exists.
    services.showNotice = [this](const std::u16string& title, const std::u16string& content,
                                 const std::u16string& url) {
        if (m_popup) m_popup->ShowNotifyMsg(title, content, url);
    };
    services.focusNotice = [this] { return m_popup && m_popup->Focus(); };
    services.closePrompt = [this](long, std::function<void(int)> answered) {
        if (m_prompt && m_prompt->Running()) {
            m_prompt->Ask(nullptr);  // brings the open one forward; its answer ends that exit
            return;
        }
        m_prompt = std::make_unique<CBazaroCloseNotifyMsgDlg>(*m_windows, m_app->Agent());
        m_prompt->Ask([answered](int result) {
            answered(result == CBazaroCloseNotifyMsgDlg::kIdCancel ? kIdCancel : kIdOk);
        });
    };
    return services;
}

void CLanyxStartup::HandleSignals() {
    // A desktop session ending, a supervisor stopping us or Ctrl-C, whatever is open: the agent
    // is signed out first (the logout gets a second to leave, as on the menu's exit), then the
    // loop ends, and with it any page call's wait.
    g_signalledApp = m_app.get();
    g_signalSources[0] = g_unix_signal_add(SIGTERM, QuitOnSignal, nullptr);
    g_signalSources[1] = g_unix_signal_add(SIGINT, QuitOnSignal, nullptr);
}

void CLanyxStartup::WaitForMessageBoxes() {
    if (!m_windows) return;
    while (m_windows->OpenMessageBoxes() > 0) MainLoop::Iterate(true);
}
