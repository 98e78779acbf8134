/*
 * Runs the host side of the bridge. Start makes a private folder and a listening Unix socket,
 * hands the socket path and a random token to the web extension through the WebKit context, and
 * serves built-in pages under res. Each accepted connection must first send a Hello proving same
 * user and token; after that, requests are routed by page id to the view's peer, and replies
 * complete entries in m_pending. Request sends a frame, then spins the main loop, serving nested
 * requests, until a reply, the deadline, shutdown or connection loss.
 */
#include "platform/web/WebEnvironmentImpl.h"

#include "platform/web/ChannelWatch.h"
#include "platform/web/WebSandbox.h"

#include "common/MainLoop.h"
#include "common/ZRLog.h"

#include <glib-unix.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

using namespace WebWire;

namespace {

constexpr const char* kLogCategory = "WebBridge";

// Names the connection by id rather than by pointer, so a callback that arrives after Close finds
// nothing and removes its watch.
struct ConnCtx {
    WebEnvironment::Impl* self;
    std::uint64_t id;
};

std::string ProgramPath() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so its returned length sizes the string; on failure the path
    // is empty.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string RandomToken() {
    unsigned char raw[16];
    std::size_t got = 0;
    // getrandom may return fewer bytes or be interrupted: EINTR retries, and any other error
    // leaves the token empty, which makes Start fail.
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) break;
    }
    if (got < sizeof raw) return {};
    static const char hex[] = "0123456789abcdef";
    std::string s;
    // Each of the 16 bytes becomes two hex digits, high nibble first, giving 32 characters; byte
    // 0xA7 gives "a7".
    for (unsigned char c : raw) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are ORed over every byte instead of stopping at the first mismatch, so the time
    // taken does not depend on where the tokens differ.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

WebEnvironment::Impl::Impl(WebEnvironmentConfig cfg) : config(std::move(cfg)) {
    if (config.programPath.empty()) config.programPath = ProgramPath();
    if (config.extensionDir.empty()) {
        auto slash = config.programPath.rfind('/');
        // Defaults to web-extension beside the executable: "/usr/bin/tool" gives
        // "/usr/bin/web-extension", and a path with no slash gives "/web-extension".
        config.extensionDir = config.programPath.substr(0, slash == std::string::npos ? 0 : slash) + "/web-extension";
    }
}

WebEnvironment::Impl::~Impl() {
    // Watches are removed before the sockets they watch are closed, so no callback runs on a
    // descriptor being torn down.
    if (m_drainSource) g_source_remove(m_drainSource);
    for (auto& [id, conn] : m_conns) {
        g_source_destroy(conn->source);
        g_source_unref(conn->source);
    }
    m_conns.clear();
    for (auto& [id, p] : m_pending) p->done = true;
    if (m_listenSource) {
        g_source_destroy(m_listenSource);
        g_source_unref(m_listenSource);
    }
    if (m_listenFd >= 0) close(m_listenFd);
    if (!m_socketPath.empty()) unlink(m_socketPath.c_str());
    if (!m_dir.empty()) rmdir(m_dir.c_str());
    if (context) g_object_unref(context);
}

