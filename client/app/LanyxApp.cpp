/*
 * Builds and tears down the whole client: InitInstance opens the UDP socket, data sender and CS
 * centre, then the session logic, push receiver, main frame, tray, login window and API module,
 * each later step using what the earlier ones made. The destructor undoes them in reverse,
 * unhooking each peer before dropping it. Frame objects are owned in m_frames while their windows
 * live and moved to m_closed when a window is destroyed, to be freed by a task posted to the main
 * loop. Deferred callbacks hold a weak_ptr to m_alive and do nothing once the application is gone.
 * The exit path runs through the page-call port, may wait on the close prompt, then logs out and
 * starts the main frame's exit timer.
 */
#include "client/app/LanyxApp.h"

#include "client/session/LanyxConfig.h"
#include "client/session/LanyxHosts.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRData.h"
#include "common/ZRLog.h"
#include "client/protocol/CsCenter.h"
#include "client/protocol/UDPDataSender.h"
#include "platform/registry/Profile.h"

#include <algorithm>
#include <cerrno>

namespace {

// Fixed size of the login window created by ShowLoginFrame.
constexpr int kLoginWidth = 254;
constexpr int kLoginHeight = 561;
// Size of every secondary frame, both from CreateSubFrame and from CaptureNewWindow.
constexpr int kSubFrameWidth = 986;
constexpr int kSubFrameHeight = 675;

// Lets UTF-16 strings be passed to the printf-style log through %s.
std::string Utf8(const std::u16string& s) { return TextConv::ToUtf8(s); }

}  // namespace

// The page-call port reports through this object's message box and tells it when its target is
// cleared. The agent settings get their profile section from a callback rather than a fixed value,
// because the session logic does not exist until InitInstance.
CLanyxApp::CLanyxApp(LanyxAppServices services)
    : m_services(std::move(services)),
      m_pHtmlView([this](const std::u16string& text) { MessageBox(text); }, [this] { OnScriptTargetCleared(); }),
      m_agent(*m_services.profile, [this] {
          // Before InitInstance, and whenever there is no session logic, the section is computed
          // for uin 0 and ext 0.
          return CAgentSettings::SectionFor(m_statLogic ? m_statLogic->GetKFUin() : 0,
                                            m_statLogic ? m_statLogic->GetKFExt() : 0);
      }) {
    m_apiHost = MakeComObject<CApiHostView>(*m_services.windows, m_pHtmlView,
                                            [this]() -> Window* { return m_mainFrame ? &m_mainFrame->Wnd() : nullptr; });
}

CLanyxApp::~CLanyxApp() {
    *m_alive = false;
    // Makes OnMainFrameClosed return early while frames are destroyed below, and makes a late
    // close-prompt answer do nothing.
    m_quitting = true;
    // The reverse of the start: API module, report queue, script target, frames, session,
    // dispatcher, sender, socket.
    if (m_pIMAPIMgr) m_pIMAPIMgr->SetHost(nullptr);
    m_pIMAPIMgr.reset();
    m_apiHost->Detach();
    m_arrCgiInfo.clear();
    m_pLoginWnd = nullptr;
    // Stops any frame from taking its quit path while it is being destroyed here.
    for (auto& f : m_frames) f->SetClosingQuits(false);
    m_frames.clear();
    m_closed.clear();
    m_arrSubFrames.clear();
    m_mainFrame.reset();
    m_tray.reset();
    m_pHtmlView.Set(nullptr);
    m_pushReceiver.SetHost(nullptr);
    m_statLogic.reset();
    // Each link is cut from the user side first (centre from sender, sender from socket, socket
    // from its sink) before the socket closes, so nothing is left pointing at a freed peer.
    if (m_pCsCenter) m_pCsCenter->SetDataSender(nullptr);
    m_pCsCenter = nullptr;
    if (m_pDataSender) m_pDataSender->SetUDP(nullptr, FALSE);
    m_pDataSender = nullptr;
    if (m_pUDP) {
        m_pUDP->RegisterSink(nullptr);
        m_pUDP->Close();
    }
    m_pUDP = nullptr;
}

