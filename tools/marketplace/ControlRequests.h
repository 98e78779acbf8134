#pragma once
// The JSON bodies of the control API's POST calls, read into requests: the reading half of
// the /control/... handling, with no server or socket, shared by ControlRoutes and the
// control-body fuzzer. Every failure is the text of a 400 answer.
#include "tools/marketplace/Faults.h"
#include "tools/marketplace/ServiceCenter.h"
#include "tools/marketplace/Wire.h"

#include <json-glib/json-glib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace market {

/// The most pushes one flood may ask for.
constexpr std::uint32_t kMaxFloodCount = 1000000;

/// A control call's body, parsed.
class ControlBody {
public:
    ControlBody();
    ~ControlBody();
    ControlBody(const ControlBody&) = delete;
    ControlBody& operator=(const ControlBody&) = delete;

    /// False, with `error` set, when `text` is not JSON or its root is not an object.
    bool Parse(const std::string& text, std::string* error);
    /// The root object after a successful Parse (owned by this body), else null.
    JsonObject* Object() const { return m_object; }

private:
    JsonParser* m_parser;
    JsonObject* m_object = nullptr;
};

/// POST /control/push: {boss, worker, kind, the kind's fields}.
struct PushRequest {
    AgentKey agent;
    std::uint16_t command = 0;
    Bytes body;
};
/// `now` (seconds since 1970) is a new case's "createTime" when the body gives none.
bool ReadPushRequest(JsonObject* body, std::uint32_t now, PushRequest* out, std::string* error);

/// POST /control/faults: the settings to change, on one instance or on all of them.
struct FaultsRequest {
    int first = 0, last = 0;  // instances, both included
    std::optional<double> dropIn, dropOut, dupIn, dupOut, reorderIn, reorderOut;
    std::optional<std::uint32_t> delayOutMs, echoDelayMs;
    std::optional<bool> answerHeartBeats;

    /// `settings` with the given ones changed.
    FaultSettings Apply(FaultSettings settings) const;
};
/// `instanceCount` (at least 1) bounds "instance".
bool ReadFaultsRequest(JsonObject* body, int instanceCount, FaultsRequest* out, std::string* error);

/// POST /control/flood: {boss, worker, count, window, gapMs}.
struct FloodRequest {
    AgentKey agent;
    std::uint32_t count = 0, window = 0, gapMs = 0;
};
bool ReadFloodRequest(JsonObject* body, FloodRequest* out, std::string* error);

}  // namespace market
