/*
 * Turns the JSON object of a control POST body into a typed push, fault or flood request.
 * ControlBody owns the json-glib parser, so the object it hands out lives only as long as that
 * body and until its next Parse. Each Read function reads members through one Fields reader, which
 * answers a fallback for an absent member and records only the first bad one while reading on; the
 * function then reports that first problem as its error. Fields are read in the order they are
 * listed, so the error names the earliest bad field in that order.
 */
#include "tools/marketplace/ControlRequests.h"

namespace market {

namespace {

// Reads typed members of a request object, remembering the first problem.
class Fields {
public:
    explicit Fields(JsonObject* o) : m_obj(o) {}
    // An absent member or a null object gives `fallback`; a present member must be a JSON integer
    // within 0..max, so 1.5, "3", -1 or null all fail and yield 0. Example: "worker": 70000
    // against max 0xFFFF records an error.
    std::uint32_t UInt(const char* name, std::uint64_t max, std::uint64_t fallback) {
        if (!m_obj || !json_object_has_member(m_obj, name)) return std::uint32_t(fallback);
        JsonNode* n = json_object_get_member(m_obj, name);
        if (JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_INT64) {
            gint64 v = json_node_get_int(n);
            if (v >= 0 && std::uint64_t(v) <= max) return std::uint32_t(v);
        }
        Fail(std::string("\"") + name + "\" must be a whole number from 0 to " + std::to_string(max));
        return 0;
    }
    // Only a JSON string is accepted; a number such as 42 is an error and is not converted to
    // "42".
    std::string Text(const char* name, const std::string& fallback) {
        if (!m_obj || !json_object_has_member(m_obj, name)) return fallback;
        JsonNode* n = json_object_get_member(m_obj, name);
        if (JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_STRING) return json_node_get_string(n);
        Fail(std::string("\"") + name + "\" must be a text");
        return {};
    }
    // Absent gives nothing, so the caller can tell "leave unchanged" from 0; the integers 0 and 1
    // are accepted as well as decimals such as 0.25, while 1.5 fails.
    std::optional<double> Fraction(const char* name) {
        if (!m_obj || !json_object_has_member(m_obj, name)) return std::nullopt;
        JsonNode* n = json_object_get_member(m_obj, name);
        if (JSON_NODE_HOLDS_VALUE(n)) {
            GType t = json_node_get_value_type(n);
            if (t == G_TYPE_DOUBLE || t == G_TYPE_INT64) {
                double v = json_node_get_double(n);
                if (v >= 0 && v <= 1) return v;
            }
        }
        Fail(std::string("\"") + name + "\" must be a number from 0 to 1");
        return std::nullopt;
    }
    // Absent gives nothing; only true or false are accepted, not 0 or 1.
    std::optional<bool> Flag(const char* name) {
        if (!m_obj || !json_object_has_member(m_obj, name)) return std::nullopt;
        JsonNode* n = json_object_get_member(m_obj, name);
        if (JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_BOOLEAN) return json_node_get_boolean(n);
        Fail(std::string("\"") + name + "\" must be true or false");
        return std::nullopt;
    }
    bool Has(const char* name) const { return m_obj && json_object_has_member(m_obj, name); }
    const std::string& Error() const { return m_error; }

private:
    // Keeps the first message, so the answer names the earliest problem and not the last one.
    void Fail(std::string text) {
        if (m_error.empty()) m_error = std::move(text);
    }
    JsonObject* m_obj;
    std::string m_error;
};

// The first problem a reader met, as the call's answer.
bool Failed(const Fields& f, std::string* error) {
    if (f.Error().empty()) return false;
    *error = f.Error();
    return true;
}

}  // namespace

ControlBody::ControlBody() : m_parser(json_parser_new()) {}

ControlBody::~ControlBody() { g_object_unref(m_parser); }

bool ControlBody::Parse(const std::string& text, std::string* error) {
    // Cleared first so that a failed Parse leaves Object() null instead of pointing into the
    // previous document.
    m_object = nullptr;
    GError* err = nullptr;
    // The length is passed explicitly, so the whole text is handed over even if it holds a NUL
    // byte.
    if (!json_parser_load_from_data(m_parser, text.c_str(), gssize(text.size()), &err)) {
        *error = "the body is not JSON: " + std::string(err ? err->message : "empty");
        if (err) g_error_free(err);
        return false;
    }
    JsonNode* root = json_parser_get_root(m_parser);
    // A document with no root, or whose root is an array or a plain value, is refused.
    if (!root || !JSON_NODE_HOLDS_OBJECT(root)) {
        *error = "the body must be a JSON object";
        return false;
    }
    m_object = json_node_get_object(root);
    return true;
}

bool ReadPushRequest(JsonObject* body, std::uint32_t now, PushRequest* out, std::string* error) {
    Fields f(body);
    // Both ids are read before the presence check, so a present but bad "boss" or "worker" is
    // recorded in f and reported by Failed below; "worker" may be omitted and reads as 0.
    out->agent = AgentKey{f.UInt("boss", 0xFFFFFFFFu, 0), std::uint16_t(f.UInt("worker", 0xFFFF, 0))};
    // UInt's fallback hides absence, so "boss" is required by this separate check.
    if (!f.Has("boss")) {
        *error = "\"boss\" is required";
        return false;
    }
    // A missing "kind" reads as empty and falls to the last branch; a non-text "kind" is already
    // recorded, so that branch stays quiet and Failed reports the type error instead.
    std::string kind = f.Text("kind", "");
    if (kind == "newmsg") {
        out->command = cmd::kNewMsg;
        // Absent ids fall back to customer 1001, case 1 and message 1.
        out->body = NewMsgBody({f.UInt("customerId", 0xFFFFFFFFu, 1001), f.UInt("caseId", 0xFFFFFFFFu, 1),
                                f.UInt("msgId", 0xFFFFFFFFu, 1), f.Text("content", "")});
    } else if (kind == "newcase") {
        out->command = cmd::kNewCase;
        out->body = NewCaseBody({f.UInt("customerId", 0xFFFFFFFFu, 1001), f.UInt("caseId", 0xFFFFFFFFu, 1),
                                 std::uint16_t(f.UInt("createBy", 0xFFFF, 0)), f.UInt("createTime", 0xFFFFFFFFu, now),
                                 f.Text("title", ""), f.Text("nickName", "")});
    } else if (kind == "status") {
        out->command = cmd::kStatChange;
        out->body = StatChangeBody({f.UInt("customerId", 0xFFFFFFFFu, 1001), f.UInt("caseId", 0xFFFFFFFFu, 1),
                                    std::uint16_t(f.UInt("oldStat", 0xFFFF, 0)),
                                    std::uint16_t(f.UInt("newStat", 0xFFFF, 0)),
                                    std::uint16_t(f.UInt("switchSrcId", 0xFFFF, 0)),
                                    std::uint16_t(f.UInt("switchDestId", 0xFFFF, 0))});
    } else if (kind == "forcelogout") {
        out->command = cmd::kForceLogout;
        out->body = ForceLogoutBody(f.UInt("reason", 0xFFFFFFFFu, 1));
    } else if (kind == "workerchange") {
        out->command = cmd::kWorkerChange;
        out->body = WorkerChangeBody({f.UInt("customerId", 0xFFFFFFFFu, 1001), f.UInt("caseId", 0xFFFFFFFFu, 1),
                                      std::uint16_t(f.UInt("newStat", 0xFFFF, 0)),
                                      std::uint16_t(f.UInt("oldStat", 0xFFFF, 0)),
                                      std::uint16_t(f.UInt("switchSrcId", 0xFFFF, 0)),
                                      std::uint16_t(f.UInt("switchDestId", 0xFFFF, 0)), f.Text("title", "")});
    } else if (kind == "tips") {
        out->command = cmd::kTips;
        // Tips default to main type 1 and a 300 by 200 size; each field is range-checked at its
        // own width, so "width": 70000 fails.
        out->body = TipsBody({std::uint8_t(f.UInt("mainType", 0xFF, 1)), std::uint8_t(f.UInt("subType", 0xFF, 0)),
                              std::uint8_t(f.UInt("openPageType", 0xFF, 0)),
                              std::uint16_t(f.UInt("width", 0xFFFF, 300)),
                              std::uint16_t(f.UInt("height", 0xFFFF, 200)), f.Text("title", ""),
                              f.Text("content", ""), f.Text("url", "")});
    } else if (f.Error().empty()) {
        *error = "\"kind\" must be one of newmsg, newcase, status, forcelogout, workerchange, tips";
        return false;
    }
    if (Failed(f, error)) return false;
    // A body of exactly kBodyLimit bytes is refused too; it must be strictly shorter.
    if (out->body.size() >= kBodyLimit) {
        *error = "the push is too long";
        return false;
    }
    return true;
}

FaultSettings FaultsRequest::Apply(FaultSettings s) const {
    // Only fields the request gave are overwritten; an explicit 0, such as "delayOutMs": 0, still
    // replaces the current value because the optional holds it.
    if (dropIn) s.dropIn = *dropIn;
    if (dropOut) s.dropOut = *dropOut;
    if (dupIn) s.dupIn = *dupIn;
    if (dupOut) s.dupOut = *dupOut;
    if (reorderIn) s.reorderIn = *reorderIn;
    if (reorderOut) s.reorderOut = *reorderOut;
    if (delayOutMs) s.delayOutMs = *delayOutMs;
    if (echoDelayMs) s.echoDelayMs = *echoDelayMs;
    if (answerHeartBeats) s.answerHeartBeats = *answerHeartBeats;
    return s;
}

bool ReadFaultsRequest(JsonObject* body, int instanceCount, FaultsRequest* out, std::string* error) {
    Fields f(body);
    // Without "instance" the change covers every instance, 0 to instanceCount - 1.
    out->first = 0;
    out->last = instanceCount - 1;
    if (f.Has("instance")) {
        // The bound is instanceCount - 1: with 3 instances, 0 to 2 are accepted and 3 fails. The
        // early return makes a bad instance the reported error ahead of any other field.
        out->first = out->last = int(f.UInt("instance", std::uint64_t(instanceCount - 1), 0));
        if (Failed(f, error)) return false;
    }
    out->dropIn = f.Fraction("dropIn");
    out->dropOut = f.Fraction("dropOut");
    out->dupIn = f.Fraction("dupIn");
    out->dupOut = f.Fraction("dupOut");
    out->reorderIn = f.Fraction("reorderIn");
    out->reorderOut = f.Fraction("reorderOut");
    // Presence is taken separately because UInt returns the same 0 for an absent member as for an
    // explicit 0; both delays are limited to 60000 ms.
    const bool hasDelay = f.Has("delayOutMs"), hasEcho = f.Has("echoDelayMs");
    const std::uint32_t delay = f.UInt("delayOutMs", 60000, 0), echo = f.UInt("echoDelayMs", 60000, 0);
    out->delayOutMs = hasDelay ? std::optional<std::uint32_t>(delay) : std::nullopt;
    out->echoDelayMs = hasEcho ? std::optional<std::uint32_t>(echo) : std::nullopt;
    out->answerHeartBeats = f.Flag("answerHeartBeats");
    return !Failed(f, error);
}

bool ReadFloodRequest(JsonObject* body, FloodRequest* out, std::string* error) {
    Fields f(body);
    // Unlike a push, an absent "boss" is not an error here; it reads as 0.
    out->agent = AgentKey{f.UInt("boss", 0xFFFFFFFFu, 0), std::uint16_t(f.UInt("worker", 0xFFFF, 0))};
    // Defaults are 1000 pushes, a window of 64 and no gap; count is capped at kMaxFloodCount,
    // window at 100000 and gapMs at 60000.
    out->count = f.UInt("count", kMaxFloodCount, 1000);
    out->window = f.UInt("window", 100000, 64);
    out->gapMs = f.UInt("gapMs", 60000, 0);
    return !Failed(f, error);
}

}  // namespace market
