/*
 * Answers a client view's questions about its frame window and carries out its requests, skipping
 * most changes once the window is destroyed. FlashCaption and ResetCaptionLook share the dim flag;
 * FlashTaskbar and StopFlash share the window's urgency.
 */
#include "client/ui/WindowViewContainer.h"

void CWindowViewContainer::SetWindowText(const std::u16string& text) {
    if (m_window.IsDestroyed()) return;
    m_window.SetText(text);
    m_window.Invalidate();
}

void CWindowViewContainer::InvalidateRect(const FrameRect&) {
    // The window layer repaints whole windows; the caption strip is all that is ever asked for.
    if (!m_window.IsDestroyed()) m_window.Invalidate();
}

FrameRect CWindowViewContainer::ClientRect() const {
    const ::WindowRect r = m_window.Rect();
    // Client coordinates start at the origin; only the size comes from the window.
    return {0, 0, r.Width(), r.Height()};
}

FrameRect CWindowViewContainer::WindowRect() const {
    const ::WindowRect r = m_window.Rect();
    // The window's four edges are passed on as they are.
    return {r.left, r.top, r.right, r.bottom};
}

FrameRect CWindowViewContainer::ViewClientRect() const {
    const ::WindowRect c = m_window.ContentRect();
    return {0, 0, c.Width(), c.Height()};
}

void CWindowViewContainer::SetWindowSize(int width, int height) {
    // Non-positive sizes are ignored; the top-left corner stays where it is.
    if (m_window.IsDestroyed() || width <= 0 || height <= 0) return;
    const ::WindowRect r = m_window.Rect();
    m_window.Move(::WindowRect::FromSize(r.left, r.top, width, height));
}

void CWindowViewContainer::PostMessage(UINT message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!m_window.IsDestroyed()) m_window.PostMessage(message, wParam, lParam);
}

void CWindowViewContainer::FlashCaption() {
    // Each call toggles the look, so two calls bring it back to where it started.
    m_captionDimmed = !m_captionDimmed;
    if (m_captionLook) m_captionLook(m_captionDimmed);
    if (!m_window.IsDestroyed()) m_window.Invalidate();
}

void CWindowViewContainer::StopFlash() {
    if (!m_window.IsDestroyed()) m_window.SetUrgent(false);
}

void CWindowViewContainer::ResetCaptionLook() {
    // One more toggle only when dimmed; when the look is already active, nothing happens.
    if (m_captionDimmed) FlashCaption();
}

void CWindowViewContainer::FlashTaskbar() {
    // A window already in front is never marked urgent.
    if (!m_window.IsDestroyed() && !m_window.IsForeground()) m_window.SetUrgent(true);
}
