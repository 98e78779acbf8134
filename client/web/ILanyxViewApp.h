#pragma once
// What a CLanyxView and its window.external need of the application: the script target, the
// windows it opens, the session, the settings, and the loop. The application implements it.
#include "client/web/CgiReportUploader.h"
#include "client/web/ILanyxHTMLView.h"
#include "client/web/WebSessionValues.h"
#include "client/session/IViewSession.h"
#include "platform/web/WebView.h"

#include <functional>
#include <span>
#include <string>

class CAgentSettings;
class CLanyxView;
class Profile;

enum class SubFrameKind {
    Capture = 0,  ///< hands its first navigation to the default browser and closes
    Back = 1,     ///< a hidden frame with a CLanyxView
};

/// A secondary frame the application created; it owns itself and its view.
class ISubFrame {
public:
    /// Navigates the frame's view; non-empty `postData` is sent as a form POST.
    virtual void Navigate(const std::u16string& url, const std::string& postData) = 0;
    virtual void MoveWindow(int x, int y, int width, int height) = 0;
    virtual void CenterWindow() = 0;
    virtual void ShowWindow(bool show) = 0;
    /// Whether closing the frame ends the program.
    virtual void SetClosingQuits(bool quits) = 0;

protected:
    ~ISubFrame() = default;
};

class ILanyxViewApp {
public:
    virtual ~ILanyxViewApp() = default;

    /// Makes `view` the script target (one reference kept); null releases the current one.
    virtual void SetScriptTarget(CLanyxView* view) = 0;
    /// The forwarding page call on the script target, arguments in the page's order, through
    /// the page-call port: 1 when it ran (or was queued), else 0.
    virtual int CallPage(const std::u16string& name, std::span<const VARIANT> args, VARIANT* result) = 0;
    /// The agent pressed Alt+`letter` ('S', 'C', 'A') in a frame's page, after every key typed
    /// before it reached that page.
    virtual void OnHotkey(char letter) = 0;
    /// After a web login: the login step, then the home page in the script target.
    virtual BOOL OpenHomePage(ULONGLONG flags, const std::u16string& host) = 0;
    /// Hides the main frame and shows the login window on `url`.
    virtual BOOL OpenLoginWindow(const std::u16string& url) = 0;
    /// A new secondary frame, or null when none can be created.
    virtual ISubFrame* CreateSubFrame(SubFrameKind kind) = 0;
    /// A page asks for a new window: a capture window's view made with
    /// `opener.CreateRelated`, or null for the browser's default behaviour.
    virtual IWebView* CaptureNewWindow(IWebView& opener, const NewWindowRequest& request) = 0;

    /// The main window of the user-interface thread, or null.
    virtual HWND MainWindow() const = 0;
    /// Some window of the desktop is in the foreground.
    virtual bool HasForegroundWindow() const = 0;
    /// When the main window has a tray icon and is hidden: animates the tray icon between the
    /// signed-in and the attention icon (600 ms each, no limit). True when it started.
    virtual bool StartTrayAttention() = 0;
    /// Stops the tray icon's animation, when the tray icon exists.
    virtual void StopTrayAnimation() = 0;

    /// A program setting (section, key); empty when missing.
    virtual std::u16string Setting(std::u16string_view section, std::u16string_view key) const = 0;
    virtual IViewSession& Session() = 0;
    /// The agent's four choices (the application's per-agent setters and getters).
    virtual CAgentSettings& AgentSettings() = 0;
    /// The user's profile, where the auto-login record lives.
    virtual Profile& UserProfile() = 0;
    virtual CWebSessionValues& WebSession() = 0;
    virtual CCgiInfoQueue& CgiReports() = 0;
};
