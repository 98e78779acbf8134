/*
 * Hosts the embedded browser for one frame and turns its events into the application's rules:
 * error pages are replaced by the built-in one, titles go to the frame, and crashed pages are
 * reloaded. Page calls from the program and from the view's own timers go through CallJavaScript,
 * which logs each stage and hands the answer back only on success. Browser events that lead to
 * page calls do not call the page directly; they use Post, so the event returns first and the step
 * runs later at the top level of the loop. OnCreate, OnInitialUpdate and OnDestroy must come in
 * that order, and each checks what the step before it left.
 */
#include "client/web/LanyxView.h"

#include "client/web/BuiltInPages.h"
#include "client/web/FlashCycle.h"
#include "client/web/ILanyxViewApp.h"
#include "client/web/ILanyxViewContainer.h"
#include "client/web/LanyxExternal.h"
#include "client/web/PageCallPort.h"
#include "platform/web/WebPolicy.h"

#include "common/Clock.h"
#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "client/session/LanyxHosts.h"
#include "platform/shell/ShellPaths.h"

namespace {

constexpr const char* kViewCategory = "LanyxView";
constexpr const char* kCallCategory = "CallJavaScript";
// A page whose process keeps dying is reloaded at most this often.
constexpr std::uint32_t kCrashReloadMs = 10000;

std::string U8(std::u16string_view s) { return TextConv::ToUtf8(s); }

bool IsBrowserErrorPage(std::u16string_view url) {
    return url.starts_with(u"res://") && url.find(u".dll/") != std::u16string_view::npos;
}

}  // namespace

ComPtr<CLanyxView> CLanyxView::Create(ILanyxViewApp& app, WebViewFactory factory) {
    return ComPtr<CLanyxView>::Adopt(new CLanyxView(app, std::move(factory)));
}

CLanyxView::CLanyxView(ILanyxViewApp& app, WebViewFactory factory)
    : m_app(app),
      m_factory(std::move(factory)),
      m_reports(app.CgiReports()) {
    // Set by Load only when the profile holds a record; only then is it logged.
    bool found = false;
    m_autoLogin = tagAutoLoginInfo::Load(app.UserProfile(), &found);
    if (found) ZRLOG(2, kViewCategory, "AfxGetApp()->GetProfileBinary AutoLogin");
}

CLanyxView::~CLanyxView() {
    *m_alive = false;
    if (m_external) m_external->Detach();
    m_flash.reset();
    m_web.reset();
    m_autoLogin.Wipe();
}

IDispatch* CLanyxView::External() const { return m_external.Get(); }

bool CLanyxView::OnCreate(ILanyxViewContainer& frame) {
    m_frame = &frame;
    if (!BuiltInPages::Has(kErrorPage)) ZRLOG(1, kViewCategory, "the built-in pages are missing");
    m_flash = std::make_unique<CFlashCycle>(frame, m_app);
    m_external = MakeComObject<CLanyxExternal>(*this);
    // An empty factory, or one that returns null, leaves m_web null, so OnCreate fails and every
    // later browser call is skipped.
    m_web = m_factory ? m_factory(*this) : nullptr;
    if (!m_web) {
        ZRLOG(1, kViewCategory, "cannot create the browser view");
        return false;
    }
    m_web->SetExternal(m_external.Get());
    m_reports.Start();
    return true;
}

void CLanyxView::OnInitialUpdate() {
    // Runs only when the popup has not cleared host setup and OnCreate made both the frame and the
    // browser.
    if (!m_bHostSetup || !m_web || !m_frame) return;
    m_web->Navigate(u"about:blank");
    m_frame->SetWindowText(u"Lanyx");
    m_bRegistered = true;
    m_app.SetScriptTarget(this);
}

void CLanyxView::OnDestroy() {
    // Withdrawing the script target below may drop another reference to this view; the local one
    // keeps the object alive until this method returns.
    ComPtr<CLanyxView> keep(this);
    m_reports.Finish();
    m_sizer.Stop();
    m_relogin.Stop();
    m_flash.reset();
    if (m_external) m_external->Detach();
    // The page may be the one whose call brought us here: let the browser go once the
    // current event is over.
    if (m_web) {
        m_web->SetExternal(nullptr);
        // The posted task owns the browser, so it is destroyed only after the task has run,
        // outside the event that may still be running inside it.
        MainLoop::Post([web = std::shared_ptr<IWebView>(std::move(m_web))] {});
    }
    m_frame = nullptr;
    if (m_bRegistered) {
        m_bRegistered = false;
        m_app.SetScriptTarget(nullptr);
    }
}

