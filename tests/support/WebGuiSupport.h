#pragma once
// Shared pieces of the browser GUI tests and the benchmark: a loopback HTTP server serving
// the test pages, a recording host, and an automation object for window.external.
#include "com/Dispatch.h"
#include "platform/web/WebViewGtk.h"

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace WebTest {

/// Pages from the test resource bundle and extra routes, on 127.0.0.1 and an ephemeral port.
class PageServer {
public:
    struct Response {
        unsigned status = 200;
        std::string type = "text/html; charset=utf-8";
        std::string body;
    };
    PageServer();
    ~PageServer();
    int Port() const { return m_port; }
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;
    void Route(const std::string& path, Response r) { m_routes[path] = std::move(r); }
    struct Seen {
        std::string method, path, body, header;
    };
    /// Requests received, with the value of the "X-Lanyx-Test" header.
    std::vector<Seen> seen;

private:
    static void Handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
    SoupServer* m_server = nullptr;
    int m_port = 0;
    std::map<std::string, Response> m_routes;
};

/// Text of a page in the test resource bundle.
std::string TestPage(const std::string& name);

/// Records every event; optional hooks decide cancels, new windows and failures.
class RecordingHost : public IWebViewHost {
public:
    void OnBeforeNavigate(IWebView&, const NavigationRequest& r, bool& cancel) override;
    void OnNavigateComplete(IWebView&, const std::u16string& url) override { completed.push_back(url); }
    void OnTitleChange(IWebView&, const std::u16string& t) override { titles.push_back(t); }
    IWebView* OnNewWindow(IWebView& opener, const NewWindowRequest& r) override;
    bool OnLoadFailed(IWebView&, const LoadFailure& f) override;
    bool OnScriptError(IWebView&, const std::u16string& m, const std::u16string&, int line) override;
    void OnProcessTerminated(IWebView&, TerminationReason why) override { terminations.push_back(why); }
    void OnHotkey(IWebView& view, char letter) override {
        hotkeys.push_back(letter);
        if (onHotkey) onHotkey(view, letter);
    }

    std::vector<NavigationRequest> navigations;
    std::vector<std::u16string> completed, titles, scriptErrors;
    std::vector<LoadFailure> failures;
    std::vector<NewWindowRequest> newWindows;
    std::vector<TerminationReason> terminations;
    std::string hotkeys;
    std::function<void(IWebView&, char)> onHotkey;
    std::function<bool(const NavigationRequest&)> cancelIf;
    std::function<bool(IWebView&, const LoadFailure&)> onFailure;
    std::function<IWebView*(IWebView&, const NewWindowRequest&)> onNewWindow;
};

/// window.external for the tests: a table of methods whose handlers the test supplies.
class External : public DispatchObject<IDispatch> {
public:
    External& Add(const std::u16string& name, std::vector<VARTYPE> params, DispatchHandler handler) {
        Table().Method(name, ++m_nextId, std::move(params), std::move(handler));
        return *this;
    }

    /// The member a caller reaches with DISPID_VALUE.
    External& AddDefault(std::vector<VARTYPE> params, DispatchHandler handler) {
        Table().Method(u"", DISPID_VALUE, std::move(params), std::move(handler));
        return *this;
    }

private:
    DISPID m_nextId = 0;
};

/// Fills `call` as a script-visible failure.
HRESULT Fail(DispatchCall& call, const std::u16string& message);

/// A display of this process's own (an Xvfb we start), for tests that move the pointer: the
/// test processes sharing one display would click into each other's windows. Only takes
/// effect before GTK is initialised; afterwards the current display stays. The server ends
/// with this process.
class PrivateDisplay {
public:
    PrivateDisplay();

private:
    int m_pid = 0;
};

/// Initialises GTK once and makes the environment for this process.
WebEnvironment& Environment(PageServer& server);

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace WebTest
