/*
 * Serves the marketplace's HTTP side from one libsoup server bound to the IPv4 loopback address.
 * Every request enters through OnRequest and Route, which tries, in order: the fixed server-list
 * and failure-report paths, the token-guarded /control calls handed to ControlRoutes, the web
 * application's /cgi-bin/member/ calls, and last, static files from the web root or a built-in
 * placeholder page. Failure reports are kept in m_reports and sign-in state lives in m_web, and
 * each control call gets both by reference. The bearer token is drawn once in the constructor.
 * Start must run before requests arrive, because the Host check compares against the m_port it
 * sets.
 */
#include "tools/marketplace/HttpSide.h"

#include "tools/marketplace/ControlRoutes.h"
#include "tools/marketplace/HttpReplies.h"

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <sys/random.h>

#include <cerrno>
#include <random>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>

namespace market {

namespace {

// Served for / and /index.html when there is no web root or the root has no such file, so a bare
// start still answers the front page, with links to the server list and the agent list.
const char* kPlaceholderIndex =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Lanyx reference marketplace</title></head>\n"
    "<body><h1>Lanyx reference marketplace</h1>\n"
    "<p>No web application pages are installed here yet (start with --web-root=DIR to serve a folder).</p>\n"
    "<p>Server list: <a href=\"/cgi-bin/member/getserverlist\">/cgi-bin/member/getserverlist</a>; "
    "agents online: <a href=\"/control/agents\">/control/agents</a>.</p>\n</body></html>\n";

/// The fields of a form-encoded request body (application/x-www-form-urlencoded).
std::map<std::string, std::string> FormFields(SoupServerMessage* msg) {
    // The whole body is decoded at once. A body that does not decode gives an empty map, so every
    // field then reads as empty through Field, and a key with a null value is stored as an empty
    // string.
    std::map<std::string, std::string> out;
    std::string body = RequestBody(msg);
    GHashTable* form = soup_form_decode(body.c_str());
    if (!form) return out;
    GHashTableIter it;
    gpointer k, v;
    g_hash_table_iter_init(&it, form);
    while (g_hash_table_iter_next(&it, &k, &v)) out[static_cast<const char*>(k)] = v ? static_cast<const char*>(v) : "";
    // Released only after the keys and values have been copied into std::string entries of out.
    g_hash_table_unref(form);
    return out;
}

// A missing field and an empty one both come back as an empty string, and Logout relies on that to
// apply its defaults.
std::string Field(const std::map<std::string, std::string>& form, const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

// Set by SignIn and read back through CookieKey by Session, Logout, VisitorCase and Evaluate.
const char kSessionCookie[] = "LanyxSession";

/// The session key the request's cookie carries, or empty.
std::string CookieKey(SoupServerMessage* msg) {
    std::string key;
    // All Cookie headers are read as one list and split at semicolons, and only the session pair
    // is taken. A missing header and a missing pair both give an empty key, which callers pass to
    // WebSessions::Find as is.
    const char* header = soup_message_headers_get_list(soup_server_message_get_request_headers(msg), "Cookie");
    if (!header) return key;
    GHashTable* pairs = soup_header_parse_semi_param_list(header);
    if (auto* v = static_cast<const char*>(g_hash_table_lookup(pairs, kSessionCookie))) key = v;
    soup_header_free_param_list(pairs);
    return key;
}

std::string HtmlText(const std::string& text) {
    // Turns markup characters into entities, so text placed into a generated page reads as text
    // rather than markup.
    g_autofree gchar* escaped = g_markup_escape_text(text.c_str(), gssize(text.size()));
    return escaped;
}

}  // namespace

std::optional<FailureReport> ParseFailureReport(const std::string& body) {
    // The body must start with "e=" and hold "&m=" after a non-empty code, and the code is an
    // optional minus sign followed by decimal digits. "e=-5&m=boom\n" finds "&m=" at 4, takes code
    // -5 and message "boom". "e=&m=x" fails because "&m=" sits at 2, and "e=-&m=x" fails because
    // no digit follows the minus.
    if (body.rfind("e=", 0) != 0) return std::nullopt;
    std::size_t amp = body.find("&m=");
    if (amp == std::string::npos || amp == 2) return std::nullopt;
    std::string code = body.substr(2, amp - 2);
    std::size_t digits = code[0] == '-' ? 1 : 0;
    if (digits == code.size() || code.find_first_not_of("0123456789", digits) != std::string::npos) return std::nullopt;
    // errno is cleared first, so an ERANGE afterwards can only come from this strtol; a code
    // beyond the range of long is rejected, not clamped.
    errno = 0;
    long value = std::strtol(code.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    FailureReport r;
    r.code = value;
    // The message is everything after the first "&m=", so later "&" or "=" characters stay in it;
    // only one trailing newline is dropped.
    r.message = body.substr(amp + 3);
    if (!r.message.empty() && r.message.back() == '\n') r.message.pop_back();
    return r;
}

std::string ServerListXml(const ServiceCenter& center) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n<n>" +
                      std::to_string(center.InstanceCount()) + "</n>\n<server>\n";
    for (int i = 0; i < center.InstanceCount(); ++i)
        xml += "<s><ip>127.0.0.1</ip><port>" + std::to_string(center.Port(i)) + "</port><id>" +
               std::to_string(center.ServerId(i)) + "</id></s>\n";
    return xml + "</server>\n</root>\n";
}

std::string DefaultWebRoot(const std::string& programPath) {
    // An empty program path gives an empty root, which HttpSide treats as having no web root.
    if (programPath.empty()) return {};
    g_autofree gchar* folder = g_path_get_dirname(programPath.c_str());
    // A program at /opt/x/bin/market gives a candidate below /opt/x/bin/.., which g_file_get_path
    // rewrites to start at /opt/x/share.
    g_autofree gchar* root = g_build_filename(folder, "..", "share", "lanyx", "web", nullptr);
    g_autoptr(GFile) file = g_file_new_for_path(root);  // resolves the ".." for the log line
    g_autofree gchar* clean = g_file_get_path(file);
    // Anything that is not an existing directory, a plain file of that name included, gives an
    // empty result.
    if (!clean || !g_file_test(clean, G_FILE_TEST_IS_DIR)) return {};
    return clean;
}

HttpSide::HttpSide(ServiceCenter& center, std::string webRoot)
    : m_center(center), m_webRoot(std::move(webRoot)), m_web(std::random_device{}()) {
    // Takes 16 bytes from getrandom, retrying when a signal interrupts it and stopping at any
    // other error. If fewer than 16 arrive, the fallback below overwrites all of them.
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += std::size_t(n);
    }
    if (got < sizeof bytes) {
        // No kernel randomness: GLib's generator, seeded from /dev/urandom, still beats none.
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(g_random_int_range(0, 256));
    }
    // Each byte becomes two lowercase hex digits, high nibble first, so the token is 32
    // characters: byte 0xA7 adds "a7".
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        m_token += kHex[b >> 4];
        m_token += kHex[b & 15];
    }
}

