#pragma once
// A frame's browser view as the application reaches it: call a page function, navigate. It
// wraps the platform's web view until the full client view takes its place; the application
// holds one of these as its script target.
#include "web/WebView.h"

#include "com/Variant.h"

#include <functional>
#include <memory>
#include <string>

class CPageView final : public IWebViewHost {
public:
    using ViewFactory = std::function<std::unique_ptr<IWebView>(IWebViewHost&)>;

    /// Null when no view could be made.
    static std::unique_ptr<CPageView> Create(const ViewFactory& factory);
    ~CPageView() override;

    /// Calls the page function `name` with `count` arguments (last first). 0 on success, else
    /// the page call's failure code (never 0).
    int CallJavaScript(const std::u16string& name, VARIANT* args, UINT count, VARIANT* result);
    /// 0 when the navigation was started.
    int Navigate(const std::u16string& url);

    /// The page shown when a document cannot be loaded: the reason and a retry link.
    static std::u16string ErrorPageUrl(const std::u16string& failedUrl, const std::u16string& reason);

    IWebView& Web() { return *m_web; }
    void* NativeWidget() { return m_web->NativeWidget(); }
    /// Top-frame loads that finished, for the frame and for tests.
    std::function<void(const std::u16string& url)> onLoaded;

    // IWebViewHost
    void OnNavigateComplete(IWebView&, const std::u16string& url) override;
    bool OnLoadFailed(IWebView&, const LoadFailure& failure) override;

private:
    CPageView() = default;
    std::unique_ptr<IWebView> m_web;
};