HRESULT CLanyxView::CallJavaScript(LPCWSTR name, VARIANT* argsLastFirst, UINT count, VARIANT* result) {
    if (!name) return E_POINTER;
    if (count && !argsLastFirst) count = 0;
    // Borrowed, in the page's order.
    std::vector<VARIANT> args(count);
    // Reverses the COM order: with count 3 and argsLastFirst {c, b, a}, args becomes {a, b, c}.
    for (UINT i = 0; i < count; ++i) args[i] = argsLastFirst[count - 1 - i];
    // Only 1 maps to S_OK; 0, -10 and -14 all become S_FALSE.
    return CallJavaScript(std::u16string(name), args, result) == 1 ? S_OK : S_FALSE;
}

HRESULT CLanyxView::Navigate(LPCWSTR url) {
    if (url && m_web) m_web->Navigate(url);
    return S_OK;
}

HRESULT CLanyxView::GetMainWnd(HWND* wnd) {
    if (wnd) *wnd = m_app.MainWindow();
    return S_OK;
}

int CLanyxView::CallJavaScript(const std::u16string& name, std::span<const VARIANT> args, VARIANT* result) {
    ComPtr<CLanyxView> keep(this);  // the page may close our frame while it runs
    const std::string n = U8(name);
    ZRLOG(2, kCallCategory, "CLanyxView::CallJavaScript:%s enter", n.c_str());
    if (!m_web) {
        ZRLOG(2, kCallCategory, "%s-- CLanyxView::CallJavaScript lpDisp  == NULL", n.c_str());
        return kPageCallNoDocument;
    }
    PageCalls::CheckStart(n.c_str());
    CVariant local;
    const PageCallResult r = m_web->CallFunction(name, args, &local);
    // The browser can report that it has no document even though m_web exists; this gives the same
    // result as having no browser.
    if (r.code == kPageCallNoDocument) {
        ZRLOG(2, kCallCategory, "%s-- CLanyxView::CallJavaScript lpDisp  == NULL", n.c_str());
        return kPageCallNoDocument;
    }
    ZRLOG(2, kCallCategory, " URL\xEF\xBC\x9A %s Function\xEF\xBC\x9A%s", U8(r.url).c_str(), n.c_str());
    if (r.code == kPageCallNoScript) {
        ZRLOG(2, kCallCategory, "%s-- CLanyxView::CallJavaScript pScript  == NULL", n.c_str());
        return kPageCallNoScript;
    }
    // A function the page does not define ends here as a plain failure, before the GetIDsOfNames
    // and Invoke log lines.
    if (r.code != kPageCallOk && r.hr == DISP_E_UNKNOWNNAME) {
        ZRLOG(2, kCallCategory, "CLanyxView::CallJavaScript:%s leave", n.c_str());
        return kPageCallFailed;
    }
    ZRLOG(2, kCallCategory, "%s--GetIDsOfNames", n.c_str());
    const bool ok = r.code == kPageCallOk;
    if (ok) ZRLOG(2, kCallCategory, "%s--Invoke success", n.c_str());
    if (!result) ZRLOG(2, kCallCategory, "%s--Invoke pvaResult == NULL", n.c_str());
    if (!ok) {
        ZRLOG(2, kCallCategory, "%s--Invoke FAILED(hr) errorid %u", n.c_str(), static_cast<unsigned>(r.hr));
    } else if (result) {
        // The caller's result is touched only on success: its old content is cleared, then
        // ownership of the answer moves into it. On failure it is left as it was.
        VariantClear(result);
        local.Detach(result);
    }
    if (!result) ZRLOG(2, kCallCategory, "%s--CLanyxView::CallJavaScript No return value", n.c_str());
    ZRLOG(2, kCallCategory, "CLanyxView::CallJavaScript:%s leave", n.c_str());
    return ok ? kPageCallOk : kPageCallFailed;
}

void CLanyxView::Post(std::function<void(CLanyxView&)> step) {
    PageCalls::Queue([weak = std::weak_ptr<bool>(m_alive), self = this, step = std::move(step)] {
        auto alive = weak.lock();
        if (!alive || !*alive) return;
        ComPtr<CLanyxView> keep(self);
        step(*self);
    });
}

std::u16string CLanyxView::BuiltInUrl(const char* name) {
    return TextConv::FromUtf8(BuiltInPageUrl(Shell::ProgramPath(), name));
}

void CLanyxView::LoadBuiltInPage(const char* name) {
    if (m_web) m_web->Navigate(BuiltInUrl(name));
}

