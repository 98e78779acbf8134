#pragma once
// The UDP service center: several server instances on 127.0.0.1 in one process, on the GLib
// main loop. Answers echo, heartbeat, send-message and logout, learns agents from their
// requests, pushes events to them and repeats each push until it is acknowledged.
#include "tools/marketplace/Faults.h"
#include "tools/marketplace/Wire.h"

#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace market {

struct CenterOptions {
    std::uint16_t udpBasePort = 0;  // 0: every instance takes a free port
    int instances = 3;
    std::uint32_t firstServerId = 1;
    std::uint32_t heartBeatSec = 20;  // "dwNextHeartBeatSec" in heartbeat replies
    std::uint32_t pushRetryMs = 3000;
    std::uint32_t pushAttempts = 10;  // transmissions before an unacknowledged push is given up
    std::uint64_t seed = 1;
    bool verbose = false;
    /// Settled pushes and chat messages kept for the control API; older ones are dropped.
    std::size_t keptPushes = 10000;
    std::size_t keptMessages = 10000;
};

struct AgentKey {
    std::uint32_t bossId = 0;
    std::uint16_t workerId = 0;
    auto operator<=>(const AgentKey&) const = default;
};

enum class AgentState { Online, LoggedOut, ForcedOut, Lost };
enum class PushState { Pending, Acked, Sent /* forced logout: never acknowledged */, Expired };
/// "online", "logged-out", "forced-out", "lost" / "pending", "acked", "sent", "expired".
const char* Text(AgentState state);
const char* Text(PushState state);

struct Agent {
    AgentKey key;
    std::string address;
    std::uint16_t port = 0;
    int instance = 0;
    AgentState state = AgentState::Online;
    std::uint64_t lastSeenMs = 0;
    std::uint32_t heartBeats = 0;
    std::uint32_t logoutReason = 0;
};

struct PushRecord {
    std::uint64_t id = 0;
    std::uint16_t command = 0;
    std::uint32_t seq = 0;
    AgentKey agent;
    int instance = 0;
    PushState state = PushState::Pending;
    std::uint32_t copiesSent = 0;
    std::uint32_t acks = 0;
    std::uint64_t firstSentNs = 0;
    std::uint64_t ackedNs = 0;
    Bytes datagram;
    guint retrySource = 0;
    bool flood = false;
};

struct ChatMessage {
    AgentKey agent;
    int instance = 0;
    std::uint32_t seq = 0;
    SendMsgRequest request;
    std::int64_t receivedAt = 0;  // seconds since 1970
};

/// Copies of one request (or acknowledgement) that reached the service logic, faults applied.
struct RequestCopies {
    std::uint16_t command = 0;
    std::uint32_t seq = 0;
    AgentKey agent;
    int instance = 0;
    std::uint32_t copies = 0;
};

struct InstanceStats {
    std::uint64_t received = 0, malformed = 0, unknownCommand = 0, sent = 0;
    std::uint64_t droppedIn = 0, droppedOut = 0, duplicatedIn = 0, duplicatedOut = 0;
    std::uint64_t reorderedIn = 0, reorderedOut = 0, duplicateChats = 0;
};

struct FloodStatus {
    bool active = false;
    AgentKey agent;
    std::uint32_t total = 0, window = 0, sent = 0, acked = 0, expired = 0;
    std::uint32_t gapMs = 0;  // pause after each settled push before the next one (window 1)
    std::uint64_t startNs = 0, endNs = 0;
    std::vector<std::uint64_t> ackRttNs;
};

class ServiceCenter {
public:
    explicit ServiceCenter(CenterOptions options);
    ~ServiceCenter();
    ServiceCenter(const ServiceCenter&) = delete;
    ServiceCenter& operator=(const ServiceCenter&) = delete;

    /// Binds every instance on 127.0.0.1 and starts listening. False with `error` set when a
    /// port cannot be bound.
    bool Start(std::string* error);

    int InstanceCount() const { return int(m_instances.size()); }
    std::uint16_t Port(int instance) const;
    std::uint32_t ServerId(int instance) const;
    const InstanceStats& Stats(int instance) const;
    FaultSettings Faults(int instance) const;
    void SetFaults(int instance, const FaultSettings& faults);
    const CenterOptions& Options() const { return m_options; }