HttpSide::~HttpSide() {
    // Only a started server exists to tear down; disconnecting closes its listening sockets before
    // the last reference goes.
    if (m_server) {
        soup_server_disconnect(m_server);
        g_object_unref(m_server);
    }
}

bool HttpSide::Start(std::uint16_t port, std::string* error) {
    m_server = soup_server_new("server-header", "lanyx-marketplace", nullptr);
    // With a null path the handler receives every request, and it gets this object as user data,
    // so the object must stay alive while the server runs.
    soup_server_add_handler(m_server, nullptr, &HttpSide::OnRequest, this, nullptr);
    g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, port);
    GError* err = nullptr;
    // Only the loopback address is bound, and with port 0 the system picks a free port. On failure
    // the caller's error string, which must be non-null, receives the reason.
    if (!soup_server_listen(m_server, address, SoupServerListenOptions(0), &err)) {
        *error = std::string("cannot listen on HTTP port ") + std::to_string(port) + ": " + err->message;
        g_error_free(err);
        return false;
    }
    // The real port is read back from the first listening URI, which matters when port was 0;
    // ControlAllowed compares the Host header with it.
    GSList* uris = soup_server_get_uris(m_server);
    if (uris) m_port = std::uint16_t(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return true;
}

void HttpSide::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
    // A null path is routed as "/".
    static_cast<HttpSide*>(self)->Route(msg, soup_server_message_get_method(msg), path ? path : "/", query);
}

