#include "client/app/SingleInstance.h"

#include "platform/shell/ShellPaths.h"

#include "common/ZRLog.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view kRequest = "activate";
constexpr char kAnswer[] = "ok\n";
// The longest request line read: the verb, a space, the longest token and the newline. Whatever
// a peer sends beyond that is never read.
constexpr std::size_t kMaxRequest = kRequest.size() + 1 + CSingleInstance::kMaxTokenLength + 1;

struct Incoming {
    GSocketConnection* connection;
    CSingleInstance::ActivateHandler* handler;
    std::shared_ptr<bool> alive;
    std::string received;
};

/// Whether the first line of `received` asks for the front; its usable token goes to `token`.
/// A token that is not usable is dropped: the user still asked for the window.
bool ParseRequest(std::string_view received, std::string& token) {
    const std::string_view line = received.substr(0, received.find('\n'));
    if (line.substr(0, kRequest.size()) != kRequest) return false;
    std::string_view rest = line.substr(kRequest.size());
    if (rest.empty()) return true;  // without a token, as every version sends it
    if (rest.front() != ' ') return false;
    rest.remove_prefix(1);
    if (CSingleInstance::UsableToken(rest))
        token = rest;
    else
        ZRLOG(1, "Lanyx", "activation request with an unusable token (%zu bytes); dropped it", rest.size());
    return true;
}

void ReadRequest(Incoming* in);

void OnRequestRead(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Incoming> in(static_cast<Incoming*>(data));
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
    gsize n = 0;
    if (bytes) {
        const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
        if (p && n) in->received.append(p, n);
        g_bytes_unref(bytes);
    }
    // The line may come in pieces; it ends at its newline, the end of the stream, an error or
    // the longest request we read.
    if (n > 0 && in->received.find('\n') == std::string::npos && in->received.size() < kMaxRequest) {
        ReadRequest(in.release());
        return;
    }
    std::string token;
    if (ParseRequest(in->received, token)) {
        // The answer is three bytes on a fresh local socket; written without waiting for it.
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(in->connection));
        g_output_stream_write_all_async(out, kAnswer, std::strlen(kAnswer), G_PRIORITY_DEFAULT, nullptr,
                                        [](GObject* s, GAsyncResult* r, gpointer conn) {
                                            g_output_stream_write_all_finish(G_OUTPUT_STREAM(s), r, nullptr, nullptr);
                                            g_object_unref(conn);
                                        },
                                        g_object_ref(in->connection));
        if (*in->alive && *in->handler) (*in->handler)(token);
    }
    g_object_unref(in->connection);
}

void ReadRequest(Incoming* in) {
    g_input_stream_read_bytes_async(g_io_stream_get_input_stream(G_IO_STREAM(in->connection)),
                                    kMaxRequest - in->received.size(), G_PRIORITY_DEFAULT, nullptr, OnRequestRead, in);
}

/// Asks a running instance at `path` to come forward. True when one listens there: a connection
/// is accepted by the system even while that instance is busy, and it reads the request once
/// its loop is free, so a late answer still means it is alive.
bool AskRunning(const std::string& path, const std::string& token) {
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, 1);
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    GSocketConnection* c = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(client);
    if (!c) return false;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c));
    std::string request(kRequest);
    if (CSingleInstance::UsableToken(token)) request += " " + token;
    request += '\n';
    if (g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, nullptr)) {
        char buf[8] = {};
        const gssize n = g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(c)), buf, sizeof buf - 1,
                                             nullptr, nullptr);
        if (n < 2 || std::strncmp(buf, kAnswer, 2) != 0)
            ZRLOG(1, "Lanyx", "the running lanyx did not answer in time; it will come forward when it can");
    }
    g_object_unref(c);
    return true;
}

}  // namespace

struct CSingleInstance::Listener {
    GSocketService* service = nullptr;
    CSingleInstance::ActivateHandler* handler = nullptr;
    gulong signal = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~Listener() {
        *alive = false;
        if (!service) return;
        g_signal_handler_disconnect(service, signal);
        g_socket_service_stop(service);
        g_socket_listener_close(G_SOCKET_LISTENER(service));
        g_object_unref(service);
    }
};

namespace {

gboolean OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* listener = static_cast<CSingleInstance::Listener*>(data);
    ReadRequest(new Incoming{G_SOCKET_CONNECTION(g_object_ref(connection)), listener->handler, listener->alive, {}});
    return TRUE;
}

}  // namespace

CSingleInstance::CSingleInstance(std::string path) : m_path(path.empty() ? DefaultPath() : std::move(path)) {}

CSingleInstance::~CSingleInstance() {
    const bool owned = m_listener && m_listener->service;
    m_listener.reset();
    if (owned) unlink(m_path.c_str());
}

std::string CSingleInstance::DefaultPath() {
    std::string dir = Shell::UserTempDir();
    if (dir.empty()) return {};
    const char* display = g_getenv("DISPLAY");
    if (!display || !*display) display = g_getenv("WAYLAND_DISPLAY");
    std::string name = display && *display ? display : "nodisplay";
    for (char& c : name)
        if (!g_ascii_isalnum(c) && c != '.' && c != '-') c = '_';
    return dir + "lanyx-" + name + ".sock";
}

bool CSingleInstance::UsableToken(std::string_view token) {
    return !token.empty() && token.size() <= kMaxTokenLength &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

CSingleInstance::Role CSingleInstance::Claim(const std::string& activationToken) {
    if (m_path.empty()) return Role::Unavailable;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (AskRunning(m_path, activationToken)) return Role::Secondary;
        // Nobody answers: a socket file left by a run that died is ours to replace.
        struct stat st {};
        if (lstat(m_path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid()) {
                ZRLOG(1, "Lanyx", "single-instance path %s is not our socket; running on our own", m_path.c_str());
                return Role::Unavailable;
            }
            unlink(m_path.c_str());
        }
        auto listener = std::make_unique<Listener>();
        listener->service = g_socket_service_new();
        GSocketAddress* address = g_unix_socket_address_new(m_path.c_str());
        GError* error = nullptr;
        const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(listener->service), address,
                                                             G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                                             nullptr, nullptr, &error);
        g_object_unref(address);
        if (!added) {
            const bool taken = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
            ZRLOG(1, "Lanyx", "cannot listen on %s: %s", m_path.c_str(), error->message);
            g_error_free(error);
            if (taken) continue;  // another instance started at the same moment: ask it
            return Role::Unavailable;
        }
        chmod(m_path.c_str(), 0600);
        listener->handler = &m_onActivate;
        listener->signal = g_signal_connect(listener->service, "incoming", G_CALLBACK(OnIncoming), listener.get());
        g_socket_service_start(listener->service);
        m_listener = std::move(listener);
        return Role::Primary;
    }
    return Role::Unavailable;
}