void CLanyxApp::MessageBox(const std::u16string& text) {
    m_services.windows->MessageBox(nullptr, text, u"Lanyx", kMbOk | kMbIconWarning);
}

// The order matters: the network must exist before the session logic, the main frame before the
// tray, and views before the API module so that a script target may already be registered.
bool CLanyxApp::InitInstance() {
    // The standard profile settings (no recent-file list): the first read of the user's
    // registry, where a damaged file is set aside and the defaults apply.
    m_services.profile->GetInt(u"Settings", u"PreviewPages", 0);

    if (!OpenNetwork()) {
        MessageBox(u"无法创建网络连接");
        return false;
    }

    // The session logic is handed the centre and sender that OpenNetwork has just made.
    m_statLogic = std::make_unique<CLanyxStatLogic>();
    m_statLogic->SetHost(this);
    m_statLogic->SetCsCenter(m_pCsCenter.Get());
    m_statLogic->SetDataSender(m_pDataSender.Get());
    m_statLogic->DownloadServerList();
    m_pushReceiver.SetHost(this);
    m_pushReceiver.SetSession(m_statLogic.get());
    // A partial registration is only logged; start-up goes on.
    if (!m_pushReceiver.Initialise(m_pCsCenter.Get()))
        ZRLOG(1, "CLanyxApp", "%s", "the push receiver could not register every push");

    const std::u16string title = GetConfigString(u"string", u"defaulttitle");
    m_mainFrame = std::make_unique<CMainFrame>(*this, *m_services.windows);
    // A main frame that cannot be created ends start-up, and the half-built frame is dropped.
    if (!m_mainFrame->Create(*this, m_services.createView)) {
        m_mainFrame.reset();
        return false;
    }
    // The tray is optional. The frame only borrows the pointer, which the destructor resets after
    // the frame.
    if (m_services.createTray) {
        m_tray = m_services.createTray(*this);
        m_mainFrame->SetTray(m_tray.get());
    }
    m_mainFrame->Wnd().SetText(title);
    m_mainFrame->Wnd().Center();

    // Without a login window the program still runs.
    if (!ShowLoginFrame(GetConfigString(u"url", u"login")))
        ZRLOG(1, "CLanyxApp", "%s", "no login window; running with the main frame only");

    LinkApiModule();
    return true;
}

// Returns false and leaves m_pUDP null when the socket cannot be created or cannot bind in ports
// 4000 to 6000; Open returning zero or less counts as failure.
bool CLanyxApp::OpenNetwork() {
    Util::Network::InitNetwork();
    if (FAILED(Util::Network::CreateUDP(1, m_pUDP.Put())) || !m_pUDP) {
        m_pUDP = nullptr;
        return false;
    }
    auto range = Util::Data::NewData();
    range->SetWord(u"wPortFrom", 4000);
    range->SetWord(u"wPortTo", 6000);
    if (m_pUDP->Open(range.Get()) <= 0) {
        m_pUDP = nullptr;
        return false;
    }
    auto sender = MakeComObject<CUDPDataSender>();
    m_pDataSender = ComPtr<IUDPDataSender>(sender.Get());
    m_pDataSender->SetUDP(m_pUDP.Get(), TRUE);
    auto center = MakeComObject<CCsCenter>();
    m_pCsCenter = ComPtr<ICsCenter>(center.Get());
    m_pCsCenter->SetDataSender(m_pDataSender.Get());
    return true;
}

