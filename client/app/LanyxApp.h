#pragma once
// The application object: starts everything in order, owns what lives for the whole run,
// switches between the login window and the main frame, calls the registered page, turns
// Alt+S/C/A into a page event, runs the tray's commands and the exit sequence.
#include "client/app/ApiHostView.h"
#include "client/app/IApiModule.h"
#include "client/ui/MainFrame.h"
#include "client/ui/SubFrameWnd.h"

#include "client/session/AgentSettings.h"
#include "client/session/ISessionHost.h"
#include "client/session/LanyxStatLogic.h"
#include "client/session/PushMsgReceiver.h"
#include "client/web/CgiReportUploader.h"
#include "client/web/PageCallPort.h"

#include "common/Network.h"
#include "client/protocol/ICsCenter.h"
#include "client/protocol/IUDPDataSender.h"
#include "platform/window/Window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Profile;

/// What the application is given to work with; the program passes the real desktop, tests a
/// headless one and fake views.
struct LanyxAppServices {
    WindowSystem* windows = nullptr;
    Profile* profile = nullptr;
    WebViewFactory createView;
    /// The program's folder, where the API module lives.
    std::string programDir;
    std::string programPath;
    /// Makes the main frame's tray; empty: none.
    FrameTrayFactory createTray;
    /// Loads the API module; empty: there is none.
    ApiModuleLoader loadApiModule;
    /// Asks the close prompt for `count` active conversations and returns at once; the answer
    /// (kIdOk to go on, kIdCancel to stay) goes to `answered`. Empty: the exit goes on.
    std::function<void(long count, std::function<void(int answer)> answered)> closePrompt;
    /// The About box; empty: none.
    std::function<void()> showAbout;
    /// Opens an address in a new window of the system browser.
    std::function<void(const std::string& url)> openInBrowser;
    /// Hands an address a capture window caught to the default browser.
    std::function<void(const std::u16string& url)> openCaptured;
    /// Plays one of the program's sounds; empty: silence.
    std::function<void(UINT soundId)> playSound;
    /// Shows a pushed notice in the notification popup; empty: the notice is logged.
    std::function<void(const std::u16string& title, const std::u16string& content, const std::u16string& url)>
        showNotice;
    /// Gives the keyboard to the notification popup; false (or empty) when none is shown.
    std::function<bool()> focusNotice;
    /// Ends the program's main loop.
    std::function<void()> quit;
};

