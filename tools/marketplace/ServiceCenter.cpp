#include "tools/marketplace/ServiceCenter.h"

#include <glib-unix.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

namespace market {

namespace {
// Every instance binds this address, and echo replies report it.
constexpr std::uint32_t kLoopbackIp = 0x7F000001;
constexpr std::size_t kRequestLogLimit = 50000;
// How long a held datagram waits for a later one to overtake it before it goes anyway.
constexpr guint kReorderHoldMs = 20;
// After this, Sweep forgets a chat key, and a resend with the same seq counts as a new message.
constexpr std::uint64_t kChatMemoryMs = 120000;
// An agent remembers a push for 30 s; a copy sent later would be shown to it a second time.
constexpr std::uint64_t kPushRepeatSpanNs = 29000000000ull;

std::uint64_t NowMs() { return ServiceCenter::MonotonicNs() / 1000000; }
}  // namespace

// A datagram held back for reordering, with the peer it came from or goes to; an instance holds at
// most one per direction.
struct ServiceCenter::Held {
    std::string address;
    std::uint16_t port = 0;
    Bytes datagram;
};

struct ServiceCenter::Instance {
    // The outbound seed is one above the inbound one, and both move by 1000003 per instance index,
    // so an instance's two directions never share a seed.
    Instance(ServiceCenter* o, int i, std::uint64_t seed)
        : owner(o), index(i), inPattern(seed * 2 + 1000003ull * std::uint64_t(i)),
          outPattern(seed * 2 + 1 + 1000003ull * std::uint64_t(i)) {}
    ServiceCenter* owner;
    int index;
    int fd = -1;
    std::uint16_t port = 0;
    std::uint32_t serverId = 0;
    guint source = 0;
    FaultSettings faults;
    FaultPattern inPattern, outPattern;
    InstanceStats stats;
    std::optional<Held> heldIn, heldOut;
};

namespace {
// Deferred work on the loop that the owner can still cancel.
class Deferred {
public:
    // The object belongs to its GLib source: Free deletes it when the source goes, fired or
    // cancelled. Its id sits in live until then, so CancelLater and the destructor know which
    // sources are still pending.
    static guint Add(std::set<guint>* live, guint ms, std::function<void()> fn) {
        auto* d = new Deferred{live, std::move(fn), 0};
        d->id = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &Deferred::Fire, d, &Deferred::Free);
        live->insert(d->id);
        return d->id;
    }

private:
    Deferred(std::set<guint>* l, std::function<void()> f, guint i) : live(l), fn(std::move(f)), id(i) {}
    static gboolean Fire(gpointer p) {
        auto* d = static_cast<Deferred*>(p);
        // The id leaves live before fn runs, so a CancelLater for it, from inside fn or later, is
        // ignored instead of removing a finishing source.
        d->live->erase(d->id);
        auto fn = std::move(d->fn);
        fn();
        return G_SOURCE_REMOVE;
    }
    static void Free(gpointer p) { delete static_cast<Deferred*>(p); }
    std::set<guint>* live;
    std::function<void()> fn;
    guint id;
};

}  // namespace

guint ServiceCenter::Later(guint ms, std::function<void()> fn) { return Deferred::Add(&m_live, ms, std::move(fn)); }

void ServiceCenter::CancelLater(guint id) {
    // Zero means nothing was scheduled. An id no longer in live has fired or been cancelled
    // already and is not passed to g_source_remove again.
    if (id && m_live.erase(id)) g_source_remove(id);
}

