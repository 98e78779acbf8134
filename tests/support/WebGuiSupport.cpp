/*
 * Serves test pages over loopback HTTP for the browser tests, records what a web view reports to
 * its host, and sets up one display and one web environment per process. PageServer records each
 * request in `seen` before answering it from a test's own routes, the built-in bridge page or a
 * 404. A PrivateDisplay has to be made before Environment is first called, because once
 * Environment has started GTK a PrivateDisplay starts no server. Environment's configuration is
 * fixed by the first PageServer passed to it.
 */
#include "tests/support/WebGuiSupport.h"

#include "tests/support/SharedDisplay.h"
#include "common/MainLoop.h"
#include "common/TextConv.h"

#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>

extern "C" GResource* lanyx_test_pages_get_resource(void);

namespace WebTest {

PageServer::PageServer() {
    m_server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(m_server, nullptr, Handle, this, nullptr);
    GError* err = nullptr;
    // Port 0 lets the system pick a free port, which is read back from the first URI the server
    // reports; a listen failure ends the process through g_error instead of leaving a server with
    // no port.
    soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err);
    if (err) g_error("test server: %s", err->message);
    GSList* uris = soup_server_get_uris(m_server);
    m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

PageServer::~PageServer() {
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
}

std::string PageServer::Url(const std::string& path, const std::string& host) const {
    return "http://" + host + ":" + std::to_string(m_port) + path;
}

void PageServer::Handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer selfPtr) {
    auto* self = static_cast<PageServer*>(selfPtr);
    Seen s;
    s.method = soup_server_message_get_method(msg);
    s.path = path;
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (body && body->length) {
        GBytes* b = soup_message_body_flatten(body);
        gsize n = 0;
        const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
        s.body.assign(d, n);
        g_bytes_unref(b);
    }
    const char* h = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "X-Lanyx-Test");
    s.header = h ? h : "";
    // Every request is recorded before the response is chosen, including those answered with 404.
    self->seen.push_back(s);
    Response r;
    // A route added with Route takes precedence, so a test can replace /bridge.html too.
    auto it = self->m_routes.find(path);
    if (it != self->m_routes.end()) {
        r = it->second;
    } else if (std::string(path) == "/bridge.html") {
        r.body = TestPage("bridge.html");
    } else {
        r.status = 404;
        r.body = "<html><head><title>missing</title></head><body>missing</body></html>";
    }
    soup_server_message_set_status(msg, r.status, nullptr);
    // SOUP_MEMORY_COPY makes libsoup keep its own copy of the body, since `r` is gone when this
    // returns.
    soup_server_message_set_response(msg, r.type.c_str(), SOUP_MEMORY_COPY, r.body.data(), r.body.size());
}

std::string TestPage(const std::string& name) {
    GBytes* b = g_resource_lookup_data(lanyx_test_pages_get_resource(), ("/lanyx/test-pages/" + name).c_str(),
                                       G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // A missing page gives an empty string, the same as an empty page would.
    if (!b) return {};
    gsize n = 0;
    const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
    std::string s(d, n);
    g_bytes_unref(b);
    return s;
}

void RecordingHost::OnBeforeNavigate(IWebView&, const NavigationRequest& r, bool& cancel) {
    navigations.push_back(r);
    if (cancelIf && cancelIf(r)) cancel = true;
}

IWebView* RecordingHost::OnNewWindow(IWebView& opener, const NewWindowRequest& r) {
    newWindows.push_back(r);
    return onNewWindow ? onNewWindow(opener, r) : nullptr;
}

bool RecordingHost::OnLoadFailed(IWebView& view, const LoadFailure& f) {
    failures.push_back(f);
    return onFailure ? onFailure(view, f) : false;
}

bool RecordingHost::OnScriptError(IWebView&, const std::u16string& m, const std::u16string&, int) {
    scriptErrors.push_back(m);
    return true;
}

HRESULT Fail(DispatchCall& call, const std::u16string& message) {
    // The exception record is filled only when the caller passed one; the return value is
    // DISP_E_EXCEPTION either way.
    if (call.excep) {
        call.excep->bstrDescription = SysAllocStringLen(message.data(), static_cast<UINT>(message.size()));
        call.excep->scode = DISP_E_EXCEPTION;
    }
    return DISP_E_EXCEPTION;
}

namespace {
bool g_gtkStarted = false;
}

PrivateDisplay::PrivateDisplay() {
    // Once Environment has started GTK the current display is already in use, so no server is
    // started.
    if (g_gtkStarted) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    pid_t pid = fork();
    if (pid == 0) {
        // The server must not outlive this process, however it ends: GTK keeps its
        // connection open to the last.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        // -displayfd makes Xvfb choose a free display number and write it, ended by a newline, to
        // the inherited write end of the pipe.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only if Xvfb cannot be run; exiting closes the write end, so the parent's read
        // sees end of file.
        _exit(127);
    }
    // The parent must close its own write end, or the read below would never see end of file when
    // the child fails.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    m_pid = pid;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
}

WebEnvironment& Environment(PageServer& server) {
    // Built once per process: later calls return the same environment whatever server they pass.
    static std::unique_ptr<WebEnvironment> env;
    if (!env) {
        TestDisplay::StartGtk();
        // Marks GTK as started so that any later PrivateDisplay does nothing.
        g_gtkStarted = true;
        WebEnvironmentConfig cfg;
        cfg.external.hosts = {"127.0.0.1:" + std::to_string(server.Port())};
        cfg.resourcePrefix = "/lanyx/test-pages";
        cfg.ephemeral = true;
        env = WebEnvironment::Create(cfg);
    }
    return *env;
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return MainLoop::RunUntil(pred, limit);
}

}  // namespace WebTest