/// The application: the session's host and its client views' application at once.
class CLanyxApp final : public ISessionHost,
                        public ILanyxViewApp,
                        public IMainFrameOwner,
                        public ISubFrameOwner,
                        public IFrameTrayOwner {
public:
    // Tray-menu and framework command ids.
    static constexpr UINT kCmdOpenMainWindow = TrayCommand::kOpenMainWindow;
    static constexpr UINT kCmdToggleTips = TrayCommand::kToggleTips;
    static constexpr UINT kCmdHelp = TrayCommand::kHelp;
    static constexpr UINT kCmdAbout = TrayCommand::kAbout;
    static constexpr UINT kCmdExit = TrayCommand::kExit;

    explicit CLanyxApp(LanyxAppServices services);
    ~CLanyxApp() override;
    CLanyxApp(const CLanyxApp&) = delete;
    CLanyxApp& operator=(const CLanyxApp&) = delete;

    /// Starts everything; false when the program must quit (a message box has said why).
    bool InitInstance();

    /// Alt+S, Alt+C and Alt+A become page events 1, 2 and 3; with Ctrl they are swallowed.
    /// While a page has the keyboard they go on to it and come back through OnHotkey.
    bool PreTranslateKey(const KeyEvent& key) override;
    void OnHotkey(char letter) override;

    /// The forwarding page call (arguments in the page's order), through the page-call port:
    /// 1 when the registered page was called, or the call queued; 0 otherwise (a message box
    /// when none is registered).
    int CallPage(const std::u16string& name, std::span<const VARIANT> args, VARIANT* result) override;
    /// The view whose page receives page calls; null drops it and cuts the API module loose.
    void SetScriptTarget(CLanyxView* target) override { m_pHtmlView.Set(target); }
    CLanyxView* ScriptTarget() const { return m_pHtmlView.Get(); }
    /// After the web login: the home page in the main frame. Non-zero when navigation started.
    BOOL OpenHomePage(ULONGLONG flags, const std::u16string& host) override;
    /// The login page's progress text; 1 when the page was called.
    int ShowLoginStep(const std::u16string& step);

    // ISessionHost
    void ShowMainWindow() override;
    void ShowLoginWindow(const std::u16string& url) override { OpenLoginWindow(url); }

    // ISessionHost: the desktop's effects (CallPage and ShowLoginWindow above)
    void ShowNotifyMsg(const std::u16string& title, const std::u16string& content, const std::u16string& url) override;
    void PlaySound(PushSound sound) override;
    void AppendCgiInfo(int code, int value, const std::u16string& note, const std::u16string& message) override;
    bool GetAlterAudio() override { return m_agent.AlterAudio() != 0; }
    bool GetShowTips() override { return m_agent.ShowTips() != 0; }
    void SetTrayState(TrayState state) override;
    void ApiLogin(const std::u16string& uinText, DWORD uin) override;
    void ApiEnableVBZ(BOOL enable) override;
    void LoadAgentSettings(DWORD bossId, DWORD workerId) override;

    /// TRUE when a login window is shown on `url` (the main frame hidden first).
    BOOL OpenLoginWindow(const std::u16string& url) override;
    /// A new secondary frame (986 x 675), listed; null on failure.
    CSubFrameWnd* CreateSubFrame(SubFrameKind kind) override;
    /// A hidden capture window for a page's new-window request: the browser view it loads the
    /// request into, or null for the browser's default behaviour.
    IWebView* CaptureNewWindow(IWebView& opener, const NewWindowRequest& request) override;

    // ILanyxViewApp: what the client views need besides the above.
    HWND MainWindow() const override;
    bool HasForegroundWindow() const override;
    bool StartTrayAttention() override;
    void StopTrayAnimation() override;
    std::u16string Setting(std::u16string_view section, std::u16string_view key) const override;
    IViewSession& Session() override { return *m_statLogic; }
    CWebSessionValues& WebSession() override { return m_webSession; }
    CCgiInfoQueue& CgiReports() override { return m_arrCgiInfo; }
    /// 1 when the frame was listed.
    int OnSubFrameClosed(CSubFrameWnd* frame);

    // Per-agent settings.
    void SetShowTips(DWORD v) { m_agent.SetShowTips(v); }
    void SetCloseTips(DWORD v) { m_agent.SetCloseTips(v); }
    void SetAlterAudio(DWORD v) { m_agent.SetAlterAudio(v); }
    void SetCloseAllorReserve(DWORD v) { m_agent.SetCloseAllorReserve(v); }
    const CAgentSettings& AgentSettings() const { return m_agent; }
    CAgentSettings& AgentSettings() override { return m_agent; }
    CAgentSettings& Agent() { return m_agent; }
    Profile& UserProfile() override { return *m_services.profile; }
    WindowSystem& Windows() { return *m_services.windows; }
    ILanyxViewApp& ViewApp() { return *this; }

    /// The tray menu's and the framework's commands.
    void OnCommand(UINT id);
    /// The tray's exit: asks the page for its open conversations and, when there are some,
    /// the close prompt, then signs out and closes. Runs through the page-call port.
    void OnAppExit();
    /// The exit of a supervisor's SIGTERM or a terminal's Ctrl-C: signs the agent out with the
    /// stored "CloseAllorReserve" and asks nothing (nobody may be there to answer). True when a
    /// logout went out; the caller ends the loop once it has had time to leave.
    bool SignOutForExit();
    bool Exiting() const { return m_bExiting; }
    /// Another `lanyx` asked for the front: message 2024 to the main frame, which uses the
    /// activation token the other one sent (empty: none).
    void ActivateFromOtherInstance(const std::string& activationToken = {});

    CMainFrame* MainFrame() { return m_mainFrame.get(); }
    CSubFrameWnd* LoginFrame() { return m_pLoginWnd; }
    const std::vector<CSubFrameWnd*>& SubFrames() const { return m_arrSubFrames; }
    CLanyxStatLogic& StatLogic() { return *m_statLogic; }
    CCgiInfoQueue& CgiQueue() { return m_arrCgiInfo; }
    CPushMsgReceiver& PushReceiver() { return m_pushReceiver; }
    IApiModule* ApiModule() { return m_pIMAPIMgr.get(); }

    // IFrameTrayOwner
    void OnTrayActivate() override;
    void OnTrayCommand(UINT id) override { OnCommand(id); }
    bool TrayShowsTips() const override { return m_agent.ShowTips() != 0; }

    // IMainFrameOwner, ISubFrameOwner
    Window* LoginWindow() override;

    void OnMainFrameClosed() override;
    void OnSubFrameDestroyed(CSubFrameWnd& frame) override;
    void QuitFromSubFrame() override;

private:
    bool OpenNetwork();
    void LinkApiModule();
    void OnScriptTargetCleared();
    /// Alt+S, Alt+C, Alt+A as page events 1, 2 and 3.
    void SendHotkey(char letter);
    /// Creates the login window when there is none, then centres, titles, navigates and shows it.
    BOOL ShowLoginFrame(const std::u16string& url);
    void DestroyLoginWindow();
    void ReleaseFrameLater(CSubFrameWnd& frame);
    /// The window secondary frames belong to: the main frame's while it exists.
    const Window* SubFrameOwner() const;
    void MessageBox(const std::u16string& text);
    void ExitSteps();
    void FinishExit();

    LanyxAppServices m_services;

    ComPtr<IZRUDP> m_pUDP;
    ComPtr<IUDPDataSender> m_pDataSender;
    ComPtr<ICsCenter> m_pCsCenter;
    std::unique_ptr<CLanyxStatLogic> m_statLogic;
    CPushMsgReceiver m_pushReceiver;
    std::vector<CSubFrameWnd*> m_arrSubFrames;  // a closed frame leaves a null slot
    CSubFrameWnd* m_pLoginWnd = nullptr;
    CPageCallPort m_pHtmlView;
    CAgentSettings m_agent;
    bool m_bExiting = false;
    CCgiInfoQueue m_arrCgiInfo;
    CWebSessionValues m_webSession;
    std::unique_ptr<IApiModule> m_pIMAPIMgr;
    ComPtr<CApiHostView> m_apiHost;  // what the API module holds of us

    std::unique_ptr<IFrameTray> m_tray;  // outlives the frame that borrows it
    std::unique_ptr<CMainFrame> m_mainFrame;
    std::vector<std::unique_ptr<CSubFrameWnd>> m_frames;  // every live frame object, login included
    std::vector<std::unique_ptr<CSubFrameWnd>> m_closed;  // frames whose window went, freed on the loop
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_quitting = false;
};
