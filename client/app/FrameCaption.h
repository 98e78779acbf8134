#pragma once
// The frames' caption: the skin (picture 130) with the title, a 1-pixel border and the
// minimise and close picture buttons (strips 133 and 132) at the top right. A press on a
// button posts its system command to the frame; a press anywhere else on the frame's own
// surface drags the window; a right-button release on it posts 0x409 and opens the window menu.
#include "client/ui/OwnerDrawNC.h"
#include "client/ui/SkinButton.h"
#include "platform/window/Window.h"

class CFrameCaption {
public:
    static constexpr int kHeight = 30;

    explicit CFrameCaption(Window& window);

    static WindowRect CloseButton(int width) { return WindowRect::FromSize(width - 25, 7, 18, 18); }
    static WindowRect MinimizeButton(int width) { return WindowRect::FromSize(width - 44, 7, 18, 18); }

    void Paint(cairo_t* cr);
    /// The inactive look a flash cycle alternates with (the caption washed out).
    void SetDimmed(bool dimmed) { m_dimmed = dimmed; }
    bool Dimmed() const { return m_dimmed; }
    /// True when the event was the caption's.
    bool Mouse(const MouseEvent& event);

    /// The caption button of a system command (kClose, kMinimize), for tests.
    const CxSkinButton& Button(UINT command) const { return command == SysCommand::kClose ? m_close : m_minimise; }

private:
    CxSkinButton* ButtonAt(int x, int y);

    Window& m_window;
    COwnerDrawNC m_skin;
    CxSkinButton m_minimise;
    CxSkinButton m_close;
    CxSkinButton* m_pressed = nullptr;  // the button under a press
    bool m_dimmed = false;
};