void HttpSide::Route(SoupServerMessage* msg, const std::string& method, const std::string& path, GHashTable* query) {
    // Order matters: fixed paths first, then the whole /control tree, then the member calls. Only
    // what none of them claims falls through to static files, which accept GET and HEAD alone, so
    // a POST to an unknown path gets 405 rather than 404.
    if (path == "/cgi-bin/member/getserverlist") {
        if (method != "GET" && method != "HEAD") return RespondError(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "use GET");
        return Respond(msg, SOUP_STATUS_OK, "text/xml; charset=utf-8", ServerListXml(m_center));
    }
    if (path == "/cgi-bin/member/badjs") {
        if (method != "POST") return RespondError(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "use POST");
        auto report = ParseFailureReport(RequestBody(msg));
        if (!report) return RespondError(msg, SOUP_STATUS_BAD_REQUEST, "expected a body \"e=<code>&m=<message>\"");
        // The sender's address and the wall-clock time are filled in here; they are not read from
        // the body.
        report->from = soup_server_message_get_remote_host(msg) ? soup_server_message_get_remote_host(msg) : "";
        report->receivedAt = std::int64_t(std::time(nullptr));
        m_reports.push_back(*report);
        // Keeps only the newest kKeptReports: when the 1001st report arrives, the oldest is erased
        // from the front.
        if (m_reports.size() > kKeptReports) m_reports.erase(m_reports.begin());
        return Respond(msg, SOUP_STATUS_OK, "text/plain", "ok\n");
    }
    // "/control" itself and every path under "/control/" pass the token and Host checks first;
    // "/controller" does not match and falls through.
    if (path == "/control" || path.rfind("/control/", 0) == 0) return Control(msg, method, path, query);
    if (Member(msg, method, path)) return;
    if (method != "GET" && method != "HEAD") return RespondError(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "use GET");
    Static(msg, path);
}

