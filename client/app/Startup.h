#pragma once
// The program's start as named phases, in their order; each says what must already hold. A
// phase that fails has told the user (a message box, or stderr without a display), and the
// program ends with the code Run returns. What the phases made goes in the reverse order.
#include <memory>
#include <string>

class CAboutBox;
class CBazaroCloseNotifyMsgDlg;
class CLanyxApp;
class CNotifyMsgPopup;
class CrashReporter;
class CSingleInstance;
class Profile;
class WebEnvironment;
class WindowSystem;
struct LanyxAppServices;
namespace Shell {
class SoundPlayer;
}

class CLanyxStartup {
public:
    CLanyxStartup();
    ~CLanyxStartup();
    CLanyxStartup(const CLanyxStartup&) = delete;
    CLanyxStartup& operator=(const CLanyxStartup&) = delete;

    /// Runs the phases and then the main loop until the program ends; the exit code.
    int Run();

private:
    /// Comes first, before the display is opened: keeps the token the desktop started us with.
    void KeepActivationToken();
    /// Before any library has started a thread of its own.
    void InstallCrashReporting();
    /// Needs crash reporting. False when another lanyx runs on this desktop: it was asked to
    /// come to the front (with our activation token), and this one leaves before building
    /// anything.
    bool ClaimDesktop();
    /// False when there is no display.
    bool OpenDisplay();
    /// Needs the display: a broken settings file is reported in a message box.
    void ReadSettings();
    /// Needs the settings (which hosts get window.external).
    bool StartWebEnvironment();
    /// Needs the web environment: the application, its notice popup and its close prompt.
    bool BuildApplication();
    LanyxAppServices MakeServices();
    /// Needs the application: SIGTERM and SIGINT sign the agent out before the loop ends.
    void HandleSignals();
    /// Lets the user read the message boxes a failed start showed before the program ends.
    void WaitForMessageBoxes();
    void OnDocumentLoaded(const char* uri);

    std::unique_ptr<CrashReporter> m_crashReporter;
    std::unique_ptr<CSingleInstance> m_instance;
    std::unique_ptr<WindowSystem> m_windows;
    std::unique_ptr<WebEnvironment> m_web;
    std::unique_ptr<Profile> m_profile;
    std::unique_ptr<Shell::SoundPlayer> m_sounds;
    std::unique_ptr<CLanyxApp> m_app;
    std::unique_ptr<CNotifyMsgPopup> m_popup;
    std::unique_ptr<CBazaroCloseNotifyMsgDlg> m_prompt;
    std::unique_ptr<CAboutBox> m_about;
    std::string m_activationToken;
    bool m_crashRechecked = false;
};
