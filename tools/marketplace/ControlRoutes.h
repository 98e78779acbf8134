#pragma once
// The JSON control API's calls under /control/ (README "Control API"): a table of path and
// method to one handler per call. It answers calls HttpSide has already let through
// ControlAllowed; the POST bodies are read by ControlRequests.
#include "tools/marketplace/HttpSide.h"
#include "tools/marketplace/ServiceCenter.h"
#include "tools/marketplace/WebSessions.h"

#include <json-glib/json-glib.h>

#include <string>
#include <vector>

namespace market {

class ControlRoutes {
public:
    ControlRoutes(ServiceCenter& center, const std::vector<FailureReport>& reports, const WebSessions& web)
        : m_center(center), m_reports(reports), m_web(web) {}

    /// Answers the control call `method` `path` ("/control" or below): 400 for a POST body
    /// that is not a JSON object, 405 for a known path with another method, 404 for any other
    /// path, else what the call's handler answers.
    void Answer(SoupServerMessage* msg, const std::string& method, const std::string& path, GHashTable* query);

private:
    /// One control call: its message, its body's object (POST only, else null) and its query.
    struct Call {
        SoupServerMessage* msg;
        JsonObject* body;
        GHashTable* query;
    };
    void ListAgents(const Call& call);
    void ListServers(const Call& call);
    void SendPush(const Call& call);
    void ListPushes(const Call& call);
    void ListMessages(const Call& call);
    void ListReports(const Call& call);
    void ListRequests(const Call& call);
    void ChangeFaults(const Call& call);
    void StartFlood(const Call& call);
    void FloodProgress(const Call& call);
    void ListWebSessions(const Call& call);
    void ListEvaluations(const Call& call);

    ServiceCenter& m_center;
    const std::vector<FailureReport>& m_reports;
    const WebSessions& m_web;
};

}  // namespace market
