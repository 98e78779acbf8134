/*
 * Gives a skinned frame its window and caption and forwards mouse, paint, command and
 * control-paint events to that caption; LayOut sizes the body under the caption.
 */
#include "client/ui/SkinFrame.h"

void CSkinFrame::MakeWindow(const WindowOptions& options, const tagSkinFrameOptions& caption) {
    // The window comes first because the caption adds its buttons to it as controls.
    m_window = m_windows.CreateWindow(*this, options);
    m_caption = std::make_unique<CSkinCaption>(*m_window, caption);
}

void CSkinFrame::LayOut(Window& window, ShowState state, int width, int height) {
    if (state == ShowState::Minimized) return;
    m_caption->Layout();
    // The body sits inside the 1-pixel border and below the caption: a 400 by 300 window gets (1,
    // 30, 398, 269).
    window.PlaceContent(WindowRect::FromSize(1, CSkinCaption::kHeight, width - 2, height - CSkinCaption::kHeight - 1));
    window.Invalidate();
}

void CSkinFrame::ReleaseView() {
    if (m_view && !m_viewReleased) m_view->OnDestroy();
    // The flag makes every later call do nothing.
    m_viewReleased = true;
}

void CSkinFrame::OnMouse(Window&, const MouseEvent& e) { m_caption->Mouse(e); }

void CSkinFrame::OnPaint(Window&, cairo_t* cr) { m_caption->Paint(cr); }

// Ids that are not caption buttons are ignored; the close button posts the options' close command
// instead of its own id.
void CSkinFrame::OnCommand(Window& w, UINT id) {
    // Handled after the click has returned, as the desktop's own system commands are.
    if (m_caption->IsButton(id)) w.PostMessage(WindowMessage::kSysCommand, m_caption->CommandOf(id), 0);
}

void CSkinFrame::OnPaintControl(Window&, UINT id, cairo_t* cr, int width, int height, const ControlState& state) {
    m_caption->PaintButton(id, cr, width, height, state);
}
