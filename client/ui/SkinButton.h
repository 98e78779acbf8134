#pragma once
// A push button drawn from pictures: normal, pressed, hover and disabled (plus an optional
// focus picture), with centred text and a tooltip.
//
// The state logic and Draw are plain C++ and cairo; Create makes the GTK widget, which feeds
// its pointer events into the same logic and paints through Draw.
#include "client/ui/SkinBitmap.h"

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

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
    ~CxSkinButton();
    CxSkinButton(const CxSkinButton&) = delete;
    CxSkinButton& operator=(const CxSkinButton&) = delete;

    /// Makes the widget (once): a no-window widget that the parent places and sizes. Clicks
    /// call `onClick` with `nCommandId`. The widget is destroyed with its parent; the button
    /// lets go of it then, or destroys it itself when it goes first.
    GtkWidget* Create(unsigned int nCommandId, ClickHandler onClick);
    GtkWidget* Widget() const { return m_pWidget; }
    /// The command a click reports and where it goes; Create sets them too.
    void SetCommand(unsigned int nCommandId, ClickHandler onClick);
    unsigned int CommandId() const { return m_nCommandId; }

    /// Replaces all pictures; the disabled one defaults to normal. Drops the focus picture and
    /// resets the hand cursor and the focus margin.
    void SetSkin(const CSkinBitmap& normal, const CSkinBitmap& pressed, const CSkinBitmap& hover,
                 const CSkinBitmap& disabled = {});
    void SetSkin(const tagSkinButtonPictures& pictures);
    void SetFocusPicture(const CSkinBitmap& focus);
    /// First call makes the tooltip; later calls change its text.
    void SetToolTipText(const std::string& text);
    const std::string& ToolTipText() const { return m_strToolTip; }
    void SetText(const std::string& text);
    /// 0xRRGGBB; the default is the button-text colour.
    void SetTextColour(std::uint32_t rgb);
    /// A Pango description, for example "WenQuanYi Micro Hei 12px".
    void SetFont(const std::string& font);
    void SetFocusMargin(int nMargin);
    void SetHandCursor(bool bHand);
    bool HandCursor() const { return m_bHandCursor; }
    void SetEnabled(bool bEnabled);
    bool IsEnabled() const { return m_bEnabled; }
    void SetChecked(bool bChecked);
    void SetFocused(bool bFocused);

    // -- pointer input, in the order a platform delivers it; the widget calls these --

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
    void Changed();

    unsigned int m_nCommandId = 0;
    ClickHandler m_onClick;
    CSkinBitmap m_normal, m_pressed, m_hover, m_disabled, m_focus;
    std::string m_strToolTip;
    std::string m_strText;
    std::string m_strFont = "WenQuanYi Micro Hei 12px";
    std::uint32_t m_textColour = 0x000000;
    int m_nFocusMargin = 0;
    bool m_bHandCursor = false;
    bool m_bHover = false;
    bool m_bMouseDown = false;
    bool m_bPressed = false;
    bool m_bChecked = false;
    bool m_bFocused = false;
    bool m_bEnabled = true;
    GtkWidget* m_pWidget = nullptr;
};