void CLanyxApp::LinkApiModule() {
    const std::string path = m_services.programDir + "/LanyxAPI.so";
    ZRLOG(3, "CLanyxApp", "路径: %s", path.c_str());
    std::unique_ptr<IApiModule> api = m_services.loadApiModule ? m_services.loadApiModule(path) : nullptr;
    if (!api) {
        ZRLOG(3, "CLanyxApp", "%s", "获取不到IMAPI!");
        return;
    }
    // Cleared so that the failure log shows only an errno that SetHost itself set.
    errno = 0;
    // The module gets a host only when a page is registered to receive calls; otherwise it gets
    // null.
    ILanyxHTMLView* host = ScriptTarget() ? m_apiHost.Get() : nullptr;
    if (FAILED(api->SetHost(host)))
        ZRLOG(3, "CLanyxApp", "初始化 CRMAPI 错误: %d", errno);
    else
        ZRLOG(3, "CLanyxApp", "%s", "初始化 CRMAPI 成功!");
    // Web presence is switched on even when SetHost failed.
    if (SUCCEEDED(api->EnableVBZ(TRUE)))
        ZRLOG(3, "CLanyxApp", "%s", "启动 vbz 成功!");
    else
        ZRLOG(3, "CLanyxApp", "%s", "启动 vbz 失败!");
    // The module is kept whatever the two calls returned; later calls go to it through ApiLogin
    // and ApiEnableVBZ.
    m_pIMAPIMgr = std::move(api);
}

// Returns true when the key is consumed. For example, Alt+Ctrl+S is swallowed with no event, while
// Alt+Ctrl+N is not one of the three letters, so it returns false.
bool CLanyxApp::PreTranslateKey(const KeyEvent& key) {
    if (!(key.modifiers & kModAlt)) return false;
    // Alt+N: the popup never takes the keyboard by itself; this is the way to it without a
    // mouse. With no popup shown the key is the page's.
    if (key.key == 'N' && !(key.modifiers & kModCtrl))
        return m_services.focusNotice && m_services.focusNotice();
    if (key.key != 'S' && key.key != 'C' && key.key != 'A') return false;
    if (key.modifiers & kModCtrl) return true;
    // Letters typed just before may still wait in the browser while the page is busy, and a
    // page call from here would overtake them (a reply sent without its last word): the page
    // takes the key in its turn and hands it back (OnHotkey).
    if (key.toContent) return false;
    SendHotkey(static_cast<char>(key.key));
    return true;
}

// Called from the page's own key handling, so the page call is queued instead of being made inside
// it.
void CLanyxApp::OnHotkey(char letter) {
    // The page's key is still being handled: the call follows at the top level.
    PageCalls::Queue([this, letter] { SendHotkey(letter); });
}

void CLanyxApp::SendHotkey(char letter) {
    // S, C and A map to events 1, 2 and 3; any other letter gives 0 and sends nothing.
    const ULONG event = letter == 'S' ? 1 : letter == 'C' ? 2 : letter == 'A' ? 3 : 0;
    if (!event) return;
    CVariant arg(event);
    CallPage(u"es_OnClientHotkeyEvt", AsVariants(arg), nullptr);
}

int CLanyxApp::CallPage(const std::u16string& name, std::span<const VARIANT> args, VARIANT* result) {
    return m_pHtmlView.CallPage(name, args, result);
}

// Once the page target is gone, the module is detached and released. It is not loaded again, so
// every later API call is skipped.
void CLanyxApp::OnScriptTargetCleared() {
    if (m_pIMAPIMgr) {
        m_pIMAPIMgr->SetHost(nullptr);
        m_pIMAPIMgr.reset();
    }
}

// Moves the login page to step 2.2, clears the page's logout check, then navigates the registered
// view. Bit 0x20 of the flags picks the homeclosechat address over home.
BOOL CLanyxApp::OpenHomePage(ULONGLONG flags, const std::u16string& host) {
    if (m_pLoginWnd && m_pLoginWnd->View()) {
        CVariant step(u"2.2");
        m_pLoginWnd->View()->CallJavaScript(u"es_showLoginStep", AsVariants(step), nullptr);
    }
    CVariant no(false);
    CallPage(u"es_setCheckLogout", AsVariants(no), nullptr);
    std::u16string url = GetConfigString(u"url", (static_cast<DWORD>(flags) & 0x20) ? u"homeclosechat" : u"home");
    if (url.rfind(u"http://", 0) != 0) url = u"http://" + host + u"/" + url;
    CLanyxView* target = m_pHtmlView.Get();
    // With no registered view it returns 0 even though the page calls above were attempted.
    if (!target) return 0;
    return target->Navigate(url.c_str()) == S_OK ? 1 : 0;
}

