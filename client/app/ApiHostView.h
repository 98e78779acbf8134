#pragma once
// What the API module holds as its host: the application's script target for page calls, and
// the desktop's window functions (bring the main frame forward, its title, message boxes) over
// the window layer, where the module would call the system on Windows.
#include "imapi/LanyxHTMLView.h"

#include "com/ComObject.h"
#include "window/Window.h"

#include <functional>

class CApiHostView final : public ComObject<ILanyxHTMLView, ILanyxWindowHost> {
public:
    /// `target` gives the current script target (may be null); `mainWindow` the main frame's
    /// window (may be null).
    CApiHostView(WindowSystem& windows, std::function<ILanyxHTMLView*()> target, std::function<Window*()> mainWindow);

    static HWND ToHwnd(const Window* window);
    /// The application is going: later calls find no page and no window.
    void Detach();

    // ILanyxHTMLView
    HRESULT CallJavaScript(LPCWSTR name, VARIANT* args, UINT count, VARIANT* result) override;
    HRESULT Navigate(LPCWSTR url) override;
    HRESULT GetMainWnd(HWND* wnd) override;

    // ILanyxWindowHost
    HRESULT SetForegroundWindow(HWND wnd) override;
    HRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    HRESULT GetWindowText(HWND wnd, BSTR* text) override;
    HRESULT MessageBox(LPCWSTR text, LPCWSTR caption, UINT type, int* answer) override;

private:
    ~CApiHostView() override = default;
    Window* Find(HWND wnd) const;

    WindowSystem& m_windows;
    std::function<ILanyxHTMLView*()> m_target;
    std::function<Window*()> m_mainWindow;
    bool m_detached = false;
};
