#pragma once
// The frames' caption strip: 30 pixels with the title, a 1-pixel border and the minimise and
// close buttons at the top right. A press on a button posts its system command to the frame;
// a press anywhere else on the frame's own surface drags the window; a right-button release
// on it posts 0x409 and opens the window menu. The frames keep it until the skinned caption
// takes its place.
#include "window/Window.h"

class CFrameCaption {
public:
    static constexpr int kHeight = 30;

    explicit CFrameCaption(Window& window) : m_window(window) {}

    static WindowRect CloseButton(int width) { return WindowRect::FromSize(width - 25, 7, 18, 18); }
    static WindowRect MinimizeButton(int width) { return WindowRect::FromSize(width - 44, 7, 18, 18); }

    void Paint(cairo_t* cr);
    /// True when the event was the caption's.
    bool Mouse(const MouseEvent& event);

private:
    Window& m_window;
    UINT m_pressed = 0;  // the system command of the button under a press
};