int CLanyxApp::ShowLoginStep(const std::u16string& step) {
    if (!m_pLoginWnd || !m_pLoginWnd->View()) return 0;
    CVariant arg(step);
    // Only a CallJavaScript result of exactly 1 counts as success.
    return m_pLoginWnd->View()->CallJavaScript(u"es_showLoginStep", AsVariants(arg), nullptr) == 1 ? 1 : 0;
}

void CLanyxApp::DestroyLoginWindow() {
    // The pointer is cleared before the window goes, so OnSubFrameClosed, if reached during
    // DestroyWindow, does not treat the frame as the login window and does not switch web presence
    // back on.
    CSubFrameWnd* login = std::exchange(m_pLoginWnd, nullptr);
    if (!login) return;
    // Destroying the login window here must not take the quit path that closing it by hand takes.
    login->SetClosingQuits(false);
    login->DestroyWindow();
}

// Web presence comes back on only when a login window was actually taken down.
void CLanyxApp::ShowMainWindow() {
    if (m_pLoginWnd) {
        DestroyLoginWindow();
        if (m_pIMAPIMgr) m_pIMAPIMgr->EnableVBZ(TRUE);
    }
    if (m_mainFrame) {
        m_mainFrame->Wnd().Show(ShowCommand::Normal);
        m_mainFrame->Wnd().Invalidate();
    }
}

// Hides the main frame and blanks its page before showing the login form.
BOOL CLanyxApp::OpenLoginWindow(const std::u16string& url) {
    if (m_mainFrame) m_mainFrame->Wnd().Show(ShowCommand::Hide);
    if (CLanyxView* target = m_pHtmlView.Get()) target->Navigate(u"about:blank");
    return ShowLoginFrame(url);
}

BOOL CLanyxApp::ShowLoginFrame(const std::u16string& url) {
    // Web presence stays off for as long as a login window exists.
    if (!m_pLoginWnd) {
        auto frame = std::make_unique<CSubFrameWnd>(*this, *m_services.windows);
        if (m_pIMAPIMgr) m_pIMAPIMgr->EnableVBZ(FALSE);
        // A form of its own size: a tiling compositor floats it rather than stretch it.
        frame->SetFixedSize(true);
        if (!frame->Create(*this, m_services.createView, WindowRect::FromSize(0, 0, kLoginWidth, kLoginHeight))) {
            m_pLoginWnd = nullptr;
            if (m_pIMAPIMgr) m_pIMAPIMgr->EnableVBZ(FALSE);
            return FALSE;
        }
        // The login frame is owned by m_frames but not listed in m_arrSubFrames, so
        // OnSubFrameClosed returns 0 for it.
        m_pLoginWnd = frame.get();
        m_frames.push_back(std::move(frame));
    }
    // An existing login window is reused: it is centred, titled and navigated again.
    Window& w = m_pLoginWnd->Wnd();
    w.Center();
    w.SetText(GetConfigString(u"string", u"defaulttitle"));
    m_pLoginWnd->Navigate(url, {});
    w.Show(ShowCommand::Show);
    return TRUE;
}

const Window* CLanyxApp::SubFrameOwner() const {
    return m_mainFrame && !m_mainFrame->Wnd().IsDestroyed() ? &m_mainFrame->Wnd() : nullptr;
}