bool WebEnvironment::Impl::Start() {
    m_token = RandomToken();
    if (m_token.empty()) return false;
    // A private folder (mkdtemp gives 0700) so that no other user can even reach the socket.
    std::string base = g_get_user_runtime_dir();
    // mkdtemp replaces the XXXXXX in place; the temporary directory is the fallback when the
    // runtime directory cannot be used.
    std::string templ = base + "/lanyx-web-XXXXXX";
    if (!mkdtemp(templ.data())) {
        templ = std::string(g_get_tmp_dir()) + "/lanyx-web-XXXXXX";
        if (!mkdtemp(templ.data())) return false;
    }
    m_dir = templ;
    m_socketPath = m_dir + "/bridge";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminator, so a path that would be cut short fails
    // Start instead.
    if (m_socketPath.size() >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, m_socketPath.c_str());
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listenFd, 16) != 0)
        return false;
    m_listenSource = g_unix_fd_source_new(m_listenFd, G_IO_IN);
    g_source_set_callback(m_listenSource, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&OnAccept)), this,
                          nullptr);
    g_source_attach(m_listenSource, g_main_context_default());

    context = config.ephemeral ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_set_web_extensions_directory(context, config.extensionDir.c_str());
    // The extension receives the socket path and token as a (ss) tuple; the token is what its
    // Hello must send back.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(ss)", m_socketPath.c_str(), m_token.c_str()));
    // Pages come from the network: their processes run sandboxed wherever the machine allows
    // it, reaching only the extension and the bridge's folder. It must be set before the
    // first view makes a web process.
    const WebSandbox::Status& sandbox = WebSandbox::Probe();
    if (sandbox.usable && config.sandbox) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        webkit_web_context_add_path_to_sandbox(context, config.extensionDir.c_str(), TRUE);
        webkit_web_context_add_path_to_sandbox(context, m_dir.c_str(), FALSE);
        // WebKit lets the web process reach XDG_RUNTIME_DIR/WAYLAND_DISPLAY only, which misses a
        // display named by its absolute path: without the socket the web process cannot start.
        const char* wayland = g_getenv("WAYLAND_DISPLAY");
        if (wayland && wayland[0] == '/' && g_file_test(wayland, G_FILE_TEST_EXISTS))
            webkit_web_context_add_path_to_sandbox(context, wayland, FALSE);
    } else if (config.sandbox) {
        static bool told = false;
        if (!std::exchange(told, true))
            ZRLOG(1, kLogCategory, "web pages run without the sandbox: %s", sandbox.why.c_str());
    }
    webkit_web_context_register_uri_scheme(context, "res", OnResScheme, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "res");
    webkit_security_manager_register_uri_scheme_as_local(sm, "res");
    return true;
}

void WebEnvironment::Impl::OnResScheme(WebKitURISchemeRequest* request, gpointer selfPtr) {
    auto* self = static_cast<Impl*>(selfPtr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<std::string> name = BuiltInPageName(uri ? uri : "", self->config.programPath);
    GBytes* data = nullptr;
    // A name containing a slash is refused, so a request only reaches a resource directly under
    // resourcePrefix.
    if (name && name->find('/') == std::string::npos) {
        const std::string path = self->config.resourcePrefix + "/" + *name;
        data = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    }
    if (!data) {
        GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in page %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    gsize size = 0;
    const void* bytes = g_bytes_get_data(data, &size);
    gchar* type = g_content_type_guess(name->c_str(), static_cast<const guchar*>(bytes), size, nullptr);
    gchar* mime = g_content_type_get_mime_type(type);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime ? mime : "text/html");
    g_object_unref(stream);
    g_free(mime);
    g_free(type);
    g_bytes_unref(data);
}

gboolean WebEnvironment::Impl::OnAccept(gint fd, GIOCondition, gpointer selfPtr) {
    auto* self = static_cast<Impl*>(selfPtr);
    // Drains the backlog: the loop ends when accept4 fails, which includes EAGAIN once no
    // connection is waiting.
    for (;;) {
        // Non-blocking: a web process that stops reading must never stall this thread.
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) break;
        auto conn = std::make_shared<Connection>();
        conn->id = self->m_nextConn++;
        conn->channel = std::make_unique<Channel>(c);
        // The watch may recurse because a nested Request reads this connection from inside this
        // very callback; the destroy notify frees the ConnCtx when the source goes.
        conn->source = WatchChannel(*conn->channel, OnReadable, new ConnCtx{self, conn->id},
                                    [](gpointer p) { delete static_cast<ConnCtx*>(p); }, true);
        self->m_conns[conn->id] = conn;
    }
    return G_SOURCE_CONTINUE;
}

