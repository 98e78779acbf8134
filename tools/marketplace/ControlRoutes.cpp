/*
 * Answers the JSON control API. Answer parses any POST body into a ControlBody on its own stack,
 * finds the handler for the path and method in a fixed table, and calls it with a Call pointing at
 * that body, so the body object is valid only while the handler runs. Handlers read ServiceCenter,
 * the failure-report list and WebSessions, build their answer with Json and send it with
 * RespondJson; each refusal goes through RespondError with a status chosen for its case. The three
 * POST handlers change state through ServiceCenter; the GET handlers list what ServiceCenter and
 * WebSessions hold.
 */
#include "tools/marketplace/ControlRoutes.h"

#include "tools/marketplace/ControlRequests.h"
#include "tools/marketplace/HttpReplies.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace market {

namespace {

// The default covers None and any value not listed, giving an empty text.
const char* PushErrorText(ServiceCenter::PushError e) {
    switch (e) {
    case ServiceCenter::PushError::UnknownAgent: return "no such agent: it has sent no heartbeat yet";
    case ServiceCenter::PushError::AgentOffline: return "the agent is not online";
    case ServiceCenter::PushError::NotAPush: return "not a push command";
    default: return "";
    }
}

// An unknown agent is 404, an offline agent 409, and every other error, NotAPush included, 400.
guint PushErrorStatus(ServiceCenter::PushError e) {
    return e == ServiceCenter::PushError::UnknownAgent ? SOUP_STATUS_NOT_FOUND
         : e == ServiceCenter::PushError::AgentOffline ? SOUP_STATUS_CONFLICT
                                                       : SOUP_STATUS_BAD_REQUEST;
}

// Takes the samples by value so sorting leaves the caller's list in its order. The index is
// p*(n-1) rounded half up: with 10 samples, p 0.5 gives 5 and p 0.99 gives 9.41, so index 9. The
// min keeps p above 1 from running past the end; an empty list answers 0.
std::uint64_t Percentile(std::vector<std::uint64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = std::size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

std::string Hex(unsigned v) {
    // Sixteen bytes hold "0x", up to eight hex digits of a 32-bit value and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

/// The "cmd" of /control/requests?cmd=N: -1 (every command) when absent, nothing when it is
/// not a command number.
std::optional<long> CommandFilter(GHashTable* query) {
    const char* c = query ? static_cast<const char*>(g_hash_table_lookup(query, "cmd")) : nullptr;
    if (!c) return -1;
    char* end = nullptr;
    // Base 0 lets the filter be decimal, 0x hex or 0-leading octal: "16", "0x10" and "020" all
    // mean 16.
    long only = std::strtol(c, &end, 0);
    // An empty value, trailing characters as in "12a", a negative number or one above 0xFFFF is
    // refused instead of being read as a partial number.
    if (!*c || *end || only < 0 || only > 0xFFFF) return std::nullopt;
    return only;
}

}  // namespace

void ControlRoutes::Answer(SoupServerMessage* msg, const std::string& method, const std::string& path,
                           GHashTable* query) {
    using Handler = void (ControlRoutes::*)(const Call&);
    // One table row per path and method; a path with two methods takes two rows.
    struct Route {
        const char* path;
        const char* method;
        Handler handler;
    };
    // A path with several methods lists them in the order its 405 answer names them.
    static const Route kRoutes[] = {
        {"/control/agents", "GET", &ControlRoutes::ListAgents},
        {"/control/servers", "GET", &ControlRoutes::ListServers},
        {"/control/push", "POST", &ControlRoutes::SendPush},
        {"/control/pushes", "GET", &ControlRoutes::ListPushes},
        {"/control/messages", "GET", &ControlRoutes::ListMessages},
        {"/control/reports", "GET", &ControlRoutes::ListReports},
        {"/control/requests", "GET", &ControlRoutes::ListRequests},
        {"/control/faults", "POST", &ControlRoutes::ChangeFaults},
        {"/control/flood", "GET", &ControlRoutes::FloodProgress},
        {"/control/flood", "POST", &ControlRoutes::StartFlood},
        {"/control/websessions", "GET", &ControlRoutes::ListWebSessions},
        {"/control/evaluations", "GET", &ControlRoutes::ListEvaluations},
    };
    // Every POST body is read first, so a body that is not a JSON object is a 400 on any path.
    ControlBody parsed;
    // GET calls skip parsing, so their handlers see a null body.
    if (method == "POST") {
        std::string why;
        if (!parsed.Parse(RequestBody(msg), &why)) return RespondError(msg, SOUP_STATUS_BAD_REQUEST, why);
    }
    std::string allowed;
    // The first row matching both path and method runs; rows matching only the path collect their
    // methods, so PUT /control/flood is answered 405 with "use GET or POST".
    for (const Route& r : kRoutes) {
        if (path != r.path) continue;
        if (method == r.method) return (this->*r.handler)(Call{msg, parsed.Object(), query});
        allowed += (allowed.empty() ? "" : " or ") + std::string(r.method);
    }
    // A path with no row at all, "/control" itself included, is 404.
    if (!allowed.empty()) return RespondError(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "use " + allowed);
    RespondError(msg, SOUP_STATUS_NOT_FOUND, "no such control call: " + path);
}

void ControlRoutes::ListAgents(const Call& call) {
    Json j;
    // The root is an array, so it takes no member name; each agent becomes one object in it.
    j.Arr(nullptr);
    for (const auto& [key, a] : m_center.Agents()) {
        j.Obj().Int("boss", key.bossId).Int("worker", key.workerId).Str("state", Text(a.state));
        j.Str("address", a.address).Int("port", a.port).Int("instance", a.instance);
        j.Int("heartBeats", a.heartBeats).Int("logoutReason", a.logoutReason).End();
    }
    j.EndArr();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

void ControlRoutes::ListServers(const Call& call) {
    Json j;
    j.Arr(nullptr);
    for (int i = 0; i < m_center.InstanceCount(); ++i) {
        // Counters are cast to int64 for Json::Int; beside them the instance's current fault
        // settings are shown, so the effect of a ChangeFaults call can be read back here.
        const InstanceStats& s = m_center.Stats(i);
        FaultSettings f = m_center.Faults(i);
        j.Obj().Int("instance", i).Int("id", m_center.ServerId(i)).Int("port", m_center.Port(i));
        j.Int("received", std::int64_t(s.received)).Int("malformed", std::int64_t(s.malformed));
        j.Int("unknownCommand", std::int64_t(s.unknownCommand)).Int("sent", std::int64_t(s.sent));
        j.Int("droppedIn", std::int64_t(s.droppedIn)).Int("droppedOut", std::int64_t(s.droppedOut));
        j.Int("duplicatedIn", std::int64_t(s.duplicatedIn)).Int("duplicatedOut", std::int64_t(s.duplicatedOut));
        j.Int("reorderedIn", std::int64_t(s.reorderedIn)).Int("reorderedOut", std::int64_t(s.reorderedOut));
        j.Int("duplicateChats", std::int64_t(s.duplicateChats));
        j.Num("dropIn", f.dropIn).Num("dropOut", f.dropOut).Num("dupIn", f.dupIn).Num("dupOut", f.dupOut);
        j.Num("reorderIn", f.reorderIn).Num("reorderOut", f.reorderOut);
        j.Int("delayOutMs", f.delayOutMs).Int("echoDelayMs", f.echoDelayMs);
        j.Bool("answerHeartBeats", f.answerHeartBeats).End();
    }
    j.EndArr();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

void ControlRoutes::SendPush(const Call& call) {
    PushRequest request;
    std::string error;
    // The current time, cut to 32 bits, is used only as the createTime of a new case whose body
    // gives none.
    if (!ReadPushRequest(call.body, std::uint32_t(std::time(nullptr)), &request, &error))
        return RespondError(call.msg, SOUP_STATUS_BAD_REQUEST, error);
    std::uint64_t id = 0;
    auto result = m_center.Push(request.agent, request.command, request.body, &id);
    if (result != ServiceCenter::PushError::None)
        return RespondError(call.msg, PushErrorStatus(result), PushErrorText(result));
    // The answer relies on Push having recorded the push under id; at() throws if no record is
    // there.
    const PushRecord& p = m_center.Pushes().at(id);
    Json j;
    // The command is shown as hex text, as in the other listings here.
    j.Obj().Int("id", std::int64_t(id)).Str("command", Hex(p.command)).Int("seq", p.seq).End();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

void ControlRoutes::ListPushes(const Call& call) {
    Json j;
    j.Arr(nullptr);
    for (const auto& [id, p] : m_center.Pushes()) {
        if (p.flood) continue;  // a flood is summarised by /control/flood
        j.Obj().Int("id", std::int64_t(id)).Str("command", Hex(p.command)).Int("seq", p.seq);
        j.Int("boss", p.agent.bossId).Int("worker", p.agent.workerId).Str("state", Text(p.state));
        j.Int("copiesSent", p.copiesSent).Int("acks", p.acks).End();
    }
    j.EndArr();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

void ControlRoutes::ListMessages(const Call& call) {
    Json j;
    j.Arr(nullptr);
    for (const auto& m : m_center.Messages()) {
        j.Obj().Int("boss", m.agent.bossId).Int("worker", m.agent.workerId).Int("instance", m.instance);
        j.Int("seq", m.seq).Int("workerId", m.request.workerId).Int("caseId", m.request.caseId);
        j.Int("msgId", m.request.msgId).Str("text", m.request.text).Int("receivedAt", m.receivedAt).End();
    }
    j.EndArr();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

void ControlRoutes::ListReports(const Call& call) {
    Json j;
    j.Arr(nullptr);
    for (const auto& r : m_reports)
        j.Obj().Int("code", r.code).Str("message", r.message).Str("from", r.from).Int("receivedAt", r.receivedAt).End();
    j.EndArr();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

void ControlRoutes::ListRequests(const Call& call) {
    const std::optional<long> only = CommandFilter(call.query);
    if (!only) return RespondError(call.msg, SOUP_STATUS_BAD_REQUEST, "\"cmd\" must be a command number");
    Json j;
    j.Arr(nullptr);
    for (const auto& r : m_center.Requests()) {
        // A filter of -1 keeps every request; otherwise only requests with that one command number
        // are listed.
        if (*only >= 0 && r.command != *only) continue;
        j.Obj().Str("command", Hex(r.command)).Int("seq", r.seq).Int("boss", r.agent.bossId);
        j.Int("worker", r.agent.workerId).Int("instance", r.instance).Int("copies", r.copies).End();
    }
    j.EndArr();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

void ControlRoutes::ChangeFaults(const Call& call) {
    FaultsRequest request;
    std::string error;
    if (!ReadFaultsRequest(call.body, m_center.InstanceCount(), &request, &error))
        return RespondError(call.msg, SOUP_STATUS_BAD_REQUEST, error);
    // Each instance's current settings are read and written back with only the given fields
    // changed, so fields the body left out keep each instance's own value.
    for (int i = request.first; i <= request.last; ++i) m_center.SetFaults(i, request.Apply(m_center.Faults(i)));
    Json j;
    // Answers how many instances changed: all of them without "instance", else 1.
    j.Obj().Int("instances", request.last - request.first + 1).End();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

void ControlRoutes::StartFlood(const Call& call) {
    FloodRequest request;
    std::string error;
    if (!ReadFloodRequest(call.body, &request, &error)) return RespondError(call.msg, SOUP_STATUS_BAD_REQUEST, error);
    // The body is checked before this, so a bad body is 400 even while a flood runs; a running
    // flood gives 409 and the new one is not started.
    if (m_center.Flood().active) return RespondError(call.msg, SOUP_STATUS_CONFLICT, "a flood is running");
    auto result = m_center.StartFlood(request.agent, request.count, request.window, request.gapMs);
    if (result != ServiceCenter::PushError::None)
        return RespondError(call.msg, PushErrorStatus(result), PushErrorText(result));
    FloodProgress(call);  // a started flood answers as GET /control/flood does
}

void ControlRoutes::FloodProgress(const Call& call) {
    const FloodStatus& fl = m_center.Flood();
    // A running flood is measured up to now, a finished one up to its recorded end.
    std::uint64_t end = fl.active ? ServiceCenter::MonotonicNs() : fl.endNs;
    Json j;
    j.Obj().Bool("active", fl.active).Int("total", fl.total).Int("window", fl.window).Int("sent", fl.sent);
    j.Int("acked", fl.acked).Int("expired", fl.expired);
    // Elapsed is 0 before any flood has started (startNs 0) and when the end lies before the
    // start; nanoseconds become milliseconds by dividing by 1e6, so 2500000 ns is 2.5 ms.
    j.Num("elapsedMs", fl.startNs && end >= fl.startNs ? double(end - fl.startNs) / 1e6 : 0.0);
    // Median and 99th percentile of acknowledgement round trips, 0 when none arrived.
    j.Num("ackRttP50Ms", double(Percentile(fl.ackRttNs, 0.5)) / 1e6);
    j.Num("ackRttP99Ms", double(Percentile(fl.ackRttNs, 0.99)) / 1e6).End();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

void ControlRoutes::ListWebSessions(const Call& call) {
    Json j;
    j.Arr(nullptr);
    for (const auto& [key, ws] : m_web.Sessions()) {
        j.Obj().Int("boss", ws.agent.bossId).Int("worker", ws.agent.workerId).Int("since", ws.since);
        // A session with no end reason counts as active.
        j.Str("state", ws.endReason.empty() ? "active" : "ended").Str("reason", ws.endReason).End();
    }
    j.EndArr();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

void ControlRoutes::ListEvaluations(const Call& call) {
    Json j;
    j.Arr(nullptr);
    for (const auto& e : m_web.Evaluations()) {
        j.Obj().Int("caseId", e.caseId).Int("customerId", e.customerId).Int("boss", e.agent.bossId);
        j.Int("worker", e.agent.workerId).Int("at", e.at).End();
    }
    j.EndArr();
    RespondJson(call.msg, SOUP_STATUS_OK, j.Root());
}

}  // namespace market