// Back frames are created as normal frames and every other kind as a capture frame. On failure the
// unique_ptr frees the object and nothing is listed.
CSubFrameWnd* CLanyxApp::CreateSubFrame(SubFrameKind kind) {
    auto frame = std::make_unique<CSubFrameWnd>(*this, *m_services.windows);
    frame->SetOwnerWindow(SubFrameOwner());
    const WindowRect rect = WindowRect::FromSize(0, 0, kSubFrameWidth, kSubFrameHeight);
    const bool made = kind == SubFrameKind::Back
                          ? frame->Create(*this, m_services.createView, rect)
                          : frame->CreateCapture(m_services.createView, m_services.openCaptured, rect);
    if (!made) return nullptr;
    CSubFrameWnd* raw = frame.get();
    m_frames.push_back(std::move(frame));
    m_arrSubFrames.push_back(raw);
    return raw;
}

IWebView* CLanyxApp::CaptureNewWindow(IWebView& opener, const NewWindowRequest&) {
    auto frame = std::make_unique<CSubFrameWnd>(*this, *m_services.windows);
    frame->SetOwnerWindow(SubFrameOwner());
    // The requested page loads into a browser related to its opener, never shown: its first
    // navigation goes to the default browser and the frame closes.
    const bool made = frame->CreateCapture([&opener](IWebViewHost& host) { return opener.CreateRelated(host); },
                                           m_services.openCaptured,
                                           WindowRect::FromSize(0, 0, kSubFrameWidth, kSubFrameHeight));
    if (!made) return nullptr;
    frame->Wnd().SetText(u"Loading...");
    frame->Wnd().Center();
    CSubFrameWnd* raw = frame.get();
    m_frames.push_back(std::move(frame));
    m_arrSubFrames.push_back(raw);
    return raw->Web();
}

// Slots are set to null rather than erased, so the positions of the other frames in SubFrames() do
// not change. Returns 0 for null or unlisted frames, the login frame included, although the login
// bookkeeping above still runs for it.
int CLanyxApp::OnSubFrameClosed(CSubFrameWnd* frame) {
    if (frame && frame == m_pLoginWnd) {
        m_pLoginWnd = nullptr;
        if (m_pIMAPIMgr) m_pIMAPIMgr->EnableVBZ(TRUE);
    }
    auto it = std::find(m_arrSubFrames.begin(), m_arrSubFrames.end(), frame);
    if (it == m_arrSubFrames.end() || !frame) return 0;
    *it = nullptr;
    return 1;
}

void CLanyxApp::OnSubFrameDestroyed(CSubFrameWnd& frame) {
    OnSubFrameClosed(&frame);
    ReleaseFrameLater(frame);
}

// Ownership moves to m_closed and the window's destroy handler finishes with the object still
// alive. The posted task clears all of m_closed, so when several frames close before the loop
// runs, the first task frees them all and the others find the list empty.
void CLanyxApp::ReleaseFrameLater(CSubFrameWnd& frame) {
    // The frame is still on the call stack (its window's destroy event): free it on the loop.
    auto it = std::find_if(m_frames.begin(), m_frames.end(), [&](const auto& f) { return f.get() == &frame; });
    if (it == m_frames.end()) return;
    m_closed.push_back(std::move(*it));
    m_frames.erase(it);
    std::weak_ptr<bool> alive = m_alive;
    // The weak guard keeps a task that runs after the application is destroyed from touching freed
    // members.
    MainLoop::Post([this, alive] {
        if (!alive.expired()) m_closed.clear();
    });
}

void CLanyxApp::QuitFromSubFrame() {
    // Closing the login window ends the program, through the main frame when there is one.
    if (m_mainFrame && !m_mainFrame->Wnd().IsDestroyed())
        m_mainFrame->Wnd().PostMessage(WindowMessage::kClose);
    else
        OnMainFrameClosed();
}

Window* CLanyxApp::LoginWindow() {
    return m_pLoginWnd && !m_pLoginWnd->Wnd().IsDestroyed() ? &m_pLoginWnd->Wnd() : nullptr;
}

