#pragma once
// What the API module holds as its host: the application's page-call port, and
// the desktop's window functions (bring the main frame forward, its title, message boxes) over
// the window layer, where the module would call the system on Windows.
#include "platform/imapi/LanyxHTMLView.h"

#include "client/web/PageCallPort.h"

#include "com/ComObject.h"
#include "platform/window/Window.h"

#include <functional>

class CApiHostView final : public ComObject<ILanyxHTMLView, ILanyxWindowHost> {
public:
    /// What a page call answers when it wants its result where none may start (the module's
    /// D-Bus handlers): RPC_E_CALL_REJECTED.
    static constexpr HRESULT kBusy = RPC_E_CALL_REJECTED;

    /// Page calls go through `port`; `mainWindow` gives the main frame's window (may be null).
    CApiHostView(WindowSystem& windows, CPageCallPort& port, std::function<Window*()> mainWindow);

    static HWND ToHwnd(const Window* window);
    /// The application is going: later calls find no page and no window.
    void Detach();

    // ILanyxHTMLView
    /// S_OK when the page ran it, or when it was queued to run in order (from the module's
    /// callbacks; calls without a result only); kBusy when the result was wanted there; S_FALSE
    /// when there is no page or it failed.
    HRESULT CallJavaScript(LPCWSTR name, VARIANT* argsLastFirst, UINT count, VARIANT* result) override;
    HRESULT Navigate(LPCWSTR url) override;
    HRESULT GetMainWnd(HWND* wnd) override;

    // ILanyxWindowHost
    HRESULT SetForegroundWindow(HWND wnd) override;
    HRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    HRESULT GetWindowText(HWND wnd, BSTR* text) override;
    /// Shows the box and returns at once: S_OK; E_PENDING when `answer` is asked for, which
    /// nothing may wait for here (it is set to 0).
    HRESULT MessageBox(LPCWSTR text, LPCWSTR caption, UINT type, int* answer) override;

private:
    ~CApiHostView() override = default;
    Window* Find(HWND wnd) const;

    WindowSystem& m_windows;
    CPageCallPort* m_port;
    std::function<Window*()> m_mainWindow;
    bool m_detached = false;
};