const char* Text(AgentState state) {
    switch (state) {
    case AgentState::Online: return "online";
    case AgentState::LoggedOut: return "logged-out";
    case AgentState::ForcedOut: return "forced-out";
    case AgentState::Lost: return "lost";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

const char* Text(PushState state) {
    switch (state) {
    case PushState::Pending: return "pending";
    case PushState::Acked: return "acked";
    case PushState::Sent: return "sent";
    case PushState::Expired: return "expired";
    }
    return "";
}

std::uint64_t ServiceCenter::MonotonicNs() {
    timespec ts{};
    // The monotonic clock does not jump with wall-clock changes, so push timings and agent ages
    // stay consistent.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

ServiceCenter::ServiceCenter(CenterOptions options) : m_options(options) {
    // At least one instance always exists. Server ids run consecutively from firstServerId: with a
    // first id of 100, instance 2 is server 102.
    if (m_options.instances < 1) m_options.instances = 1;
    for (int i = 0; i < m_options.instances; ++i) {
        auto in = std::make_unique<Instance>(this, i, m_options.seed);
        in->serverId = m_options.firstServerId + std::uint32_t(i);
        m_instances.push_back(std::move(in));
    }
}

ServiceCenter::~ServiceCenter() {
    // Pending deferred work is cancelled first, so no callback runs against a center being
    // destroyed; the sweep timer, read watches and sockets follow.
    for (guint id : std::set<guint>(m_live)) g_source_remove(id);
    m_live.clear();
    if (m_sweepSource) g_source_remove(m_sweepSource);
    for (auto& in : m_instances) {
        if (in->source) g_source_remove(in->source);
        if (in->fd >= 0) close(in->fd);
    }
}

bool ServiceCenter::Start(std::string* error) {
    for (auto& in : m_instances) {
        // On a failure the sockets opened so far stay open until the destructor closes them. The
        // caller's error string must be non-null.
        in->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (in->fd < 0) {
            *error = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        int size = 4 << 20;  // floods of pushes and their acknowledgements come in bursts
        setsockopt(in->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(in->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(kLoopbackIp);
        // With udpBasePort 0 the system picks each port; otherwise instance i binds base plus i,
        // so a base of 7000 gives 7000, 7001 and so on.
        addr.sin_port = htons(m_options.udpBasePort ? std::uint16_t(m_options.udpBasePort + in->index) : 0);
        if (bind(in->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            *error = "cannot bind UDP port " + std::to_string(ntohs(addr.sin_port)) + ": " + std::strerror(errno);
            return false;
        }
        socklen_t len = sizeof addr;
        // The port is read back because the system chose it when none was requested.
        getsockname(in->fd, reinterpret_cast<sockaddr*>(&addr), &len);
        in->port = ntohs(addr.sin_port);
        in->source = g_unix_fd_add(in->fd, G_IO_IN, &ServiceCenter::OnReadable, in.get());
    }
    m_sweepSource = g_timeout_add(1000, &ServiceCenter::OnSweep, this);
    return true;
}

// These accessors go through at(), so an index outside the instances throws std::out_of_range.
std::uint16_t ServiceCenter::Port(int instance) const { return m_instances.at(std::size_t(instance))->port; }
std::uint32_t ServiceCenter::ServerId(int instance) const { return m_instances.at(std::size_t(instance))->serverId; }
const InstanceStats& ServiceCenter::Stats(int instance) const { return m_instances.at(std::size_t(instance))->stats; }
FaultSettings ServiceCenter::Faults(int instance) const { return m_instances.at(std::size_t(instance))->faults; }
void ServiceCenter::SetFaults(int instance, const FaultSettings& faults) {
    m_instances.at(std::size_t(instance))->faults = faults;
}

const Agent* ServiceCenter::FindAgent(const AgentKey& key) const {
    auto it = m_agents.find(key);
    return it == m_agents.end() ? nullptr : &it->second;
}

std::vector<AgentKey> ServiceCenter::OnlineAgents() const {
    std::vector<AgentKey> out;
    for (const auto& [key, agent] : m_agents)
        if (agent.state == AgentState::Online) out.push_back(key);
    return out;
}

void ServiceCenter::Log(const char* format, ...) {
    // Silent unless verbose is set; each line gets the program prefix and a newline.
    if (!m_options.verbose) return;
    va_list args;
    va_start(args, format);
    std::fputs("lanyx-marketplace: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

gboolean ServiceCenter::OnReadable(gint, GIOCondition, gpointer data) {
    auto* in = static_cast<Instance*>(data);
    in->owner->Receive(*in);
    return G_SOURCE_CONTINUE;
}

gboolean ServiceCenter::OnSweep(gpointer data) {
    static_cast<ServiceCenter*>(data)->Sweep();
    return G_SOURCE_CONTINUE;
}

void ServiceCenter::Receive(Instance& in) {
    // Reads until the socket would block, so one wakeup drains every queued datagram; 65536 bytes
    // hold the largest UDP payload.
    std::uint8_t buffer[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(in.fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // drained (or an ICMP error reported late; nothing to do about it)
        }
        // Counts every datagram read, including those the fault pattern drops below.
        ++in.stats.received;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        std::string address = text;
        std::uint16_t port = ntohs(from.sin_port);
        Bytes datagram(buffer, buffer + n);

        FaultDecision d = in.inPattern.Next(in.faults.dropIn, in.faults.dupIn, in.faults.reorderIn);
        if (d.drop) {
            ++in.stats.droppedIn;
            continue;
        }
        // Only one datagram is held at a time. While one is held, a newer one is delivered
        // normally and the held one follows it, which swaps their order. If nothing arrives within
        // kReorderHoldMs, the timer delivers it alone.
        if (d.reorder && !in.heldIn) {
            ++in.stats.reorderedIn;
            in.heldIn = Held{address, port, datagram};
            int index = in.index;
            // Looks the instance up by index when it fires, and does nothing if a later arrival
            // already released the held datagram.
            Later(kReorderHoldMs, [this, index] {
                auto& inst = *m_instances[std::size_t(index)];
                if (!inst.heldIn) return;
                Held h = std::move(*inst.heldIn);
                inst.heldIn.reset();
                Deliver(inst, h.address, h.port, h.datagram);
            });
            continue;
        }
        Deliver(in, address, port, datagram);
        if (d.duplicate) {
            ++in.stats.duplicatedIn;
            Deliver(in, address, port, datagram);
        }
        if (in.heldIn) {
            Held h = std::move(*in.heldIn);
            in.heldIn.reset();
            Deliver(in, h.address, h.port, h.datagram);
        }
    }
}

void ServiceCenter::Deliver(Instance& in, const std::string& address, std::uint16_t port, const Bytes& datagram) {
    // A datagram that does not parse is counted as malformed and never reaches Handle or
    // CountCopy.
    auto packet = ParsePacket(datagram.data(), datagram.size());
    if (!packet) {
        ++in.stats.malformed;
        Log("instance %d: malformed datagram of %zu bytes from %s:%u dropped", in.index, datagram.size(),
            address.c_str(), port);
        return;
    }
    Handle(in, address, port, *packet);
}

// Counts copies of each request by instance, agent, command and seq, so retransmissions and
// duplicates show up as copies above 1. Indexes in m_requestIndex are absolute, and m_requestBase
// counts entries dropped from the front, so after one eviction an entry stored as 1 sits at
// position 0.
void ServiceCenter::CountCopy(const Instance& in, const Header& header) {
    AgentKey agent{header.bossId, header.workerId};
    auto key = std::make_tuple(in.index, agent, header.command, header.seq);
    auto it = m_requestIndex.find(key);
    if (it != m_requestIndex.end()) {
        ++m_requests[it->second - m_requestBase].copies;
        return;
    }
    // At the limit the oldest entry and its index are removed together, keeping the deque and the
    // map in step.
    if (m_requests.size() >= kRequestLogLimit) {
        const auto& old = m_requests.front();
        m_requestIndex.erase(std::make_tuple(old.instance, old.agent, old.command, old.seq));
        m_requests.pop_front();
        ++m_requestBase;
    }
    m_requests.push_back(RequestCopies{header.command, header.seq, agent, in.index, 1});
    m_requestIndex[key] = m_requestBase + m_requests.size() - 1;
}

void ServiceCenter::Handle(Instance& in, const std::string& address, std::uint16_t port, const Packet& packet) {
    const Header& h = packet.header;
    auto malformed = [&] {
        ++in.stats.malformed;
        Log("instance %d: body of command 0x%x from %s:%u does not read; dropped", in.index, h.command,
            address.c_str(), port);
    };
    switch (h.command) {
    // Echo is answered but does not register the sender as an agent. The reply carries this
    // instance's server id, address and port, and the client's ping time.
    case cmd::kEcho: {
        auto echo = ReadEcho(packet.body);
        if (!echo) return malformed();
        CountCopy(in, h);
        Bytes body = EchoReplyBody(in.serverId, 0, kLoopbackIp, in.port, echo->pingTime);
        // With a delay, the reply body is built now, and it goes out later with copies of the
        // header and body.
        if (in.faults.echoDelayMs == 0) return Reply(in, address, port, h, body);
        int index = in.index;
        Later(in.faults.echoDelayMs, [this, index, address, port, h, body] {
            Reply(*m_instances[std::size_t(index)], address, port, h, body);
        });
        return;
    }
    case cmd::kHeartBeat: {
        if (!ReadTimeBody(packet.body)) return malformed();
        CountCopy(in, h);
        // Marks the agent online and refreshes its last-seen time; whether an answer follows
        // depends on answerHeartBeats.
        Learn(in, address, port, h);
        ++m_agents[{h.bossId, h.workerId}].heartBeats;
        if (in.faults.answerHeartBeats) Reply(in, address, port, h, HeartBeatReplyBody(m_options.heartBeatSec));
        return;
    }
    case cmd::kSendMsg: {
        auto msg = ReadSendMsg(packet.body);
        if (!msg) return malformed();
        CountCopy(in, h);
        Learn(in, address, port, h);
        AgentKey agent{h.bossId, h.workerId};
        auto key = std::make_tuple(agent, h.command, h.seq);
        // The same agent, command and seq within kChatMemoryMs is a repeat: it is counted, not
        // stored, and onMessage is not called. The key leaves out the instance, so a copy reaching
        // another instance is a repeat too.
        if (m_recentChats.count(key)) {
            ++in.stats.duplicateChats;
        } else {
            m_recentChats[key] = NowMs();
            ChatMessage m{agent, in.index, h.seq, *msg, std::int64_t(std::time(nullptr))};
            // Once keptMessages is exceeded, the oldest messages are dropped from the front.
            m_messages.push_back(m);
            while (m_messages.size() > m_options.keptMessages) m_messages.pop_front();
            Log("chat from %u(%u) case %u: %s", agent.bossId, agent.workerId, msg->caseId, msg->text.c_str());
            if (onMessage) onMessage(m_messages.back());
        }
        // Every copy is answered: the answer to an earlier one may have been lost.
        Reply(in, address, port, h, SendMsgReplyBody(0));
        return;
    }
    case cmd::kLogout: {
        auto logout = ReadLogout(packet.body);
        if (!logout) return malformed();
        CountCopy(in, h);
        // Logout does not call Learn, so an unknown agent is not created, and an agent already
        // logged out keeps its first reason. The empty reply goes out in every case.
        auto it = m_agents.find({h.bossId, h.workerId});
        if (it != m_agents.end() && it->second.state != AgentState::LoggedOut) {
            it->second.state = AgentState::LoggedOut;
            it->second.logoutReason = logout->reason;
            Log("agent %u(%u) logged out, reason %u", h.bossId, h.workerId, logout->reason);
        }
        Reply(in, address, port, h, {});
        return;
    }
    default:
        // A command IsPushAck accepts must carry a time body; any other command is counted as
        // unknown and dropped.
        if (IsPushAck(h.command)) {
            if (!ReadTimeBody(packet.body)) return malformed();
            CountCopy(in, h);
            OnAck(h);
            return;
        }
        ++in.stats.unknownCommand;
        Log("instance %d: unknown command 0x%x dropped", in.index, h.command);
    }
}

// Creates the agent on first contact and moves it, on every call, to the address, port and
// instance it was last heard from. Any state, forced-out or lost included, becomes online again.
// The online line is logged only on that change, so regular heartbeats stay quiet.
void ServiceCenter::Learn(Instance& in, const std::string& address, std::uint16_t port, const Header& header) {
    AgentKey key{header.bossId, header.workerId};
    bool known = m_agents.count(key) != 0;
    Agent& agent = m_agents[key];
    if (!known || agent.state != AgentState::Online)
        Log("agent %u(%u) online at %s:%u on instance %d", key.bossId, key.workerId, address.c_str(), port, in.index);
    agent.key = key;
    agent.address = address;
    agent.port = port;
    agent.instance = in.index;
    agent.state = AgentState::Online;
    agent.lastSeenMs = NowMs();
}

void ServiceCenter::Reply(Instance& in, const std::string& address, std::uint16_t port, const Header& request,
                          const Bytes& body) {
    Header h = request;
    // A reply keeps the request's header with the command one higher; OnAck relies on the same
    // rule in reverse.
    h.command = std::uint16_t(request.command + 1);
    SendOut(in, address, port, Frame(h, body));
}

void ServiceCenter::SendNow(Instance& in, const std::string& address, std::uint16_t port, const Bytes& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // An address that is not dotted IPv4 is skipped without a count; sent grows only when the
    // kernel accepts the datagram.
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return;
    if (sendto(in.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0)
        ++in.stats.sent;
}

void ServiceCenter::SendOut(Instance& in, const std::string& address, std::uint16_t port, Bytes datagram) {
    // Drop, duplicate and reorder work as in Receive, but with the outbound pattern. delayOutMs is
    // read when each copy is emitted, so it also applies to held copies.
    FaultDecision d = in.outPattern.Next(in.faults.dropOut, in.faults.dupOut, in.faults.reorderOut);
    if (d.drop) {
        ++in.stats.droppedOut;
        return;
    }
    int index = in.index;
    auto emit = [this, index](const std::string& a, std::uint16_t p, const Bytes& bytes) {
        auto& inst = *m_instances[std::size_t(index)];
        if (inst.faults.delayOutMs == 0) return SendNow(inst, a, p, bytes);
        Later(inst.faults.delayOutMs, [this, index, a, p, bytes] {
            SendNow(*m_instances[std::size_t(index)], a, p, bytes);
        });
    };
    if (d.reorder && !in.heldOut) {
        ++in.stats.reorderedOut;
        in.heldOut = Held{address, port, std::move(datagram)};
        // The held copy waits for the next outgoing datagram or kReorderHoldMs, whichever comes
        // first, then still goes through the delay.
        Later(kReorderHoldMs, [this, index, emit] {
            auto& inst = *m_instances[std::size_t(index)];
            if (!inst.heldOut) return;
            Held h = std::move(*inst.heldOut);
            inst.heldOut.reset();
            emit(h.address, h.port, h.datagram);
        });
        return;
    }
    emit(address, port, datagram);
    if (d.duplicate) {
        ++in.stats.duplicatedOut;
        emit(address, port, datagram);
    }
    if (in.heldOut) {
        Held h = std::move(*in.heldOut);
        in.heldOut.reset();
        emit(h.address, h.port, h.datagram);
    }
}

ServiceCenter::PushError ServiceCenter::Push(const AgentKey& agentKey, std::uint16_t command, const Bytes& body,
                                             std::uint64_t* id) {
    if (!IsPush(command)) return PushError::NotAPush;
    auto it = m_agents.find(agentKey);
    if (it == m_agents.end()) return PushError::UnknownAgent;
    if (it->second.state != AgentState::Online) return PushError::AgentOffline;

    // Sequence numbers run per command, not per agent, so pushes of one command to different
    // agents share one rising series.
    auto last = m_lastSeq.find(command);
    std::uint32_t seq;
    if (last == m_lastSeq.end()) {
        // A fresh start per command, so that a restarted marketplace does not repeat numbers
        // an agent still remembers as seen.
        seq = std::uint32_t(g_random_int_range(1, 1 << 30));
    } else {
        seq = last->second + 1;
    }
    m_lastSeq[command] = seq;

    PushRecord push;
    push.id = m_nextPushId++;
    push.command = command;
    push.seq = seq;
    push.agent = agentKey;
    push.instance = it->second.instance;
    push.state = PushState::Pending;
    push.datagram = Frame(Header{seq, command, agentKey.bossId, agentKey.workerId}, body);
    auto& stored = m_pushes[push.id] = std::move(push);
    // An acknowledgement finds its push through this key, command in the high 32 bits and seq in
    // the low: command 3 with seq 7 gives 0x0000000300000007.
    m_bySeq[(std::uint64_t(command) << 32) | seq] = stored.id;
    if (id) *id = stored.id;
    Log("push 0x%x seq %u to %u(%u)", command, seq, agentKey.bossId, agentKey.workerId);
    // The first copy goes out at once. Pruning runs after it and is told to keep the new record.
    Transmit(stored);
    PrunePushes(stored.id);
    return PushError::None;
}

void ServiceCenter::PrunePushes(std::uint64_t keep) {
    // Pending pushes stay (their repetitions refer to them); the map is in id order, so the
    // oldest settled ones go first.
    for (auto it = m_pushes.begin(); m_pushes.size() > m_options.keptPushes && it != m_pushes.end();) {
        if (it->second.state == PushState::Pending || it->first == keep) {
            ++it;
            continue;
        }
        m_bySeq.erase((std::uint64_t(it->second.command) << 32) | it->second.seq);
        it = m_pushes.erase(it);
    }
}

void ServiceCenter::Transmit(PushRecord& push) {
    push.retrySource = 0;
    auto agent = m_agents.find(push.agent);
    // Runs for the first copy and for each retry. A push expires unsent when its agent is gone or
    // offline, when pushAttempts copies have gone out, or when the first copy is older than
    // kPushRepeatSpanNs.
    if (agent == m_agents.end() || agent->second.state != AgentState::Online) return Finish(push, PushState::Expired);
    if (push.copiesSent >= m_options.pushAttempts) return Finish(push, PushState::Expired);
    if (push.firstSentNs && MonotonicNs() - push.firstSentNs > kPushRepeatSpanNs) return Finish(push, PushState::Expired);
    // Each copy goes to the agent's current address and instance, which may differ from
    // push.instance if the agent has moved.
    auto& in = *m_instances[std::size_t(agent->second.instance)];
    if (push.firstSentNs == 0) push.firstSentNs = MonotonicNs();
    ++push.copiesSent;
    SendOut(in, agent->second.address, agent->second.port, push.datagram);
    // A forced logout is sent once, never retried, and marks the agent ForcedOut at once, so later
    // pushes to it fail with AgentOffline.
    if (push.command == cmd::kForceLogout) {
        agent->second.state = AgentState::ForcedOut;
        return Finish(push, PushState::Sent);
    }
    std::uint64_t id = push.id;
    // The retry looks the push up by id when it fires and resends only if it is still pending.
    push.retrySource = Later(m_options.pushRetryMs, [this, id] {
        auto it = m_pushes.find(id);
        if (it != m_pushes.end() && it->second.state == PushState::Pending) Transmit(it->second);
    });
}

void ServiceCenter::Finish(PushRecord& push, PushState state) {
    CancelLater(push.retrySource);
    push.retrySource = 0;
    push.state = state;
    // An expired flood push counts as settled and may release the next flood push.
    if (push.flood && push.state == PushState::Expired) {
        ++m_flood.expired;
        FloodSettled();
    }
}

void ServiceCenter::OnAck(const Header& header) {
    // An acknowledgement carries the push command plus one and the same seq, which rebuilds the
    // m_bySeq key; acks for pruned or unknown pushes are only logged.
    std::uint16_t pushCommand = std::uint16_t(header.command - 1);
    auto it = m_bySeq.find((std::uint64_t(pushCommand) << 32) | header.seq);
    if (it == m_bySeq.end()) {
        Log("acknowledgement 0x%x seq %u matches no push", header.command, header.seq);
        return;
    }
    PushRecord& push = m_pushes[it->second];
    ++push.acks;  // every copy counts, also those of a push already settled
    if (push.state != PushState::Pending) return;
    push.ackedNs = MonotonicNs();
    Finish(push, PushState::Acked);
    if (push.flood) {
        ++m_flood.acked;
        // The round trip is measured from the first copy, not from the copy that was acknowledged.
        m_flood.ackRttNs.push_back(push.ackedNs - push.firstSentNs);
        FloodSettled();
    }
}

ServiceCenter::PushError ServiceCenter::StartFlood(const AgentKey& agent, std::uint32_t count, std::uint32_t window,
                                                  std::uint32_t gapMs) {
    const Agent* a = FindAgent(agent);
    if (!a) return PushError::UnknownAgent;
    if (a->state != AgentState::Online) return PushError::AgentOffline;
    // A new flood replaces any running one: its gap timer is cancelled and its counters are reset.
    CancelLater(m_floodGap);
    m_floodGap = 0;
    m_flood = FloodStatus{};
    m_flood.active = true;
    m_flood.agent = agent;
    m_flood.total = count;
    // A gap forces a window of one, so each push waits until the previous one settles and gapMs
    // has passed; without a gap, a window of 0 becomes 1.
    m_flood.window = gapMs ? 1 : window ? window : 1;
    m_flood.gapMs = gapMs;
    m_flood.startNs = MonotonicNs();
    FloodNext();
    return PushError::None;
}

void ServiceCenter::FloodSettled() {
    // Without a gap, the next pushes go at once. With a gap, one timer is armed, and settlements
    // before it fires add nothing, since FloodNext recounts everything settled.
    if (!m_flood.gapMs) return FloodNext();
    if (m_floodGap) return;
    m_floodGap = Later(m_flood.gapMs, [this] {
        m_floodGap = 0;
        FloodNext();
    });
}

void ServiceCenter::FloodNext() {
    if (!m_flood.active) return;
    std::uint32_t settled = m_flood.acked + m_flood.expired;
    // Keeps at most window pushes unsettled: with window 4, 4 sent and 1 settled, one more goes
    // out. settled is read once, before the loop.
    while (m_flood.active && m_flood.sent < m_flood.total && m_flood.sent - settled < m_flood.window) {
        std::uint32_t n = m_flood.sent++;
        // Message ids go on from one flood to the next: a page takes a known id as a repeat.
        NewMsgPush p{9000 + n, 1, ++m_floodMsgId, "flood " + std::to_string(n) + " " + std::to_string(MonotonicNs())};
        std::uint64_t id = 0;
        // A refused push, such as one to an agent that went offline, ends the flood early without
        // an end time.
        if (Push(m_flood.agent, cmd::kNewMsg, NewMsgBody(p), &id) != PushError::None) {
            m_flood.active = false;
            break;
        }
        m_pushes[id].flood = true;
    }
    // The flood ends once every push is acknowledged or expired; this is the only path that sets
    // endNs.
    if (m_flood.active && settled >= m_flood.total) {
        m_flood.active = false;
        m_flood.endNs = MonotonicNs();
    }
}

void ServiceCenter::Sweep() {
    std::uint64_t now = NowMs();
    // An online agent is lost after four heartbeat periods plus 30 s of silence: heartBeatSec 30
    // gives 150000 ms. Agents in other states are left alone.
    std::uint64_t lostAfter = (4ull * m_options.heartBeatSec + 30) * 1000;
    for (auto& [key, agent] : m_agents) {
        if (agent.state == AgentState::Online && now - agent.lastSeenMs > lostAfter) {
            agent.state = AgentState::Lost;
            Log("agent %u(%u) lost: no heartbeat for %llu s", key.bossId, key.workerId,
                (unsigned long long)((now - agent.lastSeenMs) / 1000));
        }
    }
    // Chat keys older than kChatMemoryMs are erased, so the repeat check only covers the last two
    // minutes.
    for (auto it = m_recentChats.begin(); it != m_recentChats.end();)
        it = now - it->second > kChatMemoryMs ? m_recentChats.erase(it) : std::next(it);
}

}  // namespace market
