#pragma once
// The client's side of the API module: the interface of every client web view, and what the
// module asks of the client's windows. The client implements both on its main view; the module
// only calls them.
#include "com/ComObject.h"
#include "com/Variant.h"

#include <cstdint>

/// A top-level window of the window layer, as Windows spells it.
struct HWND__;
using HWND = HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct ILanyxHTMLView : IUnknown {
    /// Calls the page function `name` with `count` arguments held last-first in `args` (the
    /// page's last parameter is args[0]). `result` (may be null) receives the page's answer;
    /// the caller owns and clears it. S_OK when the function was found and ran, S_FALSE
    /// otherwise (no page, no such function, the function threw).
    virtual HRESULT CallJavaScript(LPCWSTR name, VARIANT* args, UINT count, VARIANT* result) = 0;
    /// Navigates this view to `url` with no post data and no extra headers. Always S_OK.
    virtual HRESULT Navigate(LPCWSTR url) = 0;
    /// Stores the application's main window (null when there is none) when `wnd` is not null.
    /// Always S_OK.
    virtual HRESULT GetMainWnd(HWND* wnd) = 0;

protected:
    ~ILanyxHTMLView() = default;
};
LANYX_INTERFACE_ID(ILanyxHTMLView, 0xA67C302C, 0x6CBE, 0x476A, 0xAB, 0x49, 0xFC, 0x24, 0xF1, 0xC7, 0x76, 0xB1);

/// The window functions the module needs from the desktop the client runs on (on Windows it
/// calls the system for them). The module asks the host view for this interface; a host
/// without it still gets its page calls, only the window steps are left out.
struct ILanyxWindowHost : IUnknown {
    /// Makes `wnd` the foreground window.
    virtual HRESULT SetForegroundWindow(HWND wnd) = 0;
    /// Sends message `msg` to `wnd` and waits until it is handled; `result` (may be null)
    /// receives the window's answer. E_INVALIDARG for a window that does not exist.
    virtual HRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
    /// The window's title as a new BSTR the caller frees. E_INVALIDARG for an unknown window.
    virtual HRESULT GetWindowText(HWND wnd, BSTR* text) = 0;
    /// A modal message box without owner; `answer` (may be null) receives the button id.
    virtual HRESULT MessageBox(LPCWSTR text, LPCWSTR caption, UINT type, int* answer) = 0;

protected:
    ~ILanyxWindowHost() = default;
};
LANYX_INTERFACE_ID(ILanyxWindowHost, 0x5E0B6D1A, 0x2F47, 0x4C83, 0x9B, 0x3E, 0x71, 0xA2, 0x0C, 0x58, 0xD4, 0x16);

/// Restores and activates the client's main frame.
constexpr UINT kMsgRestoreActivate = 2024;
