#include "app/FrameCaption.h"

#include "common/TextConv.h"

#include <cairo.h>
#include <pango/pangocairo.h>

namespace {

void Rgb(cairo_t* cr, unsigned rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

constexpr unsigned kStrip = 0x2F6DB5;
constexpr unsigned kStripDark = 0x24589A;
constexpr unsigned kBorder = 0x1E4A80;

}  // namespace

void CFrameCaption::Paint(cairo_t* cr) {
    const WindowRect r = m_window.Rect();
    const int w = r.Width(), h = r.Height();
    cairo_save(cr);
    Rgb(cr, 0xF4F6F9);
    cairo_paint(cr);

    cairo_pattern_t* strip = cairo_pattern_create_linear(0, 0, 0, kHeight);
    cairo_pattern_add_color_stop_rgb(strip, 0, ((kStrip >> 16) & 0xFF) / 255.0, ((kStrip >> 8) & 0xFF) / 255.0,
                                     (kStrip & 0xFF) / 255.0);
    cairo_pattern_add_color_stop_rgb(strip, 1, ((kStripDark >> 16) & 0xFF) / 255.0,
                                     ((kStripDark >> 8) & 0xFF) / 255.0, (kStripDark & 0xFF) / 255.0);
    cairo_rectangle(cr, 0, 0, w, kHeight);
    cairo_set_source(cr, strip);
    cairo_fill(cr);
    cairo_pattern_destroy(strip);

    Rgb(cr, kBorder);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    cairo_stroke(cr);

    // Title in (30, 4, w - 44, 30): white bold, one line, ellipsis at the end.
    const std::string title = TextConv::ToUtf8(m_window.Text());
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("SimSun, WenQuanYi Micro Hei, Sans Bold 9");
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, title.c_str(), -1);
    pango_layout_set_width(layout, std::max(0, w - 44 - 30) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_move_to(cr, 30, 4 + (26 - th) / 2.0);
    Rgb(cr, 0xFFFFFF);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);

    // The buttons: a bar for minimise, a cross for close.
    cairo_set_line_width(cr, 1.6);
    const WindowRect mb = MinimizeButton(w), cb = CloseButton(w);
    cairo_move_to(cr, mb.left + 4, mb.bottom - 5.5);
    cairo_line_to(cr, mb.right - 4, mb.bottom - 5.5);
    cairo_move_to(cr, cb.left + 4.5, cb.top + 4.5);
    cairo_line_to(cr, cb.right - 4.5, cb.bottom - 4.5);
    cairo_move_to(cr, cb.right - 4.5, cb.top + 4.5);
    cairo_line_to(cr, cb.left + 4.5, cb.bottom - 4.5);
    cairo_stroke(cr);
    cairo_restore(cr);
}

bool CFrameCaption::Mouse(const MouseEvent& e) {
    const int w = m_window.Rect().Width();
    auto buttonAt = [&](int x, int y) -> UINT {
        if (CloseButton(w).Contains(x, y)) return SysCommand::kClose;
        if (MinimizeButton(w).Contains(x, y)) return SysCommand::kMinimize;
        return 0;
    };
    if (e.button == MouseButton::Left) {
        if (e.action == MouseAction::Down) {
            m_pressed = buttonAt(e.x, e.y);
            // Frames drag from anywhere on themselves; children keep their own input.
            if (!m_pressed) m_window.BeginMoveDrag(e);
            return true;
        }
        if (e.action == MouseAction::Up) {
            const UINT command = std::exchange(m_pressed, 0u);
            if (command && command == buttonAt(e.x, e.y))
                m_window.PostMessage(WindowMessage::kSysCommand, command, 0);
            return true;
        }
        return false;
    }
    if (e.button == MouseButton::Right && e.action == MouseAction::Up && !buttonAt(e.x, e.y)) {
        // The hit code of the caption (2) and the point, as the window menu's owner expects.
        const LPARAM point = static_cast<LPARAM>((static_cast<unsigned>(e.rootY) & 0xFFFF) << 16 |
                                                 (static_cast<unsigned>(e.rootX) & 0xFFFF));
        m_window.PostMessage(WindowMessage::kCaptionRightClick, 2, point);
        m_window.ShowSystemMenu(e);
        return true;
    }
    return false;
}
