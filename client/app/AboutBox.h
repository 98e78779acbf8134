#pragma once
// The About box: the program's picture, the product line, the web application's address as a
// link, and OK. A window of the window system like every other, so its logic is tested without
// a display and its controls reach the keyboard and screen readers.
#include "client/ui/SkinBitmap.h"
#include "platform/window/Window.h"

#include <functional>
#include <memory>
#include <string>

class CAboutBox final : public IWindowEvents {
public:
    static constexpr const char* kTitle = "关于 Lanyx";
    static constexpr const char* kProductLine = "Lanyx2.4 Beta 2.4.5";
    static constexpr int kWidth = 340;
    static constexpr int kHeight = 130;
    static constexpr UINT kIdProduct = 1;
    static constexpr UINT kIdLink = 2;
    static constexpr UINT kIdOk = 3;

    /// A click on the link calls `openUrl` with `address`.
    CAboutBox(WindowSystem& windows, std::string address, std::function<void(const std::string&)> openUrl);
    ~CAboutBox() override;
    CAboutBox(const CAboutBox&) = delete;
    CAboutBox& operator=(const CAboutBox&) = delete;

    /// Shows the box, modal, and returns at once; OK, Esc or the desktop's close take it down.
    /// While one is shown it is brought forward.
    void Show();
    /// Takes the box down (OK, or the shutdown).
    void Close();
    /// The box's window while it is shown, else null.
    Window* Shown() const { return m_window && !m_window->IsDestroyed() ? m_window.get() : nullptr; }

    // IWindowEvents
    void OnCommand(Window&, UINT id) override;
    bool OnKey(Window&, const KeyEvent& key) override;
    void OnCloseRequest(Window&) override { Close(); }
    void OnPaint(Window&, cairo_t* cr) override;

private:
    WindowSystem& m_windows;
    std::string m_address;
    std::function<void(const std::string&)> m_openUrl;
    CSkinBitmap m_picture;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<Window> m_closing;  // hidden, destroyed after the callback that closed it
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