    const std::map<AgentKey, Agent>& Agents() const { return m_agents; }
    const Agent* FindAgent(const AgentKey& key) const;
    std::vector<AgentKey> OnlineAgents() const;

    enum class PushError { None, UnknownAgent, AgentOffline, NotAPush };
    /// Sends a push of `command` with `body` to the agent and repeats it until acknowledged
    /// (the forced logout goes once). *id gets the push's id.
    PushError Push(const AgentKey& agent, std::uint16_t command, const Bytes& body, std::uint64_t* id);
    const std::map<std::uint64_t, PushRecord>& Pushes() const { return m_pushes; }

    /// New-message pushes to `agent`, at most `window` unacknowledged at a time, as fast as
    /// acknowledgements come back. Each text carries its send time (monotonic nanoseconds).
    /// With `gapMs` above 0 the pushes go one at a time, each `gapMs` after the last settled.
    PushError StartFlood(const AgentKey& agent, std::uint32_t count, std::uint32_t window, std::uint32_t gapMs = 0);
    const FloodStatus& Flood() const { return m_flood; }

    const std::deque<ChatMessage>& Messages() const { return m_messages; }
    const std::deque<RequestCopies>& Requests() const { return m_requests; }

    /// Called for every chat message kept (after duplicates were dropped).
    std::function<void(const ChatMessage&)> onMessage;

    static std::uint64_t MonotonicNs();

private:
    struct Instance;
    struct Held;
    static gboolean OnReadable(gint fd, GIOCondition condition, gpointer data);
    static gboolean OnSweep(gpointer data);

    void Receive(Instance& in);
    void Deliver(Instance& in, const std::string& address, std::uint16_t port, const Bytes& datagram);
    void Handle(Instance& in, const std::string& address, std::uint16_t port, const Packet& packet);
    void Reply(Instance& in, const std::string& address, std::uint16_t port, const Header& request, const Bytes& body);
    void SendOut(Instance& in, const std::string& address, std::uint16_t port, Bytes datagram);
    void SendNow(Instance& in, const std::string& address, std::uint16_t port, const Bytes& datagram);
    void Learn(Instance& in, const std::string& address, std::uint16_t port, const Header& header);
    void CountCopy(const Instance& in, const Header& header);
    void OnAck(const Header& header);
    void Transmit(PushRecord& push);
    void Finish(PushRecord& push, PushState state);
    void FloodNext();
    void FloodSettled();
    /// Drops the oldest settled pushes beyond keptPushes, never `keep` (the one just made).
    void PrunePushes(std::uint64_t keep);
    void Sweep();
    void Log(const char* format, ...) G_GNUC_PRINTF(2, 3);
    guint Later(guint ms, std::function<void()> fn);
    void CancelLater(guint id);

    CenterOptions m_options;
    std::vector<std::unique_ptr<Instance>> m_instances;
    std::map<AgentKey, Agent> m_agents;
    std::map<std::uint64_t, PushRecord> m_pushes;
    std::map<std::uint64_t, std::uint64_t> m_bySeq;  // command << 32 | seq -> push id
    std::map<std::uint16_t, std::uint32_t> m_lastSeq;       // per push command
    std::uint64_t m_nextPushId = 1;
    std::deque<ChatMessage> m_messages;
    std::map<std::tuple<AgentKey, std::uint16_t, std::uint32_t>, std::uint64_t> m_recentChats;  // -> ms seen
    std::deque<RequestCopies> m_requests;
    std::map<std::tuple<int, AgentKey, std::uint16_t, std::uint32_t>, std::size_t> m_requestIndex;
    std::uint64_t m_requestBase = 0;  // requests dropped from the front of m_requests
    FloodStatus m_flood;
    guint m_floodGap = 0;  // the pause of a paced flood
    std::uint32_t m_floodMsgId = 0;
    guint m_sweepSource = 0;
    std::set<guint> m_live;  // deferred sends and retries still scheduled
};

}  // namespace market
