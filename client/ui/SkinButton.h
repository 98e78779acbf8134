#pragma once
// A push button drawn from pictures: normal, pressed, hover and disabled (plus an optional
// focus picture), with centred text.
//
// The state logic and Draw are plain C++ and cairo: a window's painted control (a caption
// button, a dialog's button) follows the state its desktop reports and paints through Draw.
#include "client/ui/SkinBitmap.h"

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>

struct tagSkinButtonPictures {
    CSkinBitmap normal;
    CSkinBitmap pressed;
    CSkinBitmap hover;
    CSkinBitmap disabled;
};

/// Cuts a strip into equal vertical slices: 3 slices are normal, pressed, hover (disabled is
/// the normal one); 4 slices are disabled, normal, pressed, hover. Other counts, or a strip not
/// divisible into them, give empty pictures.
tagSkinButtonPictures CutStrip(const CSkinBitmap& strip, int nSlices);
/// CutStrip of the built-in strip `nResourceId` (132 close, 133 minimise, 155 text button,
/// 156 maximise, 157 restore: 3 slices; 158 next, 159 previous: 4 slices).
tagSkinButtonPictures LoadStrip(unsigned int nResourceId, int nSlices);

enum class ESkinButtonPicture { Normal, Pressed, Hover, Disabled, Focus };

class CxSkinButton {
public:
    using ClickHandler = std::function<void(unsigned int nCommandId)>;

    CxSkinButton();
    CxSkinButton(const CxSkinButton&) = delete;
    CxSkinButton& operator=(const CxSkinButton&) = delete;

    /// The command a click reports and where it goes.
    void SetCommand(unsigned int nCommandId, ClickHandler onClick);
    unsigned int CommandId() const { return m_nCommandId; }

    /// Replaces all pictures; the disabled one defaults to normal. Drops the focus picture and
    /// resets the focus margin.
    void SetSkin(const CSkinBitmap& normal, const CSkinBitmap& pressed, const CSkinBitmap& hover,
                 const CSkinBitmap& disabled = {});
    void SetSkin(const tagSkinButtonPictures& pictures);
    void SetFocusPicture(const CSkinBitmap& focus);
    void SetText(const std::string& text);
    /// 0xRRGGBB; the default is the button-text colour.
    void SetTextColour(std::uint32_t rgb);
    /// A Pango description, for example "WenQuanYi Micro Hei 12px".
    void SetFont(const std::string& font);
    void SetFocusMargin(int nMargin);
    void SetEnabled(bool bEnabled);
    bool IsEnabled() const { return m_bEnabled; }
    void SetChecked(bool bChecked);
    void SetFocused(bool bFocused);

    // -- pointer input, in the order a platform delivers it --

    /// The pointer moved; `bInside` says whether it is over the button.
    void OnMouseMove(bool bInside);
    void OnMouseLeave();
    void OnLButtonDown();
    /// Ends a press; a press released over an enabled button is a click.
    void OnLButtonUp(bool bInside);
    /// Focus or grab lost: a press in progress ends without a click.
    void OnCaptureLost();

    /// Takes the state a window's control reports (the desktop tracks the pointer and the
    /// focus for it), for the next Draw.
    void Follow(bool bEnabled, bool bHover, bool bPressed, bool bFocused);

    bool IsHover() const { return m_bHover; }
    bool IsPressed() const { return m_bPressed; }
    /// The picture Draw uses now.
    ESkinButtonPicture CurrentPicture() const;

    /// Paints the button into (0, 0, w, h): picture (or the button face when missing), then text.
    void Draw(cairo_t* cr, int w, int h) const;

private:
    unsigned int m_nCommandId = 0;
    ClickHandler m_onClick;
    CSkinBitmap m_normal, m_pressed, m_hover, m_disabled, m_focus;
    std::string m_strText;
    std::string m_strFont = "WenQuanYi Micro Hei 12px";
    std::uint32_t m_textColour = 0x000000;
    int m_nFocusMargin = 0;
    bool m_bHover = false;
    bool m_bMouseDown = false;
    bool m_bPressed = false;
    bool m_bChecked = false;
    bool m_bFocused = false;
    bool m_bEnabled = true;
};
