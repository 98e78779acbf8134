/*
 * Paints a frame window's skinned caption bar and handles mouse input on it. Two skin buttons,
 * minimise and close, turn their clicks into system commands posted back to the window. A left
 * press is remembered in m_pressed until the release, and it counts as a click only if the release
 * lands on the same button. A press elsewhere starts a window drag. A right-button release away
 * from the buttons posts the caption right-click message and opens the system menu.
 */
#include "client/app/FrameCaption.h"

#include "common/TextConv.h"

#include <cairo.h>

namespace {

constexpr unsigned kSkinPicture = 130;
constexpr unsigned kCloseStrip = 132;
constexpr unsigned kMinimiseStrip = 133;
constexpr const char* kTitleFont = "WenQuanYi Micro Hei Bold 12px";

}  // namespace

CFrameCaption::CFrameCaption(Window& window) : m_window(window) {
    m_skin.SetBorders(0, 0, 0, 0);
    m_skin.SetSplit(25, kHeight);
    m_skin.Initialise(kSkinPicture);
    // The command is posted, not acted on directly, so it is handled after the mouse handler has
    // returned.
    auto post = [this](unsigned int command) { m_window.PostMessage(WindowMessage::kSysCommand, command, 0); };
    m_close.SetCommand(SysCommand::kClose, post);
    m_close.SetSkin(LoadStrip(kCloseStrip, 3));
    m_minimise.SetCommand(SysCommand::kMinimize, post);
    m_minimise.SetSkin(LoadStrip(kMinimiseStrip, 3));
}

void CFrameCaption::Paint(cairo_t* cr) {
    const WindowRect r = m_window.Rect();
    const int w = r.Width(), h = r.Height();
    // Resizing the skin on every paint keeps it matched to the window's current size.
    m_skin.OnSize(w, h);
    m_skin.PaintCaption(cr, w, h, TextConv::ToUtf8(m_window.Text()), ESkinKind::Frame, kTitleFont);
    if (m_dimmed) {
        cairo_save(cr);
        // Only the caption band is whitened, at 45 % opacity.
        cairo_rectangle(cr, 0, 0, w, kHeight);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    for (const auto& [button, rect] : {std::pair{&m_minimise, MinimizeButton(w)}, std::pair{&m_close, CloseButton(w)}}) {
        cairo_save(cr);
        cairo_translate(cr, rect.left, rect.top);
        // The translation lets each button draw from its own origin.
        button->Draw(cr, rect.Width(), rect.Height());
        cairo_restore(cr);
    }
}

CxSkinButton* CFrameCaption::ButtonAt(int x, int y) {
    const int w = m_window.Rect().Width();
    // Close is tested first, so it wins wherever the two rectangles overlap.
    if (CloseButton(w).Contains(x, y)) return &m_close;
    if (MinimizeButton(w).Contains(x, y)) return &m_minimise;
    return nullptr;
}

bool CFrameCaption::Mouse(const MouseEvent& e) {
    if (e.button == MouseButton::Left) {
        if (e.action == MouseAction::Down) {
            m_pressed = ButtonAt(e.x, e.y);
            // Frames drag from anywhere on themselves; children keep their own input.
            if (m_pressed) {
                m_pressed->OnLButtonDown();
                m_window.Invalidate();
            } else {
                m_window.BeginMoveDrag(e);
            }
            return true;
        }
        if (e.action == MouseAction::Up) {
            // A release over the pressed button is its click, which posts the system command.
            if (CxSkinButton* pressed = std::exchange(m_pressed, nullptr)) {
                pressed->OnLButtonUp(pressed == ButtonAt(e.x, e.y));
                m_window.Invalidate();
            }
            return true;
        }
        // Other left-button actions are not consumed.
        return false;
    }
    if (e.button == MouseButton::Right && e.action == MouseAction::Up && !ButtonAt(e.x, e.y)) {
        // The hit code of the caption (2) and the point, as the window menu's owner expects.
        const LPARAM point = static_cast<LPARAM>((static_cast<unsigned>(e.rootY) & 0xFFFF) << 16 |
                                                 (static_cast<unsigned>(e.rootX) & 0xFFFF));
        m_window.PostMessage(WindowMessage::kCaptionRightClick, 2, point);
        m_window.ShowSystemMenu(e);
        return true;
    }
    return false;
}
