#pragma once
// The embedded-browser view the agent's web application runs in: window.external for its
// pages, page calls, the navigation rules with the built-in error page and flashing. Sizing the
// frame to the page, the relogin countdown and the failure reports run beside it, each on its
// own timer.
#include "client/web/AutoLoginInfo.h"
#include "client/web/FailureReporter.h"
#include "client/web/ILanyxHTMLView.h"
#include "client/web/PageSizer.h"
#include "client/web/ReloginCountdown.h"
#include "platform/web/WebView.h"

#include <functional>
#include <span>
#include <memory>

class CFlashCycle;
class CLanyxExternal;
class ILanyxViewApp;
class ILanyxViewContainer;

/// Makes the browser for a view; the view is its host.
using WebViewFactory = std::function<std::unique_ptr<IWebView>(IWebViewHost& host)>;

class CLanyxView final : public ComObject<ILanyxHTMLView>, public IWebViewHost {
public:
    static constexpr const char* kErrorPage = "error_desk.htm";
    /// Width of the caption buttons and height of the caption strip a new title repaints.
    static constexpr int kCaptionButtonsWidth = 44;
    static constexpr int kCaptionHeight = 30;

    /// A new view; loads the auto-login record from the profile.
    static ComPtr<CLanyxView> Create(ILanyxViewApp& app, WebViewFactory factory);

    /// The popup clears it before OnCreate: no main-host setup at the initial update.
    void SetHostSetup(bool hostSetup) { m_bHostSetup = hostSetup; }
    /// The create message: makes the browser, gives its pages window.external and starts the
    /// report timer. False when no browser could be made.
    bool OnCreate(ILanyxViewContainer& frame);
    /// Main-host setup: "about:blank", the frame's title, and registration as the script target.
    void OnInitialUpdate();
    /// Uploads one pending report, closes the browser and withdraws the script target.
    void OnDestroy();

    // ILanyxHTMLView (its page call takes the arguments last first, as the COM caller does)
    HRESULT CallJavaScript(LPCWSTR name, VARIANT* argsLastFirst, UINT count, VARIANT* result) override;
    HRESULT Navigate(LPCWSTR url) override;
    HRESULT GetMainWnd(HWND* wnd) override;

    /// Calls the page function `name` with `args` in the page's order. Returns 1 when it was
    /// found and ran; 0 when it is unknown or failed; -10 with no document; -14 when the
    /// document has no script yet. Only where the page-call port allows a call to start.
    int CallJavaScript(const std::u16string& name, std::span<const VARIANT> args, VARIANT* result);

    /// Shows one of the program's built-in pages ("res://<program>/<name>").
    void LoadBuiltInPage(const char* name);

    // What window.external does through the view.
    void FlashWindow();
    void StopFlashWindow();
    /// Sizes the frame so that the page area is width x height, and centres it.
    void SetWebSize(int width, int height);
    /// Re-probes the servers and starts the 5 s countdown to es_doRelogin.
    void StartRelogin();
    /// Queues a failure report; the tenth queued entry starts an upload at once.
    void ReportFailure(tagCgiInfo entry);

    /// The record loaded at construction (ef_GetBossId and kin).
    const tagAutoLoginInfo& AutoLoginRecord() const { return m_autoLogin; }
    ILanyxViewApp& App() { return m_app; }
    /// The frame, from OnCreate until OnDestroy.
    ILanyxViewContainer* Frame() const { return m_frame; }
    IWebView* WebView() const { return m_web.get(); }
    IDispatch* External() const;
    bool Registered() const { return m_bRegistered; }
    bool Reporting() const { return m_reports.Reporting(); }
    /// The report upload; one in progress when the view goes keeps it until it ends.
    std::weak_ptr<CCgiReportUploader> Uploader() const { return m_reports.Uploader(); }
    bool HostSetup() const { return m_bHostSetup; }
    CFlashCycle* Flash() const { return m_flash.get(); }

    // IWebViewHost: the browser's events.
    void OnBeforeNavigate(IWebView&, const NavigationRequest& request, bool& cancel) override;
    void OnNavigateComplete(IWebView&, const std::u16string& url) override;
    void OnTitleChange(IWebView&, const std::u16string& title) override;
    IWebView* OnNewWindow(IWebView& opener, const NewWindowRequest& request) override;
    bool OnLoadFailed(IWebView&, const LoadFailure& failure) override;
    void OnProcessTerminated(IWebView&, TerminationReason why) override;
    void OnHotkey(IWebView&, char letter) override;

    /// Runs `step` at the top level of the loop (PageCalls::Queue), holding the view, unless
    /// this view is gone by then.
    void Post(std::function<void(CLanyxView&)> step);

private:
    CLanyxView(ILanyxViewApp& app, WebViewFactory factory);
    ~CLanyxView() override;

    void ReplaceWithErrorPage();
    static std::u16string BuiltInUrl(const char* name);

    ILanyxViewApp& m_app;
    WebViewFactory m_factory;
    bool m_bHostSetup = true;
    bool m_bRegistered = false;
    tagAutoLoginInfo m_autoLogin;
    CFailureReporter m_reports;
    ILanyxViewContainer* m_frame = nullptr;
    std::unique_ptr<IWebView> m_web;
    ComPtr<CLanyxExternal> m_external;
    std::unique_ptr<CFlashCycle> m_flash;
    CPageSizer m_sizer{*this};
    CReloginCountdown m_relogin{*this};
    std::uint32_t m_lastCrashReload = 0;
    bool m_bCrashReloaded = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
