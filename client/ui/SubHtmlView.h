#pragma once
// The view of a capture window: it never navigates by itself. Every navigation is cancelled;
// an address the rule of platform/shell/ExternalUrl.h lets go to the desktop (http, https, mailto) goes
// to the default browser, "about:blank" and the program's own "bazaro:" addresses (the
// openblank prefix among them) open nothing, anything else is refused with a log line, and
// either way the frame is asked to close after the current event. Script errors of its pages
// are swallowed.
#include "platform/web/WebView.h"

#include <functional>
#include <memory>

class CSubHtmlView final : public IWebViewHost {
public:
    using Factory = std::function<std::unique_ptr<IWebView>(IWebViewHost&)>;
    /// Hands an address to the default browser.
    using Opener = std::function<void(const std::u16string& url)>;

    /// Null when no browser view could be made. `closeFrame` is called (once) after the first
    /// navigation was handled.
    static std::unique_ptr<CSubHtmlView> Create(const Factory& factory, Opener opener, std::function<void()> closeFrame);
    ~CSubHtmlView() override;

    /// Whether `url` is one that opens nothing, quietly: "about:blank" and the program's own.
    static bool OpensNothing(const std::u16string& url);

    IWebView& Web() { return *m_web; }

    void OnBeforeNavigate(IWebView&, const NavigationRequest& request, bool& cancel) override;
    IWebView* OnNewWindow(IWebView& opener, const NewWindowRequest& request) override;
    bool OnScriptError(IWebView&, const std::u16string&, const std::u16string&, int) override { return true; }

private:
    CSubHtmlView(Opener opener, std::function<void()> closeFrame);
    /// Hands `url` to the opener when the rule lets it go to the desktop.
    void Open(const std::u16string& url);

    Opener m_opener;
    std::function<void()> m_closeFrame;
    std::unique_ptr<IWebView> m_web;
};
