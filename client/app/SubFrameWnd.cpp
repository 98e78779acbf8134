/*
 * Runs a frame window that holds one page view under a painted caption strip. Create makes the
 * window, the caption and the view in that order, then lays the view out under the caption. Close
 * messages, system close commands and close requests all lead to DestroyWindow. The window's
 * OnDestroy callback then tells the owner and, for a frame whose closing quits, ends the program.
 * m_destroying makes those notifications run at most once, and stops them for a frame that is
 * being deleted or whose Create failed.
 */
#include "app/SubFrameWnd.h"

CSubFrameWnd::CSubFrameWnd(ISubFrameOwner& owner, WindowSystem& windows) : m_owner(owner), m_windows(windows) {}

CSubFrameWnd::~CSubFrameWnd() {
    // Deleted by its owner after its window went; a live window goes quietly.
    m_destroying = true;
    if (m_window && !m_window->IsDestroyed()) {
        m_bClosingQuits = false;
        m_window->Destroy();
    }
}

bool CSubFrameWnd::Create(const CPageView::ViewFactory& views, const WindowRect& rect) {
    WindowOptions options;
    options.rect = rect;
    m_window = m_windows.CreateWindow(*this, options);
    m_caption = std::make_unique<CFrameCaption>(*m_window);
    m_view = CPageView::Create(views);
    if (!m_view) {
        // m_destroying is set before Destroy, so OnDestroy tells the owner nothing about a frame
        // whose Create failed; m_bClosingQuits is still false here.
        m_destroying = true;
        m_window->Destroy();
        return false;
    }
    // Every frame that Create finishes starts out as one whose closing quits; SetClosingQuits can
    // clear this afterwards.
    m_bClosingQuits = true;
    m_window->SetContent(m_view->NativeWidget());
    // Lays the view out for the requested rect right away instead of waiting for a size event.
    OnSize(*m_window, m_window->State(), rect.Width(), rect.Height());
    return true;
}

void CSubFrameWnd::DestroyWindow() {
    if (m_window && !m_window->IsDestroyed()) m_window->Destroy();
}

bool CSubFrameWnd::OnMessage(Window& w, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    result = 0;
    if (msg == WindowMessage::kClose) {
        DestroyWindow();
        return true;
    }
    if (msg != WindowMessage::kSysCommand) return false;
    // Masking drops the low four bits of wParam, so a command that carries extra bits there still
    // matches its case.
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
    // The view sits one pixel in from the left, right and bottom edges, just below the caption; a
    // 400x300 frame gives a 398-wide view that is 300 - kHeight - 1 tall.
    w.PlaceContent(WindowRect::FromSize(1, CFrameCaption::kHeight, width - 2, height - CFrameCaption::kHeight - 1));
    w.Invalidate();
}

void CSubFrameWnd::OnMouse(Window&, const MouseEvent& e) { m_caption->Mouse(e); }

bool CSubFrameWnd::OnKey(Window&, const KeyEvent& key) { return m_owner.PreTranslateKey(key); }

void CSubFrameWnd::OnPaint(Window&, cairo_t* cr) { m_caption->Paint(cr); }

void CSubFrameWnd::OnDestroy(Window&) {
    if (m_destroying) return;
    m_destroying = true;
    // Read before the owner is told, so whatever the owner does with the frame cannot change
    // whether the program quits.
    const bool quits = m_bClosingQuits;
    m_owner.OnSubFrameDestroyed(*this);
    if (quits) m_owner.QuitFromSubFrame();
}