void CLanyxView::OnBeforeNavigate(IWebView& web, const NavigationRequest& req, bool& cancel) {
    // An empty value counts as "1".
    const std::u16string silent = m_app.Setting(u"setting", u"silent");
    // Any other value turns silent mode on unless it parses to zero, so "0" turns it off and "2"
    // keeps it on.
    web.SetSilent(silent.empty() || ZRLog::TextToInt(silent) != 0);

    ZRLOG(2, kViewCategory, " OnBeforeNavigate2 nFlags %d target %s URL %s", static_cast<int>(req.flags),
          U8(req.targetFrame).c_str(), U8(req.url).c_str());

    const std::u16string loginPage = TextConv::FromUtf8(LanyxHosts::CgiHost() + "/mcs_login");
    // Only a navigation with no flags whose address contains the login page starts the sizer; the
    // substring match also accepts addresses with queries after the path.
    if (req.flags == 0 && req.url.find(loginPage) != std::u16string::npos) m_sizer.Start();

    // Only the top frame is redirected (empty target frame); an error page inside a sub-frame is
    // left alone.
    if (IsBrowserErrorPage(req.url) && req.targetFrame.empty()) {
        cancel = true;
        ReplaceWithErrorPage();
    }
}

void CLanyxView::OnNavigateComplete(IWebView& web, const std::u16string&) {
    // Catches an error page that arrived without passing the check in OnBeforeNavigate.
    if (IsBrowserErrorPage(web.Url())) ReplaceWithErrorPage();
}

// A page that failed to load is where the old browser showed its own error page.
bool CLanyxView::OnLoadFailed(IWebView&, const LoadFailure& failure) {
    // When the built-in error page itself fails, false is returned so the view does not replace it
    // with itself again and again.
    if (failure.url == BuiltInUrl(kErrorPage)) {
        ZRLOG(1, kViewCategory, "the built-in error page does not load: %s", U8(failure.message).c_str());
        return false;
    }
    // The old browser offered such content for download and left the page as it was; only a
    // page that could not be reached became its error page.
    if (failure.kind == LoadFailureKind::CannotShow) {
        ZRLOG(2, kViewCategory, "cannot show %s: %s", U8(failure.url).c_str(), U8(failure.message).c_str());
        return true;
    }
    ZRLOG(2, kViewCategory, "cannot load %s: %s", U8(failure.url).c_str(), U8(failure.message).c_str());
    ReplaceWithErrorPage();
    return true;
}

void CLanyxView::ReplaceWithErrorPage() {
    // The browser event returns before the page hears anything; the step first tells the current
    // page es_setCheckLogout(0), then loads the error page.
    Post([](CLanyxView& v) {
        CVariant zero(ULONG{0});
        v.CallJavaScript(u"es_setCheckLogout", AsVariants(zero), nullptr);
        v.LoadBuiltInPage(kErrorPage);
    });
    // The sizer starts now, not in the queued step, so its ticks begin while the replacement is
    // still pending.
    m_sizer.Start();
}

void CLanyxView::OnHotkey(IWebView&, char letter) {
    // The popup's notice page has no say in the workbench.
    if (m_frame && m_frame->Kind() != FrameKind::Popup) m_app.OnHotkey(letter);
}

void CLanyxView::OnTitleChange(IWebView&, const std::u16string& title) {
    if (!m_frame || m_frame->Kind() == FrameKind::Popup) return;
    // WebKit reports an empty title for a page without one; the frame keeps its text then.
    if (title.empty() || m_frame->WindowText() == title) return;
    m_frame->SetWindowText(title);
    // With a client rect of (0, 0, 800, 600) the repainted strip is (0, 0, 756, 30): the caption
    // row left of the buttons.
    FrameRect strip = m_frame->ClientRect();
    strip.right -= kCaptionButtonsWidth;
    strip.bottom = strip.top + kCaptionHeight;
    m_frame->InvalidateRect(strip);
    m_frame->UpdateWindow();
}

IWebView* CLanyxView::OnNewWindow(IWebView& opener, const NewWindowRequest& request) {
    return m_app.CaptureNewWindow(opener, request);
}

void CLanyxView::OnProcessTerminated(IWebView&, TerminationReason why) {
    ZRLOG(1, kViewCategory, "the page's process ended (%d)", static_cast<int>(why));
    const std::uint32_t now = Clock::TickCount();
    // The first crash always reloads. With a reload at 1000 ms, a crash at 5000 is ignored and one
    // at 12000 reloads again; the unsigned difference stays right across a wrap of the tick count.
    if (m_bCrashReloaded && now - m_lastCrashReload < kCrashReloadMs) return;
    m_bCrashReloaded = true;
    m_lastCrashReload = now;
    Post([](CLanyxView& v) {
        // The browser may be gone by the time the step runs, so it is checked again.
        if (v.m_web) v.m_web->Reload();
    });
}

void CLanyxView::SetWebSize(int width, int height) {
    // Before OnCreate and after OnDestroy there is no frame, and the size request is dropped.
    if (m_frame) CPageSizer::Resize(*m_frame, width, height);
}

void CLanyxView::FlashWindow() {
    if (m_flash) m_flash->Start();
}

void CLanyxView::StopFlashWindow() {
    if (m_flash) m_flash->Stop();
}

void CLanyxView::StartRelogin() { m_relogin.Start(); }

void CLanyxView::ReportFailure(tagCgiInfo entry) { m_reports.Add(std::move(entry)); }