void HttpSide::Static(SoupServerMessage* msg, const std::string& path) {
    // Any ".." substring, even inside a name such as "a..b.htm", and any backslash are refused
    // before the path is joined to the web root.
    if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos)
        return RespondError(msg, SOUP_STATUS_BAD_REQUEST, "bad path");
    // Noted before the web root is tried, so these two paths still get the placeholder when the
    // root is empty or lacks the file.
    bool index = path == "/" || path == "/index.html";
    if (!m_webRoot.empty()) {
        // "/" maps to index.html in the root, and any other path is appended as given, leading
        // slash included.
        std::string file = m_webRoot + (path == "/" ? "/index.html" : path);
        // Pages that are one file under two addresses; the page tells by its address which
        // one it was opened as. A web root may still bring its own.
        static const std::pair<const char*, const char*> kAliases[] = {
            {"/home2_desk.htm", "/home_desk.htm"},
            {"/logout_desk_byyomi.htm", "/logout_desk.htm"},
        };
        // The alias target is used only when the alias path has no file of its own.
        for (const auto& [alias, page] : kAliases)
            if (path == alias && !g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) file = m_webRoot + page;
        // A directory is served through its index.html. If that cannot be read, the request ends
        // in the placeholder for the index paths and in 404 otherwise.
        if (g_file_test(file.c_str(), G_FILE_TEST_IS_DIR)) file += "/index.html";
        gchar* data = nullptr;
        gsize length = 0;
        if (g_file_get_contents(file.c_str(), &data, &length, nullptr)) {
            // The pages' own kinds are named here: a browser ignores a style sheet served under
            // another type, and the MIME database may be missing on a bare system.
            static const std::pair<const char*, const char*> kTypes[] = {
                {".htm", "text/html; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
                {".js", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
                {".svg", "image/svg+xml"}, {".png", "image/png"},
            };
            // A listed suffix wins over the content guess. Only when none matches is the guessed
            // MIME type used, and application/octet-stream when the guess has none, so "app.css"
            // is served as text/css even without a MIME database.
            std::string known;
            for (const auto& [suffix, type] : kTypes)
                if (g_str_has_suffix(file.c_str(), suffix)) known = type;
            gboolean uncertain = FALSE;
            g_autofree gchar* type = g_content_type_guess(file.c_str(), reinterpret_cast<const guchar*>(data),
                                                          length, &uncertain);
            g_autofree gchar* mime = g_content_type_get_mime_type(type);
            if (known.empty()) known = mime ? mime : "application/octet-stream";
            // The body is copied into the response before data is freed.
            Respond(msg, SOUP_STATUS_OK, known.c_str(), std::string(data, length));
            g_free(data);
            return;
        }
    }
    if (index) return Respond(msg, SOUP_STATUS_OK, "text/html; charset=utf-8", kPlaceholderIndex);
    RespondError(msg, SOUP_STATUS_NOT_FOUND, "no such page: " + path);
}

bool HttpSide::ControlAllowed(SoupServerMessage* msg, const std::string& method) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* host = soup_message_headers_get_one(headers, "Host");
    const std::string port = ":" + std::to_string(m_port);
    const std::string hostText = host ? host : "";
    if (hostText != "127.0.0.1" + port && hostText != "localhost" + port) {
        RespondError(msg, SOUP_STATUS_FORBIDDEN, "the control API answers only to Host 127.0.0.1" + port);
        return false;
    }
    const char* auth = soup_message_headers_get_one(headers, "Authorization");
    const std::string expected = "Bearer " + m_token;
    const std::string given = auth ? auth : "";
    // Compared in full whatever differs, so the answer time tells nothing about the token.
    unsigned diff = given.size() != expected.size();
    // diff starts at 1 when the lengths differ, and every position of the expected string is
    // visited. Positions past the end of a shorter given string add 1, so a mere prefix of the
    // expected header never passes.
    for (std::size_t i = 0; i < expected.size(); ++i) diff |= unsigned(i < given.size() ? given[i] ^ expected[i] : 1);
    if (diff) {
        RespondError(msg, SOUP_STATUS_UNAUTHORIZED, "a control call needs \"Authorization: Bearer <token>\" with the "
                                                    "token of the ready line");
        return false;
    }
    if (method == "POST") {
        const char* type = soup_message_headers_get_content_type(headers, nullptr);
        // The content type is read without its parameters, so "application/json; charset=utf-8"
        // passes, and case is ignored. Methods other than POST skip this check.
        if (!type || g_ascii_strcasecmp(type, "application/json") != 0) {
            RespondError(msg, SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE, "a control call sends application/json");
            return false;
        }
    }
    return true;
}

void HttpSide::Control(SoupServerMessage* msg, const std::string& method, const std::string& path, GHashTable* query) {
    if (!ControlAllowed(msg, method)) return;
    // A ControlRoutes is built for each call around the shared center, reports and web sessions,
    // so whatever it holds itself lasts only for this call.
    ControlRoutes(m_center, m_reports, m_web).Answer(msg, method, path, query);
}

