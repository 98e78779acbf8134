#pragma once
// Internals shared by WebEnvironment.cpp and WebViewGtk.cpp: the browser context and the
// bridge server that routes frames between views and web processes.
#include "platform/web/BridgeWire.h"
#include "platform/web/WebViewGtk.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

/// What a view answers for its pages.
class IBridgePeer {
public:
    virtual ~IBridgePeer() = default;
    virtual WebWire::Frame OnResolve(const WebWire::Frame& request) = 0;
    virtual WebWire::Frame OnCallExternal(const WebWire::Frame& request) = 0;
    virtual WebWire::Frame OnScriptError(const WebWire::Frame& request) = 0;
    virtual void OnHotkey(const WebWire::Frame& note) = 0;
    virtual void OnDocumentBound(const std::string& url, bool externalAllowed) = 0;
    /// Whether the view's own current URI may use window.external (checked on every call).
    virtual bool ExternalAllowedNow() = 0;
    /// Whether a document of `url` that is binding now may have window.external: the view's
    /// URI allows it, or it is the allowed navigation the view has just let through (the URI
    /// change can still be on its way when the web process binds the new document).
    virtual bool ExternalAllowedFor(const std::string& url) = 0;
};

class WebEnvironment::Impl {
public:
    explicit Impl(WebEnvironmentConfig cfg);
    ~Impl();
    bool Start();

    WebEnvironmentConfig config;
    WebKitWebContext* context = nullptr;

    void AddPeer(std::uint64_t page, IBridgePeer* peer) { m_peers[page] = peer; }
    /// The view made first among those still open (page ids only grow), or null.
    IBridgePeer* OldestPeer() const { return m_peers.empty() ? nullptr : m_peers.begin()->second; }
    void RemovePeer(std::uint64_t page);
    /// True when a web process has bound a script context for the page.
    bool PageBound(std::uint64_t page) const;

    enum class Outcome { Replied, NoChannel, Timeout, Gone };
    /// Sends a request for `page` and waits for its reply, running the main loop meanwhile so
    /// that the page's own synchronous needs (dialogs, window.open, nested calls) are served.
    /// The deadline does not run out while `paused` holds; the wait ends when the loop quits.
    Outcome Request(std::uint64_t page, WebWire::Frame request, std::chrono::milliseconds deadline,
                    WebWire::Frame& reply, const std::function<bool()>& paused = {});
    /// Sends a request whose reply (or null when the channel fails) goes to `done`.
    bool RequestAsync(std::uint64_t page, WebWire::Frame request, std::function<void(const WebWire::Frame*)> done);
    /// The page's process is gone: every pending call for it fails now.
    void FailPage(std::uint64_t page);
    const std::string& SocketPath() const { return m_socketPath; }
    /// The secret a web process proves itself with (tests play a web process with it).
    const std::string& Token() const { return m_token; }

private:
    struct Connection {
        std::uint64_t id = 0;
        std::unique_ptr<WebWire::Channel> channel;
        GSource* source = nullptr;
        bool verified = false;
    };
    struct Pending {
        bool done = false;
        bool ok = false;
        WebWire::Frame reply;
        std::uint64_t conn = 0;
        std::uint64_t page = 0;
        std::function<void(const WebWire::Frame*)> async;
    };
    struct PageLink {
        std::uint64_t conn = 0;
        bool allowed = false;
    };

    static gboolean OnAccept(gint fd, GIOCondition, gpointer self);
    static gboolean OnReadable(gpointer data);
    static void OnResScheme(WebKitURISchemeRequest* request, gpointer self);
    void Dispatch(const std::shared_ptr<Connection>& conn, WebWire::Frame& frame);
    /// Handles one frame that an outer reader queued but has not reached yet; false if none.
    bool DispatchQueued();
    void ScheduleDrain();
    bool Verify(Connection& conn, const WebWire::Frame& hello);
    void Close(std::uint64_t connId);
    void Complete(std::uint32_t id, const WebWire::Frame* reply);
    std::shared_ptr<Connection> ConnectionOf(std::uint64_t page) const;
    std::uint32_t Send(std::uint64_t page, WebWire::Frame& request, std::shared_ptr<Pending> pending);

    std::string m_dir;
    std::string m_socketPath;
    std::string m_token;
    int m_listenFd = -1;
    GSource* m_listenSource = nullptr;
    std::map<std::uint64_t, std::shared_ptr<Connection>> m_conns;
    std::uint64_t m_nextConn = 1;
    std::map<std::uint64_t, PageLink> m_pages;
    std::map<std::uint64_t, IBridgePeer*> m_peers;
    std::map<std::uint32_t, std::shared_ptr<Pending>> m_pending;
    std::uint32_t m_nextId = 1;
    guint m_drainSource = 0;
    std::vector<std::uint32_t> m_serving;
};

/// Creates a top-level view (related views come from IWebView::CreateRelated).
std::unique_ptr<IWebView> CreateGtkView(WebEnvironment& env, IWebViewHost& host);