void CLanyxApp::ShowNotifyMsg(const std::u16string& title, const std::u16string& content, const std::u16string& url) {
    if (m_services.showNotice) {
        m_services.showNotice(title, content, url);
        return;
    }
    // Without a popup, only the title and address are logged; the content is dropped.
    ZRLOG(2, "CLanyxApp", "trade tip: %s %s", Utf8(title).c_str(), Utf8(url).c_str());
}

void CLanyxApp::PlaySound(PushSound sound) {
    if (m_services.playSound) m_services.playSound(static_cast<UINT>(sound));
}

void CLanyxApp::AppendCgiInfo(int code, int value, const std::u16string& note, const std::u16string& message) {
    m_arrCgiInfo.push_back({code, value, note, message});
}

void CLanyxApp::OnTrayActivate() {
    if (m_mainFrame && !m_mainFrame->Wnd().IsDestroyed()) m_mainFrame->RestoreAndActivate();
}

// Reaches quit at most once, whether through repeated closes or a close during destruction.
void CLanyxApp::OnMainFrameClosed() {
    if (m_quitting) return;
    m_quitting = true;
    if (m_services.quit) m_services.quit();
}

void CLanyxApp::SetTrayState(TrayState state) {
    if (!m_mainFrame) return;
    // Without session logic the tray is given uin 0 and ext 0.
    m_mainFrame->SetTrayState(state == TrayState::SignedIn, m_statLogic ? m_statLogic->GetKFUin() : 0,
                              m_statLogic ? m_statLogic->GetKFExt() : 0);
}

void CLanyxApp::ApiLogin(const std::u16string& uinText, DWORD uin) {
    if (m_pIMAPIMgr) m_pIMAPIMgr->Login(uinText, uin);
}

void CLanyxApp::ApiEnableVBZ(BOOL enable) {
    if (m_pIMAPIMgr) m_pIMAPIMgr->EnableVBZ(enable);
}

void CLanyxApp::LoadAgentSettings(DWORD bossId, DWORD workerId) { m_agent.LoadForAgent(bossId, workerId); }

void CLanyxApp::OnCommand(UINT id) {
    switch (id) {
        case kCmdOpenMainWindow:
            // Sent rather than posted, so the frame is restored before the command returns. With
            // no live main frame, the login window is raised if there is one.
            if (m_mainFrame && !m_mainFrame->Wnd().IsDestroyed())
                m_mainFrame->Wnd().SendMessage(WindowMessage::kRestoreActivate, 0, 0);
            else if (Window* login = LoginWindow())
                CMainFrame::BringToFront(*login);
            return;
        case kCmdToggleTips:
            m_agent.ToggleShowTips();
            return;
        case kCmdHelp:
            if (m_services.openInBrowser) m_services.openInBrowser(LanyxHosts::WebUrl("/freasher_bazaro.htm"));
            return;
        case kCmdAbout:
            if (m_services.showAbout) m_services.showAbout();
            return;
        case kCmdExit:
            OnAppExit();
            return;
        // Unknown ids are ignored.
        default:
            return;
    }
}

void CLanyxApp::OnAppExit() {
    std::weak_ptr<bool> alive = m_alive;
    // The guard drops the exit steps if the application is gone by the time the port runs them.
    PageCalls::Run([this, alive] {
        if (!alive.expired()) ExitSteps();
    });
}