bool HttpSide::Member(SoupServerMessage* msg, const std::string& method, const std::string& path) {
    using Handler = void (HttpSide::*)(SoupServerMessage*);
    struct Route {
        const char* path;
        const char* method;
        Handler handler;
    };
    // Each entry pairs one path with the one method it accepts.
    static const Route kRoutes[] = {
        {"/cgi-bin/member/login", "POST", &HttpSide::SignIn},
        {"/cgi-bin/member/session", "GET", &HttpSide::Session},
        {"/cgi-bin/member/logout", "POST", &HttpSide::Logout},
        {"/cgi-bin/member/vbzcase", "POST", &HttpSide::VisitorCase},
        {"/cgi-bin/member/evaluate", "POST", &HttpSide::Evaluate},
    };
    for (const Route& r : kRoutes) {
        if (path != r.path) continue;
        // A matching path with the wrong method still returns true after the 405, so Route does
        // not go on to serve it as a static file.
        if (method != r.method) RespondError(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, std::string("use ") + r.method);
        else (this->*r.handler)(msg);
        return true;
    }
    return false;
}

void HttpSide::SignIn(SoupServerMessage* msg) {
    auto form = FormFields(msg);
    const WebSession* session = nullptr;
    std::string why;
    // Missing boss, worker or password fields arrive as empty strings. BadInput maps to 400 and
    // UnknownAccount to 403, each carrying the reason from why; only None goes on, with session
    // set.
    switch (m_web.SignIn(Field(form, "boss"), Field(form, "worker"), Field(form, "password"),
                         std::int64_t(std::time(nullptr)), &session, &why)) {
    case WebSessions::SignInError::BadInput: return RespondError(msg, SOUP_STATUS_BAD_REQUEST, why);
    case WebSessions::SignInError::UnknownAccount: return RespondError(msg, SOUP_STATUS_FORBIDDEN, why);
    case WebSessions::SignInError::None: break;
    }
    // The workbench finds its session again through the cookie; the client gets the key.
    std::string cookie = std::string(kSessionCookie) + "=" + session->key + "; Path=/; HttpOnly; SameSite=Lax";
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie", cookie.c_str());
    Json j;
    // The key also goes into the JSON, so a client can pass it to logout as the key field instead
    // of relying on the cookie.
    j.Obj().Str("key", session->key).Int("bossId", session->agent.bossId).Int("workerId", session->agent.workerId);
    j.Int("groupId", session->account->groupId).Str("nickName", session->account->nickName);
    j.Str("shopName", session->account->shopName).End();
    RespondJson(msg, SOUP_STATUS_OK, j.Root());
}

void HttpSide::Session(SoupServerMessage* msg) {
    const WebSession* s = m_web.Find(CookieKey(msg));
    // An unknown session and an ended one both answer 401. The reason field tells them apart:
    // "none" for an unknown key, and the recorded end reason otherwise.
    if (!s || !s->endReason.empty()) {
        Json j;
        j.Obj().Str("error", s ? "the session has ended" : "not signed in").Str("reason", s ? s->endReason : "none").End();
        return RespondJson(msg, SOUP_STATUS_UNAUTHORIZED, j.Root());
    }
    Json j;
    j.Obj().Int("bossId", s->agent.bossId).Int("workerId", s->agent.workerId).Int("groupId", s->account->groupId);
    j.Str("nickName", s->account->nickName).Str("shopName", s->account->shopName).Int("since", s->since).End();
    RespondJson(msg, SOUP_STATUS_OK, j.Root());
}

