#pragma once
// The custom interface of every client web view: how the application and the API module
// reach a page.
#include "com/ComObject.h"
#include "com/Variant.h"

/// A top-level window of the window layer, as Windows spells it.
struct HWND__;
using HWND = HWND__*;

struct ILanyxHTMLView : IUnknown {
    /// Calls the page function `name` with `count` arguments held last-first in `args` (the
    /// page's last parameter is args[0]). `result` (may be null) receives the page's answer;
    /// the caller owns and clears it. S_OK when the function was found and ran, S_FALSE
    /// otherwise (no page, no such function, the function threw).
    virtual HRESULT CallJavaScript(LPCWSTR name, VARIANT* args, UINT count, VARIANT* result) = 0;
    /// Navigates this view to `url` with no post data and no extra headers. Always S_OK.
    virtual HRESULT Navigate(LPCWSTR url) = 0;
    /// Stores the application's main window (null when there is none) when `wnd` is not
    /// null. Always S_OK.
    virtual HRESULT GetMainWnd(HWND* wnd) = 0;

protected:
    ~ILanyxHTMLView() = default;
};
LANYX_INTERFACE_ID(ILanyxHTMLView, 0xA67C302C, 0x6CBE, 0x476A, 0xAB, 0x49, 0xFC, 0x24, 0xF1, 0xC7, 0x76, 0xB1);
