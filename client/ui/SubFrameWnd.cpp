/*
 * Runs a secondary frame's life: it makes the window and either a full client view or a capture
 * view, places that view's widget in the body, turns close, minimise, maximise and restore
 * requests into window actions, and tells its owner when the window is destroyed. m_destroying is
 * shared by the destructor, the failure paths of both create calls and OnDestroy. Once it is set,
 * OnDestroy neither notifies the owner nor quits.
 */
#include "client/ui/SubFrameWnd.h"

CSubFrameWnd::CSubFrameWnd(ISubFrameOwner& owner, WindowSystem& windows) : CSkinFrame(windows), m_owner(owner) {}

CSubFrameWnd::~CSubFrameWnd() {
    // Deleted by its owner after its window went; a live window goes quietly.
    m_destroying = true;
    // Clearing the quit flag and setting m_destroying first keeps OnDestroy from telling the owner
    // or ending the program.
    if (m_window && !m_window->IsDestroyed()) {
        m_bClosingQuits = false;
        m_window->Destroy();
    }
    ReleaseView();
}

void CSubFrameWnd::MakeFrame(const WindowRect& rect, bool maximiseButtons) {
    WindowOptions options;
    options.rect = rect;
    options.owner = m_ownerWindow;
    options.fixedSize = m_fixedSize;
    tagSkinFrameOptions caption;
    caption.bMaximiseButtons = maximiseButtons;
    MakeWindow(options, caption);
}

void CSubFrameWnd::Place(void* widget, const WindowRect& rect) {
    m_window->SetContent(widget);
    // Lays out caption and body at once with the requested size rather than waiting for the
    // window's own size event.
    OnSize(*m_window, m_window->State(), rect.Width(), rect.Height());
}

bool CSubFrameWnd::Create(ILanyxViewApp& app, const WebViewFactory& views, const WindowRect& rect) {
    MakeFrame(rect, false);
    m_container = std::make_unique<CWindowViewContainer>(*m_window, FrameKind::Secondary);
    m_view = CLanyxView::Create(app, views);
    // A secondary frame's view never runs the main-host setup: it is never the script target.
    m_view->SetHostSetup(false);
    // On failure the view is released and the window destroyed with m_destroying set, so the owner
    // is not told.
    if (!m_view->OnCreate(*m_container)) {
        ReleaseView();
        m_destroying = true;
        m_window->Destroy();
        return false;
    }
    // Quitting on close is switched on only once the view exists; SetClosingQuits can change it
    // later.
    m_bClosingQuits = true;
    Place(m_view->WebView()->NativeWidget(), rect);
    return true;
}

bool CSubFrameWnd::CreateCapture(const CSubHtmlView::Factory& views, CSubHtmlView::Opener opener,
                                 const WindowRect& rect) {
    // A window a page opened can be maximised.
    MakeFrame(rect, true);
    Window* window = m_window.get();
    // The close callback holds the raw window pointer and posts kClose, which OnMessage turns into
    // DestroyWindow.
    m_capture = CSubHtmlView::Create(views, std::move(opener),
                                     [window] { window->PostMessage(WindowMessage::kClose); });
    if (!m_capture) {
        m_destroying = true;
        m_window->Destroy();
        return false;
    }
    Place(m_capture->Web().NativeWidget(), rect);
    return true;
}

IWebView* CSubFrameWnd::Web() {
    // A full view wins over a capture view; with neither, the result is null.
    if (m_view) return m_view->WebView();
    return m_capture ? &m_capture->Web() : nullptr;
}

void CSubFrameWnd::DestroyWindow() {
    // Guarded so a second call, or one after the window went, does nothing.
    if (m_window && !m_window->IsDestroyed()) m_window->Destroy();
}

void CSubFrameWnd::Navigate(const std::u16string& url, const std::string& postData) {
    if (IWebView* web = Web()) web->Navigate(url, postData);
}

void CSubFrameWnd::MoveWindow(int x, int y, int width, int height) {
    if (!m_window->IsDestroyed()) m_window->Move(WindowRect::FromSize(x, y, width, height));
}

void CSubFrameWnd::CenterWindow() {
    if (!m_window->IsDestroyed()) m_window->Center();
}

void CSubFrameWnd::ShowWindow(bool show) {
    if (!m_window->IsDestroyed()) m_window->Show(show ? ShowCommand::Show : ShowCommand::Hide);
}

bool CSubFrameWnd::OnMessage(Window& w, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    result = 0;
    if (msg == WindowMessage::kClose) {
        DestroyWindow();
        return true;
    }
    if (msg != WindowMessage::kSysCommand) return false;
    // The low four bits of a system command are masked off, as the Win32 convention leaves them to
    // the system.
    switch (wParam & 0xFFF0) {
        case SysCommand::kClose:
            DestroyWindow();
            return true;
        case SysCommand::kMinimize:
            w.Show(ShowCommand::Minimize);
            return true;
        case SysCommand::kMaximize:
            w.Show(ShowCommand::Maximize);
            return true;
        case SysCommand::kRestore:
            w.Show(ShowCommand::Normal);
            return true;
        // Any other system command is left unhandled.
        default:
            return false;
    }
}

void CSubFrameWnd::OnCloseRequest(Window&) { DestroyWindow(); }

void CSubFrameWnd::OnSize(Window& w, ShowState state, int width, int height) { LayOut(w, state, width, height); }

bool CSubFrameWnd::OnKey(Window&, const KeyEvent& key) { return m_owner.PreTranslateKey(key); }

void CSubFrameWnd::OnDestroy(Window&) {
    // Set by the destructor and the failed creates so those paths stay silent; otherwise it lets
    // the notification happen once only.
    if (m_destroying) return;
    m_destroying = true;
    ReleaseView();
    // The flag is read before the owner hears, so the quit follows the value the frame had when
    // its window went.
    const bool quits = m_bClosingQuits;
    m_owner.OnSubFrameDestroyed(*this);
    if (quits) m_owner.QuitFromSubFrame();
}
