#pragma once
// The caption every window of the client wears, frames and dialogs alike: the skin picture with
// the title, a 1-pixel border and the caption buttons at the top right (close, then maximise or
// restore, then minimise, as the options ask). The buttons are the window's controls, so they
// have hover and pressed pictures, tooltips and an accessible object; their ids
// are the system commands. A press elsewhere on the caption drags the window, a double-click
// on it maximises or restores where the window has those buttons, and a right-button release
// on it posts 0x409 and opens the window menu.
#include "client/ui/OwnerDrawNC.h"
#include "client/ui/SkinButton.h"
#include "platform/window/Window.h"

#include <memory>

class CSkinCaption {
public:
    static constexpr int kHeight = 30;

    CSkinCaption(Window& window, const tagSkinFrameOptions& options);
    ~CSkinCaption();
    CSkinCaption(const CSkinCaption&) = delete;
    CSkinCaption& operator=(const CSkinCaption&) = delete;

    /// Where the caption button of `command` sits on a window `width` wide; empty when the
    /// options give no such button.
    static WindowRect ButtonRect(const tagSkinFrameOptions& options, UINT command, int width);

    /// Paints the caption, the border, the title and (dialogs) the body: first in OnPaint.
    void Paint(cairo_t* cr);
    /// Paints caption button `id`; false when `id` is none of the caption's.
    bool PaintButton(UINT id, cairo_t* cr, int width, int height, const ControlState& state);
    /// Places the buttons for the window's size and shows maximise or restore for its state:
    /// call on every OnSize.
    void Layout();
    /// True when the mouse event was the caption's (a drag, the window menu, a double-click).
    bool Mouse(const MouseEvent& event);

    /// Whether `id` is a caption button, and the command its click stands for (the close
    /// button's is the options' close command).
    bool IsButton(UINT id) const;
    UINT CommandOf(UINT id) const;

    /// The inactive look a flash cycle alternates with (the caption washed out).
    void SetDimmed(bool dimmed);
    bool Dimmed() const { return m_dimmed; }
    const tagSkinFrameOptions& Options() const { return m_options; }

private:
    struct Button;
    Button* Find(UINT id) const;
    void AddButton(UINT command, unsigned int strip, const std::string& tip);

    Window& m_window;
    tagSkinFrameOptions m_options;
    COwnerDrawNC m_skin;
    std::vector<std::unique_ptr<Button>> m_buttons;
    bool m_dimmed = false;
};
