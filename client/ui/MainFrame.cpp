/*
 * Runs the client's main window: Create builds the window and its page view, and the window's
 * events then drive hiding, restoring and closing. A close from the caption, the desktop or a
 * system command hides the window to the tray and shows a three-second balloon. When no panel
 * shows the icon, the window is minimised instead. Every path that brings the window back resets
 * the page's message-queue counter once, which m_restoreCounted and m_lastState coordinate. The
 * tray is optional and each use checks m_tray, while Close destroys the window once and tells the
 * owner that the program ends.
 */
#include "client/ui/MainFrame.h"

#include "client/session/LanyxConfig.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <utility>

namespace {

constexpr char16_t kMinimisedText[] = u"Lanyx 已最小化到任务栏，可从任务栏还原窗口。";

/// The tray tip's "%u(%u)" filled with the two ids. The format comes from the settings file,
/// so only "%u" and "%%" are taken as directives; anything else is shown as written.
std::u16string FormatIds(const std::u16string& format, DWORD first, DWORD second) {
    std::u16string out;
    const DWORD values[2] = {first, second};
    int used = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A lone '%' at the end fails the i + 1 check and is copied as written.
        if (format[i] == u'%' && i + 1 < format.size()) {
            // Only the first two "%u" are filled. For example, "%u(%u) %u" with 7 and 9 gives
            // "7(9) %u", because the third falls through and is copied character by character.
            if (format[i + 1] == u'u' && used < 2) {
                out += TextConv::FromUtf8(std::to_string(values[used++]));
                ++i;
                continue;
            }
            if (format[i + 1] == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

}  // namespace

CMainFrame::CMainFrame(IMainFrameOwner& owner, WindowSystem& windows) : CSkinFrame(windows), m_owner(owner) {}

CMainFrame::~CMainFrame() {
    // The window is destroyed before the view is released. OnDestroy also releases the view.
    if (m_window) m_window->Destroy();
    ReleaseView();
}

bool CMainFrame::Create(ILanyxViewApp& app, const WebViewFactory& views) {
    WindowOptions options;
    options.rect = WindowRect::FromSize(0, 0, 254, 561);
    options.text = u"Lanyx";
    tagSkinFrameOptions caption;
    caption.strCloseTip = "隐藏到任务栏通知区域";
    MakeWindow(options, caption);
    // The container passes the view's dimming requests on to the caption.
    m_container = std::make_unique<CWindowViewContainer>(*m_window, FrameKind::Main,
                                                         [this](bool dimmed) { m_caption->SetDimmed(dimmed); });
    m_view = CLanyxView::Create(app, views);
    // If the view cannot attach to the container, the view is released and the window destroyed
    // before Create returns false.
    if (!m_view->OnCreate(*m_container)) {
        ReleaseView();
        m_window->Destroy();
        return false;
    }
    m_window->SetContent(m_view->WebView()->NativeWidget());
    // Lays out once at the requested 254 x 561 before the view's initial update runs.
    OnSize(*m_window, m_window->State(), options.rect.Width(), options.rect.Height());
    m_view->OnInitialUpdate();
    return true;
}

void CMainFrame::SetTray(IFrameTray* tray) {
    m_tray = tray;
    // A null tray is accepted, and the frame then makes no tray calls.
    if (!m_tray) return;
    m_tray->SetIcon(IFrameTray::Icon::SignedOut);
    m_tray->SetTip(GetConfigString(u"string", u"tray_nologin"));
}

void CMainFrame::SetTrayState(bool signedIn, DWORD bossId, DWORD workerId) {
    if (!m_tray) return;
    // Any running attention animation is stopped before the state's icon is set.
    m_tray->StopAnimation();
    m_tray->SetIcon(signedIn ? IFrameTray::Icon::SignedIn : IFrameTray::Icon::SignedOut);
    // Signed in, the tip is the settings' tray_login format with the two ids. For example,
    // "%u(%u)" with 12 and 34 gives "12(34)".
    m_tray->SetTip(signedIn ? FormatIds(GetConfigString(u"string", u"tray_login"), bossId, workerId)
                            : GetConfigString(u"string", u"tray_nologin"));
}

void CMainFrame::BringToFront(Window& window, const std::string& activationToken) {
    // A minimised window is restored to normal, and any other window is only shown.
    window.Show(window.State() == ShowState::Minimized ? ShowCommand::Normal : ShowCommand::Show);
    window.BringToForeground(activationToken);
    // Urgency is requested only when no token was given, the display cannot raise windows without
    // one, and the raise did not take effect.
    if (activationToken.empty() && !window.System().Capabilities().raiseWithoutToken && !window.IsForeground()) {
        // The compositor keeps the focus where it is; the taskbar can still point at us.
        ZRLOG(2, "Lanyx", "%s", "no activation token: asking for attention");
        window.SetUrgent(true);
    }
}

void CMainFrame::ResetMessageQueueCounter() {
    m_owner.CallPage(u"es_resetMessageQueueCounter", {}, nullptr);
    // Records whether this reset happened while minimised, so that the OnSize that follows the
    // restore skips a second reset.
    m_restoreCounted = m_window && m_window->State() == ShowState::Minimized;
}

void CMainFrame::RestoreAndActivate(const std::string& activationToken) {
    ResetMessageQueueCounter();
    if (m_tray) m_tray->StopAnimation();
    // While the login window exists, it is brought forward instead of the main frame.
    if (Window* login = m_owner.LoginWindow()) {
        BringToFront(*login, activationToken);
        return;
    }
    if (m_window && !m_window->IsDestroyed()) BringToFront(*m_window, activationToken);
}

bool CMainFrame::OnMessage(Window&, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    result = 0;
    switch (msg) {
        case WindowMessage::kRestoreActivate:
            // std::exchange hands over the pending token and leaves it empty, so a later message
            // without a new token brings the window up without one.
            RestoreAndActivate(std::exchange(m_pendingToken, {}));
            return true;
        case WindowMessage::kSysCommand:
            // The low four bits of a system command are masked off before it is matched.
            OnSysCommand(static_cast<UINT>(wParam & 0xFFF0));
            return true;
        case WindowMessage::kClose:
            Close();
            return true;
        default:
            return false;
    }
}

void CMainFrame::OnSysCommand(UINT command) {
    switch (command) {
        case SysCommand::kClose: {
            const std::u16string title = GetConfigString(u"string", u"closetip_title");
            if (!m_tray || !m_tray->HasHost()) {
                // Hidden with no icon on a panel, the window could only come back through a
                // second lanyx: it stays in the taskbar instead.
                m_window->Show(ShowCommand::Minimize);
                // With no tray at all, the notice about minimising goes only to the log.
                if (!m_tray) {
                    ZRLOG(2, "Lanyx", "%s", TextConv::ToUtf8(kMinimisedText).c_str());
                    return;
                }
                m_tray->ShowBalloon(title, kMinimisedText, 3);
                // OnTimer hides the balloon after three seconds.
                m_window->SetTimer(kBalloonTimer, 3000);
                return;
            }
            m_window->Show(ShowCommand::Hide);
            m_tray->ShowBalloon(title, GetConfigString(u"string", u"closetip_text"), 3);
            m_window->SetTimer(kBalloonTimer, 3000);
            return;
        }
        case SysCommand::kRestore:
            // The reset runs while the window is still minimised and sets m_restoreCounted, so the
            // OnSize that this restore causes does not reset the counter again.
            ResetMessageQueueCounter();
            m_window->Show(ShowCommand::Normal);
            return;
        case SysCommand::kMinimize:
            m_window->Show(ShowCommand::Minimize);
            return;
        case SysCommand::kMaximize:
            m_window->Show(ShowCommand::Maximize);
            return;
        default:
            return;
    }
}

void CMainFrame::OnTimer(Window& w, UINT id) {
    if (id == kBalloonTimer) {
        // The timer is killed on its first firing, so each SetTimer leads to exactly one hide.
        w.KillTimer(kBalloonTimer);
        if (m_tray) m_tray->HideBalloon(1);
    } else if (id == kExitTimer) {
        w.KillTimer(kExitTimer);
        // The exit timer closes the window by sending kClose, which OnMessage turns into Close.
        w.SendMessage(WindowMessage::kClose);
    }
}

void CMainFrame::OnCloseRequest(Window&) {
    // The desktop's close (window list, Alt+F4) hides to the tray like the close button.
    OnSysCommand(SysCommand::kClose);
}

void CMainFrame::OnSize(Window& w, ShowState state, int width, int height) {
    // A restore through the taskbar or the window manager is a restore too, counted once.
    const bool restored = m_lastState == ShowState::Minimized && state != ShowState::Minimized;
    m_lastState = state;
    // For example, a taskbar restore from minimised with m_restoreCounted false resets the counter
    // here. After RestoreAndActivate the flag is true, so it is only cleared.
    if (restored && !std::exchange(m_restoreCounted, false)) ResetMessageQueueCounter();
    LayOut(w, state, width, height);
}

void CMainFrame::OnActivate(Window& w, bool active) {
    // Only an activation that actually brings the window to the foreground clears urgency,
    // flashing, the caption look, the balloon and the animation.
    if (!active || !w.IsForeground()) return;
    w.SetUrgent(false);
    SetFlashing(false);
    if (m_container) m_container->ResetCaptionLook();
    if (!m_tray) return;
    if (m_tray->BalloonVisible()) m_tray->HideBalloon(0);
    m_tray->StopAnimation();
}

bool CMainFrame::OnKey(Window&, const KeyEvent& key) { return m_owner.PreTranslateKey(key); }

void CMainFrame::OnDestroy(Window&) { ReleaseView(); }

void CMainFrame::Close() {
    // A second close after the window is destroyed returns here, so the owner is told only once.
    if (!m_window || m_window->IsDestroyed()) return;
    m_window->Destroy();
    m_owner.OnMainFrameClosed();
}
