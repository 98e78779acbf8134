// The service center in this process on the GLib loop, with a bare UDP socket as the agent, so
// that what a well-behaved client never does (not acknowledging, acknowledging the wrong push)
// can be tried.
#include "tools/marketplace/ServiceCenter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

using namespace market;

// Plays the agent with a nonblocking UDP socket on a loopback port the kernel picks. A test can
// then send any frame, wrong acknowledgements included, and see every packet the center sends
// back.
class BareAgent {
public:
    explicit BareAgent(std::uint16_t serverPort) : m_port(serverPort) {
        // SOCK_NONBLOCK makes recv in Drain return -1 at once when nothing is queued, and that is
        // what ends its read loop.
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed sin_port lets the kernel choose a free port for the agent.
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~BareAgent() { close(m_fd); }
    // Frames body under a header carrying seq, command and the fixed 7 and 2 that the fixture's
    // key{7, 2} matches, then sends it to the center's port on loopback.
    void Send(std::uint16_t command, std::uint32_t seq, const Bytes& body) {
        Bytes d = Frame(Header{seq, command, 7, 2}, body);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_port);
        sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    /// Everything that arrived so far.
    std::vector<Packet>& Drain() {
        std::uint8_t buf[8192];
        // Reads until recv returns 0 or -1, which on this socket means nothing is left. Datagrams
        // ParsePacket rejects are dropped; parsed ones are appended to got, which is never
        // cleared.
        for (ssize_t n; (n = recv(m_fd, buf, sizeof buf, 0)) > 0;)
            if (auto p = ParsePacket(buf, std::size_t(n))) got.push_back(*p);
        return got;
    }
    // Drains first and then counts everything received since construction, so an expected 1 means
    // one in total. Calling it inside a Spin predicate is what reads the socket.
    std::size_t Count(std::uint16_t command) {
        std::size_t n = 0;
        for (const auto& p : Drain()) n += p.header.command == command;
        return n;
    }
    // Public so tests can read packets in arrival order; got.at(0) is the first answer after
    // SetUp.
    std::vector<Packet> got;

private:
    int m_fd;
    std::uint16_t m_port;
};

// Alternates a nonblocking pass of the default GLib main context with a 1 ms sleep until pred
// holds, and returns false once ms have passed. The center only works during these passes, so
// every wait for it must spin. pred is checked before the deadline, so a condition met on the last
// pass still counts.
bool Spin(const std::function<bool()>& pred, int ms) {
    // Monotonic time is in microseconds, hence ms * 1000, widened to gint64 before multiplying:
    // 2000 ms gives 2,000,000.
    gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (!pred()) {
        if (g_get_monotonic_time() > end) return false;
        // FALSE makes the pass return at once when no source is ready, so the deadline is
        // rechecked about every millisecond.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// The predicate never holds, so the wait always lasts the full ms. It lets timers fire and shows
// that nothing more arrives.
void SpinFor(int ms) { Spin([] { return false; }, ms); }

class ServiceCenterLoopback : public ::testing::Test {
protected:
    // 40 ms between repetitions and 3 attempts give the three copies that
    // AnUnacknowledgedPushIsRepeatedThenGivenUp counts.
    void SetUp() override { StartCenter(40, 3); }
    // Can be called again within a test to restart with other limits. It builds a single-instance
    // center with 7 s heart beats, aims an agent at instance 0, and has one heart beat answered so
    // key is known before any push.
    void StartCenter(std::uint32_t retryMs, std::uint32_t attempts, std::size_t keptPushes = 10000,
                     std::size_t keptMessages = 10000) {
        // The old agent and center are destroyed before the new center is built, so no socket or
        // state carries over.
        agent.reset();
        center.reset();
        CenterOptions o;
        o.instances = 1;
        o.pushRetryMs = retryMs;
        o.pushAttempts = attempts;
        o.heartBeatSec = 7;
        o.keptPushes = keptPushes;
        o.keptMessages = keptMessages;
        center = std::make_unique<ServiceCenter>(o);
        std::string why;
        ASSERT_TRUE(center->Start(&why)) << why;
        agent = std::make_unique<BareAgent>(center->Port(0));
        // Sequence number 1 and time 1000; the first test checks that the answer repeats seq 1.
        agent->Send(cmd::kHeartBeat, 1, BodyWriter().U32(1000).Get());
        // Waits up to 2 s for exactly one packet with command 0x207.
        ASSERT_TRUE(Spin([&] { return agent->Count(0x207) == 1; }, 2000));
    }
    std::unique_ptr<ServiceCenter> center;
    std::unique_ptr<BareAgent> agent;
    const AgentKey key{7, 2};
};

TEST_F(ServiceCenterLoopback, HeartbeatsMakeTheAgentKnownAndAreAnsweredWithTheInterval) {
    const Packet& reply = agent->got.at(0);
    EXPECT_EQ(reply.header.seq, 1u);
    // 7 is the heartBeatSec that StartCenter set.
    EXPECT_EQ(ReadTimeBody(reply.body), 7u);
    const Agent* a = center->FindAgent(key);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->state, AgentState::Online);
    EXPECT_EQ(a->heartBeats, 1u);
    FaultSettings f;
    f.answerHeartBeats = false;
    // Instance 0 stops answering heart beats but, as the last check shows, still counts them.
    center->SetFaults(0, f);
    agent->Send(cmd::kHeartBeat, 2, BodyWriter().U32(1001).Get());
    // Only a fixed wait can show that no answer came.
    SpinFor(100);
    EXPECT_EQ(agent->Count(0x207), 1u);
    EXPECT_EQ(center->FindAgent(key)->heartBeats, 2u);  // still heard
}

TEST_F(ServiceCenterLoopback, AnUnacknowledgedPushIsRepeatedThenGivenUp) {
    std::uint64_t id = 0;
    // With SetUp's 40 ms and 3 attempts, the push is sent, repeated, and expires after the third
    // copy.
    ASSERT_EQ(center->Push(key, cmd::kNewCase, NewCaseBody({1, 2, 0, 0, "t", "n"}), &id), ServiceCenter::PushError::None);
    ASSERT_TRUE(Spin([&] { return center->Pushes().at(id).state == PushState::Expired; }, 2000));
    // Waits longer than three retry pauses past expiry, to catch any copy sent afterwards.
    SpinFor(150);
    EXPECT_EQ(agent->Count(cmd::kNewCase), 3u);
    // Every copy carries the push's own sequence number, so repetitions reuse it.
    for (const auto& p : agent->got) {
        if (p.header.command == cmd::kNewCase) {
            EXPECT_EQ(p.header.seq, center->Pushes().at(id).seq);
        }
    }
    EXPECT_EQ(center->Pushes().at(id).copiesSent, 3u);
}

TEST_F(ServiceCenterLoopback, OnlyTheAcknowledgementWithThePushsCommandAndNumberSettlesIt) {
    // 300 ms between up to 20 attempts keeps the push pending while the wrong acknowledgements
    // arrive.
    StartCenter(300, 20);
    std::uint64_t id = 0;
    ASSERT_EQ(center->Push(key, cmd::kNewMsg, NewMsgBody({1, 2, 3, "x"}), &id), ServiceCenter::PushError::None);
    const std::uint32_t seq = center->Pushes().at(id).seq;
    const Bytes time = BodyWriter().U32(5).Get();
    agent->Send(0x102, seq + 1, time);  // another number
    agent->Send(0x104, seq, time);      // another command
    agent->Send(0x102, seq, Bytes{0, 0});  // no time in it: not an acknowledgement
    // 20 ms is long enough to read the three frames and well under the 300 ms pause.
    SpinFor(20);
    EXPECT_EQ(center->Pushes().at(id).state, PushState::Pending);
    agent->Send(0x102, seq, time);
    ASSERT_TRUE(Spin([&] { return center->Pushes().at(id).state == PushState::Acked; }, 1000));
    std::size_t copies = agent->Count(cmd::kNewMsg);
    agent->Send(0x102, seq, time);  // a late copy is counted, nothing more
    SpinFor(400);  // longer than the pause between repetitions
    EXPECT_EQ(agent->Count(cmd::kNewMsg), copies);
    // Two count: the acknowledgement that settled the push and the late copy. The wrong number and
    // the wrong command are not counted.
    EXPECT_EQ(center->Pushes().at(id).acks, 2u);
    // Of the three frames that settle nothing, only the two-byte body, too short for a 4-byte
    // time, counts as malformed.
    EXPECT_EQ(center->Stats(0).malformed, 1u);
}

TEST_F(ServiceCenterLoopback, ForcedLogoutGoesOnceAndLogoutSignsOut) {
    std::uint64_t id = 0;
    // Under SetUp's 40 ms repetition, a single copy after 150 ms shows that a forced logout is not
    // repeated, and its state stays Sent.
    ASSERT_EQ(center->Push(key, cmd::kForceLogout, ForceLogoutBody(4), &id), ServiceCenter::PushError::None);
    SpinFor(150);
    EXPECT_EQ(agent->Count(cmd::kForceLogout), 1u);
    EXPECT_EQ(center->Pushes().at(id).state, PushState::Sent);
    EXPECT_EQ(center->FindAgent(key)->state, AgentState::ForcedOut);
    // Once the agent is forced out, pushes are refused. {8, 2} was never heard from, and kEcho is
    // refused as no push.
    EXPECT_EQ(center->Push(key, cmd::kNewMsg, NewMsgBody({}), nullptr), ServiceCenter::PushError::AgentOffline);
    EXPECT_EQ(center->Push({8, 2}, cmd::kNewMsg, NewMsgBody({}), nullptr), ServiceCenter::PushError::UnknownAgent);
    EXPECT_EQ(center->Push(key, cmd::kEcho, {}, nullptr), ServiceCenter::PushError::NotAPush);

    // Signing in again, then out.
    agent->Send(cmd::kHeartBeat, 3, BodyWriter().U32(1002).Get());
    // The heart beat sent above brings the agent back online.
    ASSERT_TRUE(Spin([&] { return center->FindAgent(key)->state == AgentState::Online; }, 1000));
    // The body is U32 1, U32 2 and 32 bytes of 'k'; the second word becomes logoutReason.
    agent->Send(cmd::kLogout, 9, BodyWriter().U32(1).U32(2).Buf32(std::string(32, 'k')).Get());
    ASSERT_TRUE(Spin([&] { return agent->Count(0x209) == 1; }, 1000));
    EXPECT_EQ(center->FindAgent(key)->state, AgentState::LoggedOut);
    EXPECT_EQ(center->FindAgent(key)->logoutReason, 2u);
}

TEST_F(ServiceCenterLoopback, OnlyTheNewestSettledPushesAndMessagesAreKept) {
    // 20 ms retry, 2 attempts, at most 5 pushes and 3 messages kept.
    StartCenter(20, 2, 5, 3);
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 20; ++i) {
        std::uint64_t id = 0;
        ASSERT_EQ(center->Push(key, cmd::kNewCase, NewCaseBody({1, 2, 0, 0, "t", "n"}), &id),
                  ServiceCenter::PushError::None);
        ids.push_back(id);
    }
    // All twenty stay despite the limit of 5, because pending pushes are not trimmed.
    EXPECT_EQ(center->Pushes().size(), 20u) << "pending pushes are all kept";
    // Pushes() is keyed by id, so rbegin is the newest push.
    ASSERT_TRUE(Spin([&] { return center->Pushes().rbegin()->second.state == PushState::Expired; }, 2000));
    std::uint64_t last = 0;
    ASSERT_EQ(center->Push(key, cmd::kNewCase, NewCaseBody({1, 2, 0, 0, "t", "n"}), &last),
              ServiceCenter::PushError::None);
    // Trimming happens when a push is added. The new pending push plus the four newest settled
    // ones, ids[16] to ids[19], make 5.
    ASSERT_EQ(center->Pushes().size(), 5u) << "four settled ones and the pending new one";
    EXPECT_EQ(center->Pushes().begin()->first, ids[16]) << "the oldest go first";
    EXPECT_EQ(center->Pushes().at(last).state, PushState::Pending);

    // Sequence numbers 101 to 110 carry the texts m1 to m10.
    for (std::uint16_t n = 1; n <= 10; ++n)
        agent->Send(cmd::kSendMsg, 100 + n, BodyWriter().U32(2).U32(9).U16(n).Buf32("m" + std::to_string(n)).Get());
    ASSERT_TRUE(Spin([&] { return agent->Count(0x205) == 10; }, 2000));
    // With keptMessages 3, only m8, m9 and m10 remain, oldest first.
    ASSERT_EQ(center->Messages().size(), 3u);
    EXPECT_EQ(center->Messages().front().request.text, "m8");
    EXPECT_EQ(center->Messages().back().request.text, "m10");
}

}  // namespace
