#pragma once
// The WebKitGTK browser view. One WebEnvironment per program owns the browser context, the
// "res" scheme and the private channel to the web-process extension; views are made from it.
#include "platform/web/WebPolicy.h"
#include "platform/web/WebView.h"

#include <functional>
#include <memory>
#include <string>

struct WebEnvironmentConfig {
    /// Which documents get window.external.
    ExternalPolicy external;
    /// Empty: this program (/proc/self/exe). Names the built-in pages: res://<programPath>/<name>.
    std::string programPath;
    /// Empty: "web-extension" beside the program.
    std::string extensionDir;
    /// GResource folder holding the built-in pages.
    std::string resourcePrefix = "/lanyx/pages";
    /// No cookies or caches on disk (tests, benchmarks).
    bool ephemeral = false;
    /// Every new view joins the web process of the oldest view still open, as the old
    /// in-process browser had one for all windows: each further process costs 60 MB or more.
    bool oneWebProcess = false;
    /// Web processes run in the browser's sandbox where this machine allows it.
    bool sandbox = true;
    /// Called with the address of every document a view finishes loading, failed ones
    /// included, on the main loop.
    std::function<void(const std::string& uri)> documentLoaded;
};

class WebEnvironment {
public:
    /// Null (and a log line) when the private channel cannot be set up.
    static std::unique_ptr<WebEnvironment> Create(WebEnvironmentConfig config);
    ~WebEnvironment();
    WebEnvironment(const WebEnvironment&) = delete;
    WebEnvironment& operator=(const WebEnvironment&) = delete;

    const WebEnvironmentConfig& Config() const;
    std::string BuiltInUrl(std::string_view name) const;
    /// A new top-level view; `host` must outlive it, and it must not outlive the environment.
    std::unique_ptr<IWebView> CreateView(IWebViewHost& host);

    class Impl;
    Impl& Internal() { return *m_impl; }

private:
    explicit WebEnvironment(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