void CLanyxApp::ExitSteps() {
    // The re-entry guard and the conversation count apply only when the CloseTips setting is 1.
    // With any other value the exit goes straight to FinishExit and sets no flag.
    const bool closeTips = m_agent.CloseTips() == 1;
    if (closeTips) {
        if (m_bExiting) return;
        m_bExiting = true;
    }
    if (m_pLoginWnd) {
        DestroyLoginWindow();
        if (m_pIMAPIMgr) m_pIMAPIMgr->EnableVBZ(FALSE);
    }
    long count = 0;
    if (closeTips) {
        CVariant result;
        // Only a VT_I4 result sets the count. A string result is logged and any other type leaves
        // the count at 0, which skips the prompt.
        if (CallPage(u"es_getActiveCaseNum", {}, &result)) {
            if (result.vt == VT_BSTR) {
                ZRLOG(2, "Lanyx ", "CallJavaScript es_getActiveCaseNum::vtResult.bstrVal= %s,lCurrentSession = %ld",
                      Utf8(result.bstrVal ? std::u16string(result.bstrVal) : std::u16string()).c_str(), 0L);
            } else if (result.vt == VT_I4) {
                count = result.lVal;
                ZRLOG(2, "Lanyx ", "CallJavaScript es_getActiveCaseNum::lCurrentSession = %ld", count);
            }
        }
    }
    // For example, CloseTips 1 with the page reporting 3 conversations asks the prompt with 3. On
    // Cancel the exit flag is reset, so a later exit can try again.
    if (m_mainFrame && !m_mainFrame->Wnd().IsDestroyed() && closeTips && count != 0 && m_services.closePrompt) {
        // The push road goes on while the agent decides; the exit resumes from the answer.
        std::weak_ptr<bool> alive = m_alive;
        m_services.closePrompt(count, [this, alive](int answer) {
            if (alive.expired() || m_quitting) return;
            if (answer == kIdCancel) {
                m_bExiting = false;
                return;
            }
            FinishExit();
        });
        return;
    }
    FinishExit();
}

void CLanyxApp::FinishExit() {
    // The main frame's exit timer fires after 1000 ms, while the logout carries the stored
    // close-all-or-reserve choice.
    if (m_mainFrame && !m_mainFrame->Wnd().IsDestroyed()) m_mainFrame->Wnd().SetTimer(CMainFrame::kExitTimer, 1000);
    m_statLogic->Logout(m_agent.CloseAllorReserve());
}

bool CLanyxApp::SignOutForExit() {
    m_bExiting = true;
    if (m_pLoginWnd) DestroyLoginWindow();
    if (m_pIMAPIMgr) m_pIMAPIMgr->EnableVBZ(FALSE);
    // A logout is sent only while online; the result tells the caller whether to wait for it.
    const bool online = m_statLogic->IsOnline();
    if (online) m_statLogic->Logout(m_agent.CloseAllorReserve());
    ZRLOG(2, "Lanyx", "signal exit, logout %s", online ? "sent" : "not needed");
    return online;
}

HWND CLanyxApp::MainWindow() const {
    if (!m_mainFrame || m_mainFrame->Wnd().IsDestroyed()) return nullptr;
    return CApiHostView::ToHwnd(&m_mainFrame->Wnd());
}

bool CLanyxApp::HasForegroundWindow() const { return m_services.windows->Foreground() != nullptr; }

bool CLanyxApp::StartTrayAttention() {
    // Tray attention starts only when the main frame has a tray and is hidden; otherwise false.
    if (!m_mainFrame || !m_mainFrame->Tray() || m_mainFrame->Wnd().IsVisible()) return false;
    return m_mainFrame->Tray()->StartAttention();
}

void CLanyxApp::StopTrayAnimation() {
    if (m_mainFrame && m_mainFrame->Tray()) m_mainFrame->Tray()->StopAnimation();
}

std::u16string CLanyxApp::Setting(std::u16string_view section, std::u16string_view key) const {
    return GetConfigString(section, key);
}

void CLanyxApp::ActivateFromOtherInstance(const std::string& activationToken) {
    ZRLOG_IF(2, 2, "Lanyx", "another lanyx asked for the front (%s)",
             activationToken.empty() ? "no token" : "with a token");
    if (m_mainFrame && !m_mainFrame->Wnd().IsDestroyed()) {
        // The token is stored before the message is posted, so the frame already has it when it
        // handles message 2024.
        m_mainFrame->SetPendingActivationToken(activationToken);
        m_mainFrame->Wnd().PostMessage(WindowMessage::kRestoreActivate, 0, 0);
    }
}
