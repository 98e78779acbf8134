#pragma once
// The embedded browser as the web host sees it: one interface, a WebKitGTK implementation
// (WebViewGtk.h) and an in-memory fake for unit tests (FakeWebView.h).
#include "com/Dispatch.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class IWebView;

/// Result codes of a page-function call.
enum : int {
    kPageCallOk = 1,          ///< found and invoked
    kPageCallFailed = 0,      ///< lookup failed, the function threw, timed out or its process ended
    kPageCallNoDocument = -10,  ///< nothing loaded, or the document's process is gone
    kPageCallNoScript = -14,  ///< a document without a script context bound to the view (still loading)
};

/// Why a page call failed, beyond its code.
constexpr HRESULT WEB_E_TIMEOUT = MakeHResult(0x800705B4u);      ///< the deadline passed; a late answer is dropped
constexpr HRESULT WEB_E_PROCESSGONE = MakeHResult(0x800706BEu);  ///< the web process ended during the call

struct PageCallResult {
    int code = kPageCallFailed;
    /// S_OK, DISP_E_UNKNOWNNAME, DISP_E_EXCEPTION, WEB_E_TIMEOUT, WEB_E_PROCESSGONE, ...
    HRESULT hr = E_FAIL;
    /// The page's exception text, when there is one.
    std::u16string error;
    /// The document's URL at the time of the call, for the log line.
    std::u16string url;
};

/// Bits of NavigationRequest::flags. An ordinary navigation (navigate call, link, form,
/// script) has flags 0.
enum NavigationFlags : std::uint32_t {
    kNavBackForward = 0x1,
    kNavReload = 0x2,
    kNavRedirect = 0x4,
    kNavFormResubmit = 0x8,
};

struct NavigationRequest {
    std::u16string url;
    std::uint32_t flags = 0;
    /// Empty for the top frame; the frame's name for a named sub-frame target.
    std::u16string targetFrame;
    bool userGesture = false;
};

struct NewWindowRequest {
    std::u16string url;
    std::u16string targetFrame;
    bool userGesture = false;
};

/// Why a top-frame load failed, as far as a host cares.
enum class LoadFailureKind {
    Connection,         // the server could not be reached or the transfer broke off
    UnsupportedScheme,  // no handler for the address's scheme
    CannotShow,         // the response arrived but is not something a view shows
    Other,
};

struct LoadFailure {
    std::u16string url;
    std::u16string message;
    int code = 0;
    LoadFailureKind kind = LoadFailureKind::Connection;
};

enum class TerminationReason { Crashed, OutOfMemory, Unresponsive, Killed };

/// Events of one view, delivered on the main loop. Every method has a harmless default.
class IWebViewHost {
public:
    virtual ~IWebViewHost() = default;
    /// Set `cancel` to stop the navigation silently (no load-failed follows).
    virtual void OnBeforeNavigate(IWebView&, const NavigationRequest&, bool& cancel) { (void)cancel; }
    /// The top frame finished loading a document (not after a failure).
    virtual void OnNavigateComplete(IWebView&, const std::u16string& url) { (void)url; }
    virtual void OnTitleChange(IWebView&, const std::u16string& title) { (void)title; }
    /// A page asks for a new window. Return a view made with `opener.CreateRelated` (owned by
    /// the host) to load it there, or null to refuse.
    virtual IWebView* OnNewWindow(IWebView& opener, const NewWindowRequest&) { (void)opener; return nullptr; }
    /// The top frame could not load. Return true when the host shows its own page instead of
    /// the browser's error page.
    virtual bool OnLoadFailed(IWebView&, const LoadFailure&) { return false; }
    /// An unhandled script error when the view is not silent. Return true if handled.
    virtual bool OnScriptError(IWebView&, const std::u16string& message, const std::u16string& url, int line) {
        (void)message, (void)url, (void)line;
        return false;
    }
    /// The page's process ended; every pending call has failed. Reload() recovers. Views made
    /// with CreateRelated share one process and each gets this call. When the process was
    /// ended because one of them stopped responding (Unresponsive), every one of them reloads
    /// its document by itself after this call.
    virtual void OnProcessTerminated(IWebView&, TerminationReason) {}
    /// The agent pressed Alt with `letter` ('S', 'C' or 'A') in the page: the page has had
    /// every key typed before it, and never sees this one.
    virtual void OnHotkey(IWebView&, char letter) { (void)letter; }
};

class IWebView {
public:
    virtual ~IWebView() = default;

    /// Starts a navigation. POST data is sent as a form post (application/x-www-form-urlencoded).
    virtual void Navigate(const std::u16string& url, const std::string& postData = {},
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) = 0;
    virtual void Reload() = 0;
    virtual void Stop() = 0;
    /// The current document's URL (empty before the first load).
    virtual std::u16string Url() const = 0;
    virtual std::u16string Title() const = 0;

    /// window.external for pages whose origin the environment allows. Held with a reference.
    virtual void SetExternal(IDispatch* external) = 0;
    /// Silent: script errors nobody handled are logged only, never handed to the host.
    virtual void SetSilent(bool silent) = 0;
    /// When set, every script error goes to handler's DISPID_VALUE (message, url, line); a true
    /// result marks it handled (the page's window.onerror answered by the host).
    virtual void SetErrorHandler(IDispatch* handler) = 0;
    /// Upper bound on a page-function call; default 5 s.
    virtual void SetCallDeadline(std::chrono::milliseconds deadline) = 0;

    /// Calls the page's global function `name` synchronously with `args` in the page's order
    /// (the first parameter first). The page may call window.external while it runs, and so on, to any depth.
    ///
    /// The real view waits for the answer by running the main loop: timers, socket callbacks
    /// and other views' events run inside the call (only the user's input to this view is held
    /// back). The call never blocks the loop and fails with WEB_E_TIMEOUT at its deadline
    /// whether or not the page ever took it, unless a page of its process waits for its user in
    /// a dialog: that time does not count. The program's callers go through its page-call port,
    /// which says where a call may start (client/web/PageCallPort.h).
    virtual PageCallResult CallFunction(std::u16string_view name, std::span<const VARIANT> args,
                                        VARIANT* result) = 0;

    /// A new view sharing this view's web process and session, for OnNewWindow.
    virtual std::unique_ptr<IWebView> CreateRelated(IWebViewHost& host) = 0;

    /// The GtkWidget of a real view (null for the fake), for the window layer to place.
    virtual void* NativeWidget() = 0;
};
