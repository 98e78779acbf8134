/*
 * Starts the marketplace program as a child process, learns its ports, server ids and control
 * token from the first line it prints, and talks to its HTTP side with blocking requests. The
 * constructor blocks until that line arrives and fills the public fields from it, so Ready() tells
 * whether the rest can be used. Every HTTP helper goes through Request(), which builds the URL
 * from httpPort, adds the bearer token, applies caller headers, sends synchronously and copies the
 * status, the body and two headers into an HttpResult. The destructor stops the child with SIGTERM
 * and waits for it.
 */
#pragma once
// The real marketplace program as a child process, read from its ready line, and its HTTP side
// (control API, server list) through a synchronous libsoup session.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mkt {

// What one blocking request returned; status stays 0 and the strings stay empty when the message
// could not even be built.
struct HttpResult {
    guint status = 0;
    std::string body;
    std::string contentType;
    std::string setCookie;  // the first Set-Cookie header of the answer
};

/// lanyx-marketplace started with `args` (ports 0 unless given), stopped when destroyed.
class Marketplace {
public:
    explicit Marketplace(std::vector<std::string> args) {
        // The HTTP port is always passed as 0 first, so the program chooses one and reports it on
        // the ready line; entries in `args` follow it.
        std::vector<const char*> argv{LANYX_MARKETPLACE, "--http-port=0"};
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        // Never outlive a test that crashed.
        g_subprocess_launcher_set_child_setup(launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr,
                                              nullptr);
        m_process = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
        g_object_unref(launcher);
        if (!m_process) return;
        GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process));
        gsize length = 0;
        // Blocks until the child writes its first full line or closes its output; a child that
        // dies early leaves every port field at zero, so Ready() is false.
        char* line = g_data_input_stream_read_line_utf8(in, &length, nullptr, nullptr);
        g_object_unref(in);
        if (!line) return;
        m_readyLine = line;
        g_free(line);
        std::istringstream words(m_readyLine);
        std::string w;
        while (words >> w) {
            // Words are matched by prefix: "http=8080 udp=5001,5002 servers=1,2 token=abc" gives
            // httpPort 8080, udpPorts {5001, 5002}, serverIds {1, 2} and token "abc"; other words
            // are ignored.
            if (w.rfind("http=", 0) == 0) httpPort = std::uint16_t(std::stoi(w.substr(5)));
            if (w.rfind("udp=", 0) == 0) udpPorts = Numbers(w.substr(4));
            if (w.rfind("servers=", 0) == 0) serverIds = Numbers(w.substr(8));
            if (w.rfind("token=", 0) == 0) token = w.substr(6);
        }
        // The session is made only after a ready line was read, and its 10-second timeout bounds
        // each synchronous request.
        m_session = soup_session_new_with_options("timeout", 10, nullptr);
    }
    ~Marketplace() {
        if (m_session) g_object_unref(m_session);
        if (!m_process) return;
        g_subprocess_send_signal(m_process, SIGTERM);
        g_subprocess_wait(m_process, nullptr, nullptr);
        g_object_unref(m_process);
    }
    Marketplace(const Marketplace&) = delete;
    Marketplace& operator=(const Marketplace&) = delete;

    // Needs an HTTP port and at least one UDP instance; the server ids are not checked.
    bool Ready() const { return httpPort != 0 && !udpPorts.empty(); }
    /// The exit status after the process ended by itself, or -1 while it runs.
    int ExitStatus() {
        // A child that ended on a signal also yields -1, since it did not exit normally.
        if (!m_process || !g_subprocess_get_if_exited(m_process)) return -1;
        return g_subprocess_get_exit_status(m_process);
    }
    const std::string& ReadyLine() const { return m_readyLine; }

    /// A control call as the tools make it: with the ready line's token, JSON bodies. `headers`
    /// are added or replace those ("Authorization" empty: none sent).
    HttpResult Request(const char* method, const std::string& path, const std::string& body = {},
                       const char* type = "application/json",
                       const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        HttpResult r;
        std::string url = "http://127.0.0.1:" + std::to_string(httpPort) + path;
        SoupMessage* msg = soup_message_new(method, url.c_str());
        if (!msg) return r;
        SoupMessageHeaders* out = soup_message_get_request_headers(msg);
        // The token goes on first so that a caller entry named Authorization replaces it, or
        // removes it when its value is empty.
        soup_message_headers_replace(out, "Authorization", ("Bearer " + token).c_str());
        for (const auto& [name, value] : headers) {
            if (value.empty()) soup_message_headers_remove(out, name.c_str());
            else soup_message_headers_replace(out, name.c_str(), value.c_str());
        }
        // A POST always carries a body, even an empty one, so it is sent with the given content
        // type and a zero length.
        if (!body.empty() || std::string(method) == "POST") {
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            soup_message_set_request_body_from_bytes(msg, type, bytes);
            g_bytes_unref(bytes);
        }
        // Synchronous on the session; when no bytes come back the body stays empty.
        GBytes* answer = soup_session_send_and_read(m_session, msg, nullptr, nullptr);
        r.status = soup_message_get_status(msg);
        SoupMessageHeaders* answerHeaders = soup_message_get_response_headers(msg);
        if (const char* t = soup_message_headers_get_content_type(answerHeaders, nullptr)) r.contentType = t;
        // Only the first Set-Cookie header of the answer is kept.
        if (const char* c = soup_message_headers_get_one(answerHeaders, "Set-Cookie")) r.setCookie = c;
        if (answer) {
            gsize n = 0;
            auto* data = static_cast<const char*>(g_bytes_get_data(answer, &n));
            if (data) r.body.assign(data, n);
            g_bytes_unref(answer);
        }
        g_object_unref(msg);
        return r;
    }
    HttpResult Get(const std::string& path) { return Request("GET", path); }
    HttpResult Post(const std::string& path, const std::string& json) { return Request("POST", path, json); }
    /// A form post (what the web pages send), with an optional cookie.
    HttpResult PostForm(const std::string& path, const std::string& form, const std::string& cookie = {}) {
        // The form string is the body, sent with the form content type, plus a Cookie header only
        // when `cookie` is not empty.
        return Request("POST", path, form, "application/x-www-form-urlencoded", CookieHeader(cookie));
    }
    HttpResult GetWithCookie(const std::string& path, const std::string& cookie) {
        return Request("GET", path, {}, "application/json", CookieHeader(cookie));
    }

    std::uint16_t httpPort = 0;
    std::vector<std::uint16_t> udpPorts;
    std::vector<std::uint16_t> serverIds;
    std::string token;  // for the control API

private:
    // An empty cookie yields no extra header, so the request carries only the token.
    static std::vector<std::pair<std::string, std::string>> CookieHeader(const std::string& cookie) {
        if (cookie.empty()) return {};
        return {{"Cookie", cookie}};
    }
    // Splits a comma list in order: "5001,5002" gives {5001, 5002}; an empty string gives an empty
    // list.
    static std::vector<std::uint16_t> Numbers(const std::string& list) {
        std::vector<std::uint16_t> out;
        std::istringstream s(list);
        std::string item;
        while (std::getline(s, item, ',')) out.push_back(std::uint16_t(std::stoul(item)));
        return out;
    }
    GSubprocess* m_process = nullptr;
    SoupSession* m_session = nullptr;
    std::string m_readyLine;
};

}  // namespace mkt
