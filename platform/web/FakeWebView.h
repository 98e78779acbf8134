#pragma once
// A browser view without a browser, for unit tests of the layers above: pages live in memory
// and their "script" is a table of native functions. Navigation completes at once (in order,
// also when a host callback navigates again); everything else follows the real view's rules.
#include "platform/web/WebPolicy.h"
#include "platform/web/WebView.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>

class FakeScript;

/// A page function: `args` in page order (first first). Return S_OK with `result`, or fail
/// (script.Throw for an exception with a message; WEB_E_TIMEOUT to act as a page that ran
/// past the deadline).
using FakeFunction = std::function<HRESULT(FakeScript& script, std::span<const CVariant> args, CVariant& result)>;

struct FakePage {
    std::u16string title;
    std::map<std::u16string, FakeFunction> functions;
};

/// The pages fake views can load, by URL. URLs not listed fail to load.
class FakeWeb {
public:
    FakeWeb& Add(std::u16string url, FakePage page) {
        m_pages[std::move(url)] = std::move(page);
        return *this;
    }
    const FakePage* Find(const std::u16string& url) const {
        auto it = m_pages.find(url);
        return it == m_pages.end() ? nullptr : &it->second;
    }

private:
    std::map<std::u16string, FakePage> m_pages;
};

class FakeWebView;

/// What a running page function can do.
class FakeScript {
public:
    explicit FakeScript(FakeWebView& view) : m_view(view) {}
    /// window.external.name(args...), args in page order. Fails with E_ACCESSDENIED when the
    /// document's origin does not get window.external.
    HRESULT CallExternal(std::u16string_view name, std::vector<CVariant> args, CVariant* result = nullptr);
    /// The last CallExternal's error text.
    const std::u16string& LastError() const { return m_lastError; }
    /// Throws from the page function: `return script.Throw(u"...")`.
    HRESULT Throw(std::u16string message);
    FakeWebView& View() { return m_view; }

private:
    friend class FakeWebView;
    FakeWebView& m_view;
    std::u16string m_lastError;
    std::u16string m_thrown;
};

class FakeWebView final : public IWebView {
public:
    /// `programPath` names the built-in pages ("res://<programPath>/<name>"), which load from
    /// `web` like any other URL.
    FakeWebView(FakeWeb& web, IWebViewHost& host, ExternalPolicy policy = {}, std::string programPath = "/opt/lanyx/Lanyx");
    ~FakeWebView() override { *m_alive = false; }

    void Navigate(const std::u16string& url, const std::string& postData = {},
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) override;
    void Reload() override;
    void Stop() override {}
    std::u16string Url() const override { return m_url; }
    std::u16string Title() const override { return m_page ? m_page->title : std::u16string(); }
    void SetExternal(IDispatch* external) override { m_external = ComPtr<IDispatch>(external); }
    void SetSilent(bool silent) override { m_silent = silent; }
    void SetErrorHandler(IDispatch* handler) override { m_errorHandler = ComPtr<IDispatch>(handler); }
    void SetCallDeadline(std::chrono::milliseconds d) override { m_deadline = d; }
    PageCallResult CallFunction(std::u16string_view name, std::span<const VARIANT> args,
                                VARIANT* result) override;
    std::unique_ptr<IWebView> CreateRelated(IWebViewHost& host) override;
    void* NativeWidget() override { return nullptr; }

    // Test drivers: what a user or the page would do.
    /// A click on a link: target "_blank" asks the host for a new window, else navigates.
    void ClickLink(const std::u16string& url, const std::u16string& target = {});
    /// An uncaught exception in the page.
    void RaiseScriptError(const std::u16string& message, int line);
    /// The page's process dies: the document is gone until Reload().
    void Crash();
    /// The agent presses Alt+`letter` in the page.
    void PressHotkey(char letter) {
        if (m_page && !m_crashed) m_host.OnHotkey(*this, letter);
    }

    bool ExternalGranted() const { return m_externalAllowed; }
    /// The POST data and headers of the last navigation.
    const std::string& LastPostData() const { return m_lastPost; }
    const std::vector<std::pair<std::string, std::string>>& LastHeaders() const { return m_lastHeaders; }
    std::chrono::milliseconds CallDeadline() const { return m_deadline; }
    IDispatch* External() const { return m_external.Get(); }

private:
    void RunNavigations();
    void Load(const NavigationRequest& req);

    FakeWeb& m_web;
    IWebViewHost& m_host;
    ExternalPolicy m_policy;
    std::string m_programPath;
    ComPtr<IDispatch> m_external;
    ComPtr<IDispatch> m_errorHandler;
    bool m_silent = true;
    std::chrono::milliseconds m_deadline{5000};
    std::u16string m_url;
    const FakePage* m_page = nullptr;
    bool m_externalAllowed = false;
    bool m_crashed = false;
    std::deque<NavigationRequest> m_queue;
    bool m_navigating = false;
    std::string m_lastPost;
    std::vector<std::pair<std::string, std::string>> m_lastHeaders;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    friend class FakeScript;
};
