#pragma once
// What every skinned frame is: a window wearing the caption, with one page view in its body
// (1, 30, w - 2, h - 31) that it lets go of once. Caption buttons stand for system commands,
// posted to the frame. The main frame and the secondary frames build on it.
#include "client/ui/SkinCaption.h"

#include "client/web/LanyxView.h"
#include "platform/window/Window.h"

#include <memory>

class CSkinFrame : public IWindowEvents {
public:
    Window& Wnd() { return *m_window; }
    /// The full client view, or null (a capture frame has none).
    CLanyxView* View() { return m_view.Get(); }
    const CSkinCaption& Caption() const { return *m_caption; }

    // IWindowEvents: the caption's share.
    void OnMouse(Window&, const MouseEvent&) override;
    void OnPaint(Window&, cairo_t*) override;
    void OnCommand(Window&, UINT id) override;
    void OnPaintControl(Window&, UINT id, cairo_t*, int width, int height, const ControlState&) override;

protected:
    explicit CSkinFrame(WindowSystem& windows) : m_windows(windows) {}

    /// Makes the hidden window and its caption.
    void MakeWindow(const WindowOptions& options, const tagSkinFrameOptions& caption);
    /// Lays the caption out and puts the view's widget in the body (not while minimised).
    void LayOut(Window& window, ShowState state, int width, int height);
    /// The view lets go of its browser and withdraws from the application, once.
    void ReleaseView();

    WindowSystem& m_windows;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<CSkinCaption> m_caption;
    ComPtr<CLanyxView> m_view;

private:
    bool m_viewReleased = false;
};
