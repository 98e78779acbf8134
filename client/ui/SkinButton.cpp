/*
 * Holds a picture-drawn push button's pictures, text and pointer state, and paints it with cairo
 * and Pango. Pointer calls or Follow set the hover, pressed and enabled flags. CurrentPicture
 * turns those flags into one picture choice, and Draw paints that picture, then the text, then an
 * optional dotted focus rectangle. CutStrip and LoadStrip cut a strip of equal-width pictures into
 * the states SetSkin takes. A click reaches the handler only after a press and a release both made
 * while enabled, with the release over the button.
 */
#include "client/ui/SkinButton.h"

#include <pango/pangocairo.h>

namespace {

// The platform's button colours the pictures fall back to.
constexpr std::uint32_t kButtonFace = 0xF0F0F0;
constexpr std::uint32_t kHighlight = 0xFFFFFF;
constexpr std::uint32_t kGreyText = 0x6D6D6D;

// Splits 0xRRGGBB into cairo's 0 to 1 channels: 0x6D6D6D gives 109 / 255, about 0.43, for each.
void SetRgb(cairo_t* cr, std::uint32_t rgb)
{
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

}  // namespace

tagSkinButtonPictures CutStrip(const CSkinBitmap& strip, int nSlices)
{
    tagSkinButtonPictures pictures;
    // All slices share one width. An 88-pixel strip cut in 4 gives four 22-pixel pictures, while a
    // 90-pixel strip gives empty ones, since 90 % 4 is 2.
    if ((nSlices != 3 && nSlices != 4) || strip.IsEmpty() || strip.Width() % nSlices != 0)
        return pictures;
    const int w = strip.Width() / nSlices;
    const int h = strip.Height();
    auto slice = [&](int i) { return strip.Slice(i * w, 0, w, h); };
    if (nSlices == 3) {
        pictures.normal = slice(0);
        pictures.pressed = slice(1);
        pictures.hover = slice(2);
        // A three-slice strip has no disabled picture, so the normal one stands in.
        pictures.disabled = pictures.normal;
    } else {
        pictures.disabled = slice(0);
        pictures.normal = slice(1);
        pictures.pressed = slice(2);
        pictures.hover = slice(3);
    }
    return pictures;
}

tagSkinButtonPictures LoadStrip(unsigned int nResourceId, int nSlices)
{
    return CutStrip(CSkinBitmap::Load(nResourceId), nSlices);
}

CxSkinButton::CxSkinButton() = default;

void CxSkinButton::SetEnabled(bool bEnabled)
{
    m_bEnabled = bEnabled;
    // Disabling drops hover and any press in progress, so re-enabling never shows a stale picture
    // and a later release cannot click.
    if (!bEnabled) {
        m_bHover = false;
        m_bMouseDown = false;
        m_bPressed = false;
    }
}

void CxSkinButton::SetCommand(unsigned int nCommandId, ClickHandler onClick)
{
    m_nCommandId = nCommandId;
    m_onClick = std::move(onClick);
}

void CxSkinButton::SetSkin(const CSkinBitmap& normal, const CSkinBitmap& pressed,
                           const CSkinBitmap& hover, const CSkinBitmap& disabled)
{
    m_normal = normal;
    m_pressed = pressed;
    m_hover = hover;
    m_disabled = disabled.IsEmpty() ? normal : disabled;
    m_focus = {};
    m_nFocusMargin = 0;
}

void CxSkinButton::SetSkin(const tagSkinButtonPictures& pictures)
{
    SetSkin(pictures.normal, pictures.pressed, pictures.hover, pictures.disabled);
}

void CxSkinButton::SetFocusPicture(const CSkinBitmap& focus)
{
    m_focus = focus;
}

void CxSkinButton::SetText(const std::string& text)
{
    m_strText = text;
}

void CxSkinButton::SetTextColour(std::uint32_t rgb)
{
    // Bits above the low 24 are dropped, so anything in the top byte is ignored.
    m_textColour = rgb & 0xFFFFFF;
}

void CxSkinButton::SetFont(const std::string& font)
{
    m_strFont = font;
}

void CxSkinButton::SetFocusMargin(int nMargin)
{
    m_nFocusMargin = nMargin;
}

void CxSkinButton::SetChecked(bool bChecked)
{
    m_bChecked = bChecked;
}

void CxSkinButton::SetFocused(bool bFocused)
{
    m_bFocused = bFocused;
    // Losing focus ends a press without a click, the same way a lost capture does.
    if (!bFocused)
        OnCaptureLost();
}

void CxSkinButton::OnMouseMove(bool bInside)
{
    if (m_bMouseDown) {
        // While pressed the button follows the pointer, as a platform button does under capture.
        m_bPressed = bInside;
        return;
    }
    // Hover is tracked only while no press is in progress.
    m_bHover = bInside;
}

void CxSkinButton::OnMouseLeave()
{
    m_bHover = false;
}

void CxSkinButton::OnLButtonDown()
{
    // A disabled button ignores the press, leaving m_bMouseDown false so the matching release
    // cannot click.
    if (!m_bEnabled)
        return;
    // Hover is cleared so the pressed picture is the only one that applies while the button is
    // held.
    m_bHover = false;
    m_bMouseDown = true;
    m_bPressed = true;
}

void CxSkinButton::OnLButtonUp(bool bInside)
{
    // The click is decided before the flags are reset. It needs a press that started here, a
    // button that is still enabled, and a release over the button.
    const bool click = m_bMouseDown && m_bEnabled && bInside;
    m_bMouseDown = false;
    m_bPressed = false;
    // Releasing over an enabled button leaves it hovered straight away, without waiting for the
    // next move.
    m_bHover = bInside && m_bEnabled;
    if (click && m_onClick) {
        // The handler may destroy this button (a dialog closing): nothing of it is used after.
        ClickHandler handler = m_onClick;
        const unsigned int id = m_nCommandId;
        handler(id);
    }
}

void CxSkinButton::OnCaptureLost()
{
    m_bMouseDown = false;
    m_bPressed = false;
}

void CxSkinButton::Follow(bool bEnabled, bool bHover, bool bPressed, bool bFocused)
{
    // Hover and press are masked by the enabled flag, so IsHover and IsPressed stay false on a
    // disabled control. m_bMouseDown is left alone, so a click still needs OnLButtonDown and
    // OnLButtonUp.
    m_bEnabled = bEnabled;
    m_bHover = bHover && bEnabled;
    m_bPressed = bPressed && bEnabled;
    m_bFocused = bFocused;
}

ESkinButtonPicture CxSkinButton::CurrentPicture() const
{
    // The pictures are tried in priority order: disabled, then pressed or checked (a checked
    // button looks held), then hover, then focus (only when a focus picture exists), then normal.
    if (!m_bEnabled)
        return ESkinButtonPicture::Disabled;
    if (m_bPressed || m_bChecked)
        return ESkinButtonPicture::Pressed;
    if (m_bHover)
        return ESkinButtonPicture::Hover;
    if (m_bFocused && !m_focus.IsEmpty())
        return ESkinButtonPicture::Focus;
    return ESkinButtonPicture::Normal;
}

void CxSkinButton::Draw(cairo_t* cr, int w, int h) const
{
    const ESkinButtonPicture which = CurrentPicture();
    const CSkinBitmap* picture = &m_normal;
    switch (which) {
    case ESkinButtonPicture::Disabled: picture = &m_disabled; break;
    case ESkinButtonPicture::Pressed: picture = &m_pressed; break;
    case ESkinButtonPicture::Hover: picture = &m_hover; break;
    case ESkinButtonPicture::Focus: picture = &m_focus; break;
    case ESkinButtonPicture::Normal: break;
    }
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    // Without a picture for this state, the whole clip is filled with the button face. A picture
    // is drawn at its own size from the top left, cut to the button's box, and never scaled.
    if (picture->IsEmpty()) {
        SetRgb(cr, kButtonFace);
        cairo_paint(cr);
    } else {
        picture->Blit(cr, 0, 0, std::min(w, picture->Width()), std::min(h, picture->Height()), 0, 0);
    }

    if (!m_strText.empty()) {
        // Text is centred in a box inset by the focus margin plus 2. With w 80, margin 0 and text
        // 40 wide, the inset is 2, boxWidth is 76 and x = 2 + 18 = 20.
        const int inset = m_nFocusMargin + 2;
        const int boxWidth = w - 2 * inset;
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string(m_strFont.c_str());
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        // Invalid UTF-8 is replaced before the text reaches Pango, which expects valid UTF-8.
        g_autofree gchar* text = g_utf8_make_valid(m_strText.data(), static_cast<gssize>(m_strText.size()));
        pango_layout_set_text(layout, text, -1);
        int textWidth = 0, textHeight = 0;
        pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
        int x = inset + (boxWidth - textWidth) / 2;
        int y = inset + (h - 2 * inset - textHeight) / 2;
        // Disabled text is drawn twice, white at (x, y) and grey one pixel up and to the left, for
        // an engraved look. Pressed text moves one pixel down and to the right.
        if (which == ESkinButtonPicture::Disabled) {
            SetRgb(cr, kHighlight);
            cairo_move_to(cr, x, y);
            pango_cairo_show_layout(cr, layout);
            SetRgb(cr, kGreyText);
            cairo_move_to(cr, x - 1, y - 1);
        } else {
            if (which == ESkinButtonPicture::Pressed) {
                ++x;
                ++y;
            }
            SetRgb(cr, m_textColour);
            cairo_move_to(cr, x, y);
        }
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }

    if (m_nFocusMargin > 0 && m_bFocused) {
        const double dash = 1;
        // A single dash length of 1 alternates one pixel on and one pixel off.
        cairo_set_dash(cr, &dash, 1, 0);
        cairo_set_line_width(cr, 1);
        SetRgb(cr, 0x000000);
        // The half-pixel offset puts the 1-pixel line on pixel centres so it stays one pixel wide,
        // m_nFocusMargin inside each edge.
        cairo_rectangle(cr, m_nFocusMargin + 0.5, m_nFocusMargin + 0.5, w - 2 * m_nFocusMargin - 1,
                        h - 2 * m_nFocusMargin - 1);
        cairo_stroke(cr);
    }
    // Restoring also undoes the clip and the dash, leaving the caller's context as it was.
    cairo_restore(cr);
}
