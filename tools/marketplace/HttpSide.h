#pragma once
// The marketplace's HTTP services on 127.0.0.1 (libsoup): the server list, failure reports,
// the web application's static pages and the JSON control API.
#include "tools/marketplace/ServiceCenter.h"
#include "tools/marketplace/WebSessions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace market {

struct FailureReport {
    long code = 0;
    std::string message;  // as sent: the client does not URL-encode it
    std::string from;
    std::int64_t receivedAt = 0;
};

/// Failure reports kept for the control API; older ones are dropped.
constexpr std::size_t kKeptReports = 1000;

/// Reads a failure report body "e=<code>&m=<message>\n"; nothing when it is not one.
std::optional<FailureReport> ParseFailureReport(const std::string& body);
/// The server-list document for the running instances.
std::string ServerListXml(const ServiceCenter& center);
/// The web application's pages beside a program at `programPath`: "../share/lanyx/web" from
/// its folder (the build tree copies them there too); empty when that folder does not exist.
std::string DefaultWebRoot(const std::string& programPath);

class HttpSide {
public:
    /// `webRoot` empty: only the built-in placeholder page.
    HttpSide(ServiceCenter& center, std::string webRoot);
    ~HttpSide();
    HttpSide(const HttpSide&) = delete;
    HttpSide& operator=(const HttpSide&) = delete;

    /// Listens on 127.0.0.1:port (0 picks a free one). False with `error` set on failure.
    bool Start(std::uint16_t port, std::string* error);
    std::uint16_t Port() const { return m_port; }
    /// The secret every control call carries ("Authorization: Bearer <token>"); printed on
    /// the ready line for the tests and tools that drive the marketplace.
    const std::string& Token() const { return m_token; }
    const std::vector<FailureReport>& Reports() const { return m_reports; }
    const WebSessions& Web() const { return m_web; }

private:
    static void OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
    void Route(SoupServerMessage* msg, const std::string& method, const std::string& path, GHashTable* query);
    /// A call under /control: ControlAllowed, then the call's route (ControlRoutes).
    void Control(SoupServerMessage* msg, const std::string& method, const std::string& path, GHashTable* query);
    /// Answers and returns false unless the control call comes from a caller that read the
    /// ready line (token), names this server by its loopback address (Host: no page reached
    /// through a rebound name) and, for a POST, sends JSON (no plain form a page can post).
    bool ControlAllowed(SoupServerMessage* msg, const std::string& method);
    void Static(SoupServerMessage* msg, const std::string& path);
    /// The web application's calls under /cgi-bin/member/ (sign-in, session, logout, ...).
    bool Member(SoupServerMessage* msg, const std::string& method, const std::string& path);
    void SignIn(SoupServerMessage* msg);
    void Session(SoupServerMessage* msg);
    void Logout(SoupServerMessage* msg);
    void VisitorCase(SoupServerMessage* msg);
    void Evaluate(SoupServerMessage* msg);

    ServiceCenter& m_center;
    std::string m_webRoot;
    SoupServer* m_server = nullptr;
    std::uint16_t m_port = 0;
    std::vector<FailureReport> m_reports;
    WebSessions m_web;
    std::string m_token;
};

}  // namespace market