void HttpSide::Logout(SoupServerMessage* msg) {
    auto form = FormFields(msg);
    // by defaults to "agent" when absent or empty, and anything other than "agent" or "yomi" is
    // refused.
    std::string by = Field(form, "by").empty() ? "agent" : Field(form, "by");
    if (by != "agent" && by != "yomi") return RespondError(msg, SOUP_STATUS_BAD_REQUEST, "\"by\" must be agent or yomi");
    bool ended = false;
    // Either boss or worker being present, even empty, selects the agent form, and then both must
    // parse. The worker limit given to ParseId is 0xFFFF, matching the 16-bit field it is cast
    // into.
    if (form.count("boss") || form.count("worker")) {
        // The IM platform knows the agent, not the web session.
        auto boss = WebSessions::ParseId(Field(form, "boss"), 0xFFFFFFFFu);
        auto worker = WebSessions::ParseId(Field(form, "worker"), 0xFFFF);
        if (!boss || !worker) return RespondError(msg, SOUP_STATUS_BAD_REQUEST, "boss and worker must be whole numbers");
        ended = m_web.EndAgent(AgentKey{*boss, std::uint16_t(*worker)}, by);
    } else {
        // Without boss or worker, a non-empty key field wins over the cookie. Whenever End or
        // EndAgent returns false, the answer is 404.
        std::string key = Field(form, "key").empty() ? CookieKey(msg) : Field(form, "key");
        ended = m_web.End(key, by);
    }
    if (!ended) return RespondError(msg, SOUP_STATUS_NOT_FOUND, "no active session");
    Json j;
    j.Obj().Bool("ended", true).End();
    RespondJson(msg, SOUP_STATUS_OK, j.Root());
}

void HttpSide::VisitorCase(SoupServerMessage* msg) {
    const WebSession* s = m_web.Find(CookieKey(msg));
    // An unknown or ended session answers 401 before the form is read.
    if (!s || !s->endReason.empty()) return RespondError(msg, SOUP_STATUS_UNAUTHORIZED, "not signed in");
    auto form = FormFields(msg);
    auto uin = WebSessions::ParseId(Field(form, "uin"), 0xFFFFFFFFu);
    std::string sigt = Field(form, "sigt"), sigu = Field(form, "sigu");
    if (!uin) return RespondError(msg, SOUP_STATUS_BAD_REQUEST, "\"uin\" must be a whole number above 0");
    // The length cap of 1024 characters is tested before WebSessions::IsHex sees either value.
    if (sigt.size() > 1024 || sigu.size() > 1024 || !WebSessions::IsHex(sigt) || !WebSessions::IsHex(sigu))
        return RespondError(msg, SOUP_STATUS_BAD_REQUEST, "\"sigt\" and \"sigu\" must be hexadecimal");
    // The answer's caseId and customerId come from the stored case, not from the form.
    const market::VisitorCase& c = m_web.OpenVisitorCase(s->agent, *uin, sigt, sigu);
    Json j;
    j.Obj().Int("caseId", c.caseId).Int("customerId", c.uin).Str("title", "网页咨询");
    j.Str("nickName", "访客" + std::to_string(c.uin)).End();
    RespondJson(msg, SOUP_STATUS_OK, j.Root());
}

void HttpSide::Evaluate(SoupServerMessage* msg) {
    auto form = FormFields(msg);
    auto caseId = WebSessions::ParseId(Field(form, "caseId"), 0xFFFFFFFFu);
    auto customer = WebSessions::ParseId(Field(form, "customerId"), 0xFFFFFFFFu);
    if (!caseId || !customer) return RespondError(msg, SOUP_STATUS_BAD_REQUEST, "caseId and customerId must be whole numbers");
    Evaluation e;
    e.caseId = *caseId;
    e.customerId = *customer;
    // No session is required here. When the cookie finds a session, ended or not, its agent is
    // recorded; otherwise e.agent keeps its default.
    if (const WebSession* s = m_web.Find(CookieKey(msg))) e.agent = s->agent;
    e.at = std::int64_t(std::time(nullptr));
    m_web.AddEvaluation(e);
    // Answered in a hidden window: the page closes it once it has been read.
    std::string page = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>评价邀请</title></head>\n"
                       "<body><p>已向买家 " + HtmlText(std::to_string(e.customerId)) + " 发送会话 " +
                       HtmlText(std::to_string(e.caseId)) + " 的评价邀请。</p>\n"
                       "<script>setTimeout(function () { window.close(); }, 0);</script></body></html>\n";
    Respond(msg, SOUP_STATUS_OK, "text/html; charset=utf-8", page);
}

}  // namespace market
