/*
 * Two fake host views for the API tests. CRecordingHostView answers both ILanyxHTMLView and
 * ILanyxWindowHost, and it appends page, foreground, message and message-box calls to one `steps`
 * list in the order they arrive, so a test can check a whole sequence with a single vector
 * comparison. CPageOnlyView answers ILanyxHTMLView alone and only counts page calls, so tests can
 * cover callers that must cope without window functions. Narrow turns UTF-16 text into a byte
 * string for comparisons and messages.
 */
#pragma once
// A client main view for the module's tests: records page calls, window steps and message
// boxes, and answers the main window's title.
#include "platform/imapi/LanyxHTMLView.h"

#include <string>
#include <vector>

class CRecordingHostView final : public ComObject<ILanyxHTMLView, ILanyxWindowHost> {
public:
    struct PageCall {
        std::u16string function;
        std::vector<CVariant> args;  // as handed over: last argument first
    };

    HWND mainWnd = nullptr;
    std::u16string title;
    bool windowHost = true;  // answers ILanyxWindowHost
    std::vector<PageCall> calls;
    std::vector<std::string> steps;  // "foreground", "message 2024", "messagebox <text>"

    HRESULT CallJavaScript(LPCWSTR name, VARIANT* args, UINT count, VARIANT*) override {
        PageCall call;
        // A null name is recorded as an empty name rather than read.
        call.function = name ? name : u"";
        for (UINT i = 0; i < count; ++i) call.args.emplace_back(args[i]);
        calls.push_back(std::move(call));
        // The page call goes into `steps` as well, so tests can check that it comes after the
        // window steps.
        steps.push_back("page");
        return S_OK;
    }
    HRESULT Navigate(LPCWSTR) override { return S_OK; }
    HRESULT GetMainWnd(HWND* wnd) override {
        if (wnd) *wnd = mainWnd;
        return S_OK;
    }

    HRESULT SetForegroundWindow(HWND wnd) override {
        // A call for any other window is logged with different wording, so a test expecting
        // "foreground" fails if the wrong handle is used.
        steps.push_back(wnd == mainWnd ? "foreground" : "foreground of another window");
        return S_OK;
    }
    HRESULT SendMessage(HWND wnd, UINT msg, WPARAM, LPARAM, LRESULT* result) override {
        steps.push_back((wnd == mainWnd ? "message " : "message to another window ") + std::to_string(msg));
        // The caller gets 0 as the message result whenever it asks for one.
        if (result) *result = 0;
        return S_OK;
    }
    HRESULT GetWindowText(HWND wnd, BSTR* text) override {
        // Only the main window has a title; any other handle or a null out-pointer fails, so tests
        // notice a caller asking the wrong window.
        if (!text || wnd != mainWnd) return E_INVALIDARG;
        *text = SysAllocStringLen(title.data(), static_cast<UINT>(title.size()));
        return S_OK;
    }
    HRESULT MessageBox(LPCWSTR text, LPCWSTR caption, UINT type, int* answer) override {
        std::u16string t = text ? text : u"", c = caption ? caption : u"";
        // Text, caption and type are joined with '|'. Each UTF-16 unit is narrowed to one char, so
        // only ASCII text reads back intact.
        steps.push_back("messagebox " + std::string(t.begin(), t.end()) + "|" + std::string(c.begin(), c.end()) + "|" +
                        std::to_string(type));
        // The answer is always 1, whatever buttons the type asks for.
        if (answer) *answer = 1;
        return S_OK;
    }

protected:
    HRESULT QueryOtherInterface(REFIID, void**) override { return E_NOINTERFACE; }
};

/// The same view without the window functions (a host that offers only the page).
class CPageOnlyView final : public ComObject<ILanyxHTMLView> {
public:
    HWND mainWnd = nullptr;
    int calls = 0;
    HRESULT CallJavaScript(LPCWSTR, VARIANT*, UINT, VARIANT*) override {
        ++calls;
        return S_OK;
    }
    HRESULT Navigate(LPCWSTR) override { return S_OK; }
    HRESULT GetMainWnd(HWND* wnd) override {
        if (wnd) *wnd = mainWnd;
        return S_OK;
    }
};

// Narrows unit by unit, the same way the MessageBox record does.
inline std::string Narrow(std::u16string_view t) { return std::string(t.begin(), t.end()); }
