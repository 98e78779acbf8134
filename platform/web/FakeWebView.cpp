/*
 * Implements the in-memory view. Navigation requests go into a queue that RunNavigations drains in
 * order; each Load asks the host first, looks the URL up in the FakeWeb, and reports either
 * failure or title and completion. Page calls run the matching native function through a
 * FakeScript, which reaches window.external through HostCalls. A shared alive flag lets each loop
 * stop once a host callback has destroyed the view.
 */
#include "platform/web/FakeWebView.h"

#include "platform/web/HostCalls.h"

#include "common/TextConv.h"

HRESULT FakeScript::CallExternal(std::u16string_view name, std::vector<CVariant> args, CVariant* result) {
    m_lastError.clear();
    // The grant is decided per document in Load, so a function on a page from a refused origin
    // fails here and can read the message through LastError.
    if (!m_view.m_externalAllowed) {
        m_lastError = u"window.external is not available";
        return E_ACCESSDENIED;
    }
    CVariant scratch;
    return HostCalls::InvokeExternal(m_view.m_external.Get(), name, args, result ? result : &scratch, m_lastError);
}

HRESULT FakeScript::Throw(std::u16string message) {
    m_thrown = std::move(message);
    return DISP_E_EXCEPTION;
}

FakeWebView::FakeWebView(FakeWeb& web, IWebViewHost& host, ExternalPolicy policy, std::string programPath)
    : m_web(web), m_host(host), m_policy(std::move(policy)), m_programPath(std::move(programPath)) {}

void FakeWebView::Navigate(const std::u16string& url, const std::string& postData,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    m_lastPost = postData;
    m_lastHeaders = headers;
    NavigationRequest req;
    req.url = url;
    m_queue.push_back(req);
    RunNavigations();
}

void FakeWebView::Reload() {
    if (m_url.empty()) return;
    NavigationRequest req;
    req.url = m_url;
    req.flags = kNavReload;
    m_queue.push_back(req);
    RunNavigations();
}

void FakeWebView::ClickLink(const std::u16string& url, const std::u16string& target) {
    if (target == u"_blank") {
        // A _blank click never touches this view's queue; when the host returns no view, the link
        // goes nowhere.
        NewWindowRequest req{url, target, true};
        if (IWebView* other = m_host.OnNewWindow(*this, req)) other->Navigate(url);
        return;
    }
    NavigationRequest req;
    req.url = url;
    req.targetFrame = target;
    req.userGesture = true;
    m_queue.push_back(req);
    RunNavigations();
}

// Navigations requested from inside a host callback run after the current one, as they
// would on the real view's loop.
void FakeWebView::RunNavigations() {
    // A call made from inside a host callback only enqueues; the outer loop reaches its request
    // after the current Load returns.
    if (m_navigating) return;
    m_navigating = true;
    // The local copy keeps the flag readable after a callback deletes this view; from then on,
    // neither the loop nor the reset of m_navigating touches members.
    auto alive = m_alive;
    while (*alive && !m_queue.empty()) {
        NavigationRequest req = m_queue.front();
        m_queue.pop_front();
        Load(req);
    }
    if (*alive) m_navigating = false;
}

void FakeWebView::Load(const NavigationRequest& req) {
    auto alive = m_alive;
    bool cancel = false;
    m_host.OnBeforeNavigate(*this, req, cancel);
    if (cancel || !*alive) return;
    const FakePage* page = m_web.Find(req.url);
    // State is replaced before the lookup, so a missing page still changes the URL, clears the
    // page and revokes window.external before OnLoadFailed.
    m_crashed = false;
    m_url = req.url;
    m_page = page;
    m_externalAllowed = false;
    if (!page) {
        LoadFailure failure{req.url, u"page not found", 404};
        m_host.OnLoadFailed(*this, failure);
        return;
    }
    m_externalAllowed = m_policy.Allows(TextConv::ToUtf8(req.url), m_programPath);
    m_host.OnTitleChange(*this, page->title);
    if (!*alive) return;
    m_host.OnNavigateComplete(*this, req.url);
}

PageCallResult FakeWebView::CallFunction(std::u16string_view name, std::span<const VARIANT> pageArgs,
                                         VARIANT* result) {
    PageCallResult r;
    r.url = m_url;
    if (!m_page || m_crashed) {
        r.code = kPageCallNoDocument;
        return r;
    }
    auto fn = m_page->functions.find(std::u16string(name));
    if (fn == m_page->functions.end()) {
        // Only hr is set and code keeps its initial value, which keeps an unknown name apart from
        // a missing or crashed document.
        r.hr = DISP_E_UNKNOWNNAME;
        return r;
    }
    std::vector<CVariant> args(pageArgs.begin(), pageArgs.end());
    FakeScript script(*this);
    CVariant out;
    // Copy the function: it may navigate this view away from its page while it runs.
    FakeFunction run = fn->second;
    r.hr = run(script, args, out);
    if (FAILED(r.hr)) {
        r.error = script.m_thrown;
        return r;
    }
    r.code = kPageCallOk;
    if (result) {
        // The caller's old value is cleared first, then out is handed over through Detach.
        VariantClear(result);
        out.Detach(result);
    }
    return r;
}

std::unique_ptr<IWebView> FakeWebView::CreateRelated(IWebViewHost& host) {
    return std::make_unique<FakeWebView>(m_web, host, m_policy, m_programPath);
}

void FakeWebView::RaiseScriptError(const std::u16string& message, int line) {
    HostCalls::DeliverScriptError(m_errorHandler.Get(), m_silent, m_host, *this, message, m_url, line);
}

void FakeWebView::Crash() {
    // Crashing with no document, or crashing twice, does nothing, so OnProcessTerminated fires
    // once per loaded document.
    if (!m_page || m_crashed) return;
    m_crashed = true;
    m_externalAllowed = false;
    m_host.OnProcessTerminated(*this, TerminationReason::Crashed);
}
