#include "client/ui/SubFrameWnd.h"

CSubFrameWnd::CSubFrameWnd(ISubFrameOwner& owner, WindowSystem& windows) : m_owner(owner), m_windows(windows) {}

CSubFrameWnd::~CSubFrameWnd() {
    // Deleted by its owner after its window went; a live window goes quietly.
    m_destroying = true;
    if (m_window && !m_window->IsDestroyed()) {
        m_bClosingQuits = false;
        m_window->Destroy();
    }
    ReleaseView();
}

void CSubFrameWnd::ReleaseView() {
    // The view lets go of its browser and withdraws from the application once.
    if (m_view && !m_viewReleased) m_view->OnDestroy();
    m_viewReleased = true;
}

void CSubFrameWnd::MakeWindow(const WindowRect& rect, bool maximiseButtons) {
    WindowOptions options;
    options.rect = rect;
    m_window = m_windows.CreateWindow(*this, options);
    tagSkinFrameOptions caption;
    caption.bMaximiseButtons = maximiseButtons;
    m_caption = std::make_unique<CSkinCaption>(*m_window, caption);
}

void CSubFrameWnd::Place(void* widget, const WindowRect& rect) {
    m_window->SetContent(widget);
    OnSize(*m_window, m_window->State(), rect.Width(), rect.Height());
}

bool CSubFrameWnd::Create(ILanyxViewApp& app, const WebViewFactory& views, const WindowRect& rect) {
    MakeWindow(rect, false);
    m_container = std::make_unique<CWindowViewContainer>(*m_window, FrameKind::Secondary);
    m_view = CLanyxView::Create(app, views);
    // A secondary frame's view never runs the main-host setup: it is never the script target.
    m_view->SetHostSetup(false);
    if (!m_view->OnCreate(*m_container)) {
        ReleaseView();
        m_destroying = true;
        m_window->Destroy();
        return false;
    }
    m_bClosingQuits = true;
    Place(m_view->WebView()->NativeWidget(), rect);
    return true;
}

bool CSubFrameWnd::CreateCapture(const CSubHtmlView::Factory& views, CSubHtmlView::Opener opener,
                                 const WindowRect& rect) {
    // A window a page opened can be maximised.
    MakeWindow(rect, true);
    Window* window = m_window.get();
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
    if (m_view) return m_view->WebView();
    return m_capture ? &m_capture->Web() : nullptr;
}

void CSubFrameWnd::DestroyWindow() {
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
        default:
            return false;
    }
}

void CSubFrameWnd::OnCloseRequest(Window&) { DestroyWindow(); }

void CSubFrameWnd::OnSize(Window& w, ShowState state, int width, int height) {
    if (state == ShowState::Minimized) return;
    m_caption->Layout();
    w.PlaceContent(WindowRect::FromSize(1, CSkinCaption::kHeight, width - 2, height - CSkinCaption::kHeight - 1));
    w.Invalidate();
}

void CSubFrameWnd::OnMouse(Window&, const MouseEvent& e) { m_caption->Mouse(e); }

bool CSubFrameWnd::OnKey(Window&, const KeyEvent& key) { return m_owner.PreTranslateKey(key); }

void CSubFrameWnd::OnPaint(Window&, cairo_t* cr) { m_caption->Paint(cr); }

void CSubFrameWnd::OnCommand(Window& w, UINT id) {
    // Caption buttons stand for system commands, handled after the click has returned.
    if (m_caption->IsButton(id)) w.PostMessage(WindowMessage::kSysCommand, m_caption->CommandOf(id), 0);
}

void CSubFrameWnd::OnPaintControl(Window&, UINT id, cairo_t* cr, int width, int height, const ControlState& state) {
    m_caption->PaintButton(id, cr, width, height, state);
}

void CSubFrameWnd::OnDestroy(Window&) {
    if (m_destroying) return;
    m_destroying = true;
    ReleaseView();
    const bool quits = m_bClosingQuits;
    m_owner.OnSubFrameDestroyed(*this);
    if (quits) m_owner.QuitFromSubFrame();
}