gboolean WebEnvironment::Impl::OnReadable(gpointer data) {
    auto* ctx = static_cast<ConnCtx*>(data);
    Impl* self = ctx->self;
    const std::uint64_t id = ctx->id;
    auto it = self->m_conns.find(id);
    if (it == self->m_conns.end()) return G_SOURCE_REMOVE;
    std::shared_ptr<Connection> conn = it->second;
    // Frames already queued are dispatched even when this read fails; the connection closes only
    // once Broken() reports it.
    conn->channel->ReadAvailable();
    while (std::optional<Frame> f = conn->channel->Pop()) {
        self->Dispatch(conn, *f);
        // Dispatch can close this connection, for instance after a refused Hello or a failed send;
        // the rest of the frames are then dropped and the watch ends.
        if (!self->m_conns.count(id)) return G_SOURCE_REMOVE;
    }
    if (conn->channel->Broken()) {
        self->Close(id);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

bool WebEnvironment::Impl::Verify(Connection& conn, const Frame& hello) {
    if (hello.type != FrameType::Hello || hello.values.empty() || hello.values[0].tag != Tag::String) return false;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Besides the token, the kernel must report that the socket's peer runs as the same user.
    if (getsockopt(conn.channel->Fd(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid())
        return false;
    return SameSecret(hello.values[0].s, m_token);
}

void WebEnvironment::Impl::Dispatch(const std::shared_ptr<Connection>& conn, Frame& f) {
    // A connection's first frame must be a valid Hello; anything else closes the connection. An
    // accepted Hello gets no reply.
    if (!conn->verified) {
        if (!Verify(*conn, f)) {
            ZRLOG(1, kLogCategory, "refused a bridge connection that did not prove itself");
            Close(conn->id);
            return;
        }
        conn->verified = true;
        return;
    }
    if (f.type == FrameType::Reply) {
        auto it = m_pending.find(f.id);
        // A reply counts only from the connection its request went to; one for an id that is no
        // longer pending is dropped.
        if (it != m_pending.end() && it->second->conn == conn->id) Complete(f.id, &f);
        return;  // a late reply to an abandoned call
    }
    Frame reply;
    // While this request is being answered, Send stamps it as the parent of any request the host
    // makes.
    m_serving.push_back(f.id);
    // The page waits for this answer: a page call made directly while answering is its own.
    MainLoop::SyncScope serving;
    if (f.type == FrameType::PageOpened) {
        // A page already bound to another live process may not be claimed.
        auto link = m_pages.find(f.page);
        // For example, page 7 bound to a still-open connection 2 refuses a PageOpened from
        // connection 3; once connection 2 has closed, connection 3 may rebind it.
        if (link != m_pages.end() && link->second.conn != conn->id && m_conns.count(link->second.conn)) {
            reply = MakeReply(f.id, f.page, kStatusRefused, Value::Bool(false));
        } else {
            const std::string url = !f.values.empty() && f.values[0].tag == Tag::String ? f.values[0].s : "";
            auto peer = m_peers.find(f.page);
            // The web process's word on its URL is not enough: the view's own URI must agree.
            const bool allowed = peer != m_peers.end() && config.external.Allows(url, config.programPath) &&
                                 peer->second->ExternalAllowedFor(url);
            // The page is bound to this connection even when window.external is refused, so its
            // script errors and hotkeys are still served.
            m_pages[f.page] = PageLink{conn->id, allowed};
            if (peer != m_peers.end()) peer->second->OnDocumentBound(url, allowed);
            reply = MakeReply(f.id, f.page, kStatusOk, Value::Bool(allowed));
        }
    } else {
        auto link = m_pages.find(f.page);
        auto peer = m_peers.find(f.page);
        // A request counts as bound only when this very connection opened the page and the view
        // still has a peer.
        const bool bound = link != m_pages.end() && link->second.conn == conn->id && peer != m_peers.end();
        switch (f.type) {
        case FrameType::ScriptError:
            reply = bound ? peer->second->OnScriptError(f) : MakeReply(f.id, f.page, kStatusRefused, Value::Bool(false));
            break;
        case FrameType::Hotkey:
            if (bound) peer->second->OnHotkey(f);
            reply = MakeReply(f.id, f.page, kStatusOk);
            break;
        case FrameType::Resolve:
        case FrameType::CallExternal:
            // All three must hold: the page is bound, it was granted window.external when it
            // opened, and the peer still allows it at call time.
            if (!bound || !link->second.allowed || !peer->second->ExternalAllowedNow()) {
                reply = MakeReply(f.id, f.page, kStatusRefused, Value::Bool(false), "window.external is not available");
            } else {
                reply = f.type == FrameType::Resolve ? peer->second->OnResolve(f) : peer->second->OnCallExternal(f);
            }
            break;
        default: reply = MakeReply(f.id, f.page, kStatusRefused); break;
        }
    }
    m_serving.pop_back();
    reply.id = f.id;
    reply.page = f.page;
    // The connection may have closed while the request was served, and the reply is then dropped;
    // a failed send closes it.
    auto still = m_conns.find(conn->id);
    if (still != m_conns.end() && !conn->channel->Send(reply)) Close(conn->id);
}

bool WebEnvironment::Impl::DispatchQueued() {
    for (auto& [id, conn] : m_conns) {
        // Handles one frame and returns, because Dispatch can change m_conns under this loop;
        // callers repeat until it returns false.
        if (!conn->channel->HasQueued()) continue;
        std::shared_ptr<Connection> keep = conn;
        std::optional<Frame> f = keep->channel->Pop();
        Dispatch(keep, *f);
        return true;
    }
    return false;
}

void WebEnvironment::Impl::ScheduleDrain() {
    if (m_drainSource) return;
    bool any = false;
    for (auto& [id, conn] : m_conns) any = any || conn->channel->HasQueued();
    if (!any) return;
    // Frames read during a wait that ended before reaching them get no readable event of
    // their own.
    m_drainSource = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* self = static_cast<Impl*>(p);
            // Cleared before draining, so a frame handled in the drain can schedule another drain.
            self->m_drainSource = 0;
            while (self->DispatchQueued()) {
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void WebEnvironment::Impl::Complete(std::uint32_t id, const Frame* reply) {
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return;
    std::shared_ptr<Pending> p = it->second;
    p->done = true;
    // A null reply means the connection or page went away: the call is done but not ok. Async
    // entries are erased here and get the null; synchronous ones are erased by Request.
    p->ok = reply != nullptr;
    if (reply) p->reply = *reply;
    if (p->async) {
        m_pending.erase(it);
        p->async(reply);
    }
}

void WebEnvironment::Impl::Close(std::uint64_t connId) {
    auto it = m_conns.find(connId);
    if (it == m_conns.end()) return;
    // The entry leaves m_conns first, while the local shared_ptr keeps the connection alive
    // through the teardown and the callbacks Complete runs.
    std::shared_ptr<Connection> conn = it->second;
    m_conns.erase(it);
    conn->channel->MarkBroken();
    g_source_destroy(conn->source);
    g_source_unref(conn->source);
    for (auto p = m_pages.begin(); p != m_pages.end();)
        p = p->second.conn == connId ? m_pages.erase(p) : std::next(p);
    std::vector<std::uint32_t> failed;
    for (auto& [id, p] : m_pending)
        if (p->conn == connId) failed.push_back(id);
    for (std::uint32_t id : failed) Complete(id, nullptr);
}

void WebEnvironment::Impl::RemovePeer(std::uint64_t page) {
    m_peers.erase(page);
    FailPage(page);
}

void WebEnvironment::Impl::FailPage(std::uint64_t page) {
    m_pages.erase(page);
    std::vector<std::uint32_t> failed;
    for (auto& [id, p] : m_pending)
        if (p->page == page) failed.push_back(id);
    for (std::uint32_t id : failed) Complete(id, nullptr);
}

bool WebEnvironment::Impl::PageBound(std::uint64_t page) const { return ConnectionOf(page) != nullptr; }

std::shared_ptr<WebEnvironment::Impl::Connection> WebEnvironment::Impl::ConnectionOf(std::uint64_t page) const {
    auto link = m_pages.find(page);
    if (link == m_pages.end()) return nullptr;
    auto c = m_conns.find(link->second.conn);
    return c == m_conns.end() ? nullptr : c->second;
}

std::uint32_t WebEnvironment::Impl::Send(std::uint64_t page, Frame& request, std::shared_ptr<Pending> pending) {
    std::shared_ptr<Connection> conn = ConnectionOf(page);
    if (!conn) return 0;
    std::uint32_t id = m_nextId++;
    // Callers read id 0 as failure, so the counter skips it when it wraps.
    if (m_nextId == 0) m_nextId = 1;
    request.id = id;
    request.page = page;
    // A request made while answering one from the extension names that request as its parent;
    // otherwise parent is 0.
    request.parent = m_serving.empty() ? 0 : m_serving.back();
    pending->conn = conn->id;
    pending->page = page;
    m_pending[id] = pending;
    // On failure the entry is removed before Close, so Close does not complete it; other calls on
    // the connection fail as gone.
    if (!conn->channel->Send(request)) {
        m_pending.erase(id);
        Close(conn->id);
        return 0;
    }
    return id;
}

WebEnvironment::Impl::Outcome WebEnvironment::Impl::Request(std::uint64_t page, Frame request,
                                                            std::chrono::milliseconds deadline, Frame& reply,
                                                            const std::function<bool()>& paused) {
    if (MainLoop::Quitting()) return Outcome::NoChannel;
    auto pending = std::make_shared<Pending>();
    const std::uint32_t id = Send(page, request, pending);
    if (!id) return Outcome::NoChannel;
    // A deadline that ends while the page waits for its user (its own dialog) starts again.
    struct Clock {
        bool timedOut = false;
        const std::function<bool()>* paused;
    } clock{false, &paused};
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(deadline.count(), 0)));
    g_source_set_callback(
        timer,
        [](gpointer p) -> gboolean {
            auto* c = static_cast<Clock*>(p);
            // While paused() returns true, the timer keeps repeating, so the call cannot time out
            // while the page waits on its own dialog.
            if (*c->paused && (*c->paused)()) return G_SOURCE_CONTINUE;
            c->timedOut = true;
            return G_SOURCE_REMOVE;
        },
        &clock, nullptr);
    g_source_attach(timer, g_main_context_default());
    while (!pending->done && !clock.timedOut && !MainLoop::Quitting()) {
        // Frames already read are invisible to poll(): handle them before blocking.
        if (!DispatchQueued()) g_main_context_iteration(g_main_context_default(), TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    m_pending.erase(id);
    if (!pending->done) {
        // A call still queued behind a page that stopped reading is taken back: it failed,
        // so it must not run later.
        auto conn = m_conns.find(pending->conn);
        if (conn != m_conns.end()) conn->second->channel->Withdraw(id);
    }
    // Frames read during the wait but not yet handled go to an idle source, because they may never
    // get a readable event of their own.
    ScheduleDrain();
    // Trace: a reply gives Replied, a closed connection or page gives Gone, the timer firing first
    // gives Timeout, and quitting gives Gone.
    if (!pending->done) return MainLoop::Quitting() ? Outcome::Gone : Outcome::Timeout;
    if (!pending->ok) return Outcome::Gone;
    reply = std::move(pending->reply);
    return Outcome::Replied;
}

bool WebEnvironment::Impl::RequestAsync(std::uint64_t page, Frame request,
                                        std::function<void(const Frame*)> done) {
    auto pending = std::make_shared<Pending>();
    pending->async = std::move(done);
    // Does not wait: done runs from Complete with the reply, or with null if the connection or
    // page goes first. Returns false when nothing could be sent, and done then never runs.
    return Send(page, request, pending) != 0;
}

WebEnvironment::WebEnvironment(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
WebEnvironment::~WebEnvironment() = default;

std::unique_ptr<WebEnvironment> WebEnvironment::Create(WebEnvironmentConfig config) {
    auto impl = std::make_unique<Impl>(std::move(config));
    if (!impl->Start()) {
        ZRLOG(1, kLogCategory, "cannot set up the browser's private channel: %s", std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<WebEnvironment>(new WebEnvironment(std::move(impl)));
}

const WebEnvironmentConfig& WebEnvironment::Config() const { return m_impl->config; }

std::string WebEnvironment::BuiltInUrl(std::string_view name) const {
    return BuiltInPageUrl(m_impl->config.programPath, name);
}

std::unique_ptr<IWebView> WebEnvironment::CreateView(IWebViewHost& host) { return CreateGtkView(*this, host); }
