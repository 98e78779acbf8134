/*
 * Unit tests for CLanyxStatLogic run on a TestClock, so every probe, heartbeat and retransmission
 * fires only when a test advances time. The real CUDPDataSender and CCsCenter sit on PeerUdp, a
 * fake socket that parses each outgoing datagram, stamps it with the clock and passes it to the
 * fixture's Answer. Answer plays the service center and schedules replies through ZRTimer, so they
 * arrive later, as they would from a network. Tests then check the sent packets, the calls
 * RecordingHost records and the log lines captured through the ZRLog observer. SetUp must wire
 * socket, sender, dispatcher and session in that order before any case runs.
 */
#include "client/session/LanyxStatLogic.h"

#include "CsPeerPackets.h"
#include "tests/support/ProtocolFakes.h"
#include "RecordingSessionHost.h"

#include "common/Clock.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "common/ZRTimer.h"
#include "client/protocol/CsCenter.h"
#include "client/protocol/UDPDataSender.h"
#include "client/session/LanyxConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using CsPeer::ReadU16;
using CsPeer::ReadU32;

// Matched against header.wCmd of parsed packets. CsPeer::Reply builds each answer from the
// request's header, so a reply carries the same command and sequence number as its request.
constexpr WORD kEcho = 0x0202, kSendMsg = 0x0204, kHeartBeat = 0x0206, kLogout = 0x0208;

// One datagram as the client sent it. atMs is the test-clock instant of sending, which lets cases
// check gaps such as 500 ms between probes or 20 s between heartbeats.
struct SentPacket {
    std::uint64_t atMs;
    std::string ip;
    WORD port;
    CsPeer::Packet packet;
};

// The socket under the real sender: parses every datagram and delivers replies later, on the
// test clock, the way the network would.
class PeerUdp final : public FakeUdp {
public:
    // The timer callback is bound to this object's OnTimer. The destructor erases its pending
    // time-outs and detaches it, so a reply that is still due never reaches a destroyed socket.
    PeerUdp() : m_timer(MakeComObject<CZRTimerCallback<PeerUdp>>(this, &PeerUdp::OnTimer)) { record = false; }

    // The base call comes first. An unparsable datagram fails the case but still returns S_OK, so
    // the sender goes on. onSend receives a copy rather than a reference into packets, so its
    // argument stays valid if the handler leads to further sends that grow the vector.
    HRESULT SendTo(const char* address, WORD port, DWORD length, const BYTE* data, DWORD* sentBytes) override {
        FakeUdp::SendTo(address, port, length, data, sentBytes);
        auto packet = CsPeer::Parse(data, length);
        if (!packet) {
            ADD_FAILURE() << "the client sent something that is not a packet";
            return S_OK;
        }
        packets.push_back({Clock::Get().NowMs(), address, port, *packet});
        if (onSend) onSend(SentPacket(packets.back()));
        return S_OK;
    }
    // A fixed local port, because no real socket is bound.
    WORD GetLocalPort() override { return 4321; }

    // Each scheduled reply gets a new id, starting at 1. The id keys m_due and is also the timer's
    // argument, so a second reply never overwrites an earlier one that is still due, even when
    // both answer the same request.
    void ReplyLater(DWORD delayMs, const SentPacket& to, const std::vector<BYTE>& body) {
        DWORD id = ++m_nextId;
        m_due[id] = {to.ip, to.port, CsPeer::Reply(to.packet.header, body)};
        ZRTimer::SetTimeout(delayMs, m_timer.Get(), id);
    }

    // Keeps sending order, so index 0 is the earliest transmission of that command.
    std::vector<SentPacket> Of(WORD cmd) const {
        std::vector<SentPacket> out;
        for (const SentPacket& s : packets)
            if (s.packet.header.wCmd == cmd) out.push_back(s);
        return out;
    }
    /// Each distinct request of `cmd` once (its first transmission), in sending order.
    std::vector<SentPacket> FirstOf(WORD cmd) const {
        std::vector<SentPacket> out;
        std::set<DWORD> seen;
        for (const SentPacket& s : Of(cmd))
            if (seen.insert(s.packet.header.dwMsgSeq).second) out.push_back(s);
        return out;
    }
    // Counts every transmission of one request, first copy and retransmissions alike.
    std::size_t CopiesOf(WORD cmd, DWORD seq) const {
        std::size_t n = 0;
        for (const SentPacket& s : Of(cmd)) n += s.packet.header.dwMsgSeq == seq;
        return n;
    }

    std::vector<SentPacket> packets;
    std::function<void(const SentPacket&)> onSend;

private:
    // The destructor is private because the object lives behind ComPtr and goes away when its last
    // reference is released.
    ~PeerUdp() override {
        ZRTimer::EraseAll(m_timer.Get());
        m_timer->Detach();
    }
    struct Due {
        std::string ip;
        WORD port;
        std::vector<BYTE> bytes;
    };
    // The entry is moved out and erased before delivery, so each id is delivered at most once, and
    // an id that is not found is ignored. The reply reaches whatever sink the sender registered,
    // and the handled flag is not looked at afterwards.
    void OnTimer(DWORD id) {
        auto it = m_due.find(id);
        if (it == m_due.end()) return;
        Due d = std::move(it->second);
        m_due.erase(it);
        BYTE handled = 0;
        if (Sink()) Sink()->OnUDPRecv(this, d.ip.c_str(), d.port, DWORD(d.bytes.size()), d.bytes.data(), &handled);
    }

    ComPtr<CZRTimerCallback<PeerUdp>> m_timer;
    std::map<DWORD, Due> m_due;
    DWORD m_nextId = 0;
};

// One captured log line. File and function come from the log object and are empty strings when
// their pointers are null.
struct LogLine {
    int level;
    std::string file, function, category, message;
};

// Builds a list entry. Cases use port 0 or an empty address to make an entry unusable for sign-in.
tagSrvAddr Server(const char16_t* ip, DWORD id, WORD port) {
    tagSrvAddr s;
    s.strIp = ip;
    s.dwId = id;
    s.wPort = port;
    return s;
}

// How one listed server answers its five probes: a delay in ms per probe, -1 for silence.
struct EchoPlan {
    // The id the echo reply reports, which GetBestServer returns.
    DWORD id;
    // Indexed by how many probes this port has received. A missing index or -1 means no reply.
    std::vector<int> delays;
    // Reported in the reply. A nonzero status, as in the refused-echo case, adds no sample.
    DWORD status = 0;
    // The login address the reply names; 0 names none, and GetNetIp then keeps its previous value.
    DWORD loginIp = 0;
    WORD loginPort = 0;
};

// Five equal entries, one for each probe of a round.
std::vector<int> All(int delay) { return std::vector<int>(5, delay); }

class StatLogicTest : public ::testing::Test {
protected:
    // The config path points at a file in a fresh directory that is never written, and
    // LanyxConfig::Reset makes the next GetConfig load from that path. Client level "3" makes the
    // session write its sample lines. The observer collects every line into logs.
    void SetUp() override {
        char pattern[] = "/tmp/lanyx-statlogic-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("LANYX_CONFIG_FILE", (m_dir + "/none.dat").c_str(), 1);
        setenv("LANYX_TEMP_DIR", (m_dir + "/tmp").c_str(), 1);
        LanyxConfig::Reset();
        ASSERT_NE(GetConfig(), nullptr);
        ZRLog::SetClientLevelText(u"3");
        ZRLog::SetObserver([this](const tagLogObj& obj, const std::string& category, const std::string& message) {
            logs.push_back({obj.nLevel, obj.szFile ? obj.szFile : "", obj.szFunction ? obj.szFunction : "", category,
                            message});
        });

        // The order matters: the sender needs its socket, the dispatcher needs the sender, and
        // only then is the session made and given host, dispatcher and sender. onSend is set last,
        // so nothing is answered before the wiring is complete.
        sender->SetUDP(udp.Get(), TRUE);
        center->SetDataSender(sender.Get());
        logic = std::make_unique<CLanyxStatLogic>();
        logic->SetHost(&host);
        logic->SetCsCenter(center.Get());
        logic->SetDataSender(sender.Get());
        udp->onSend = [this](const SentPacket& s) { Answer(s); };
    }

    // The session goes first, so its timers and sinks are gone before the dispatcher loses its
    // sender. The observer is cleared because its lambda captures this fixture.
    void TearDown() override {
        logic.reset();
        center->SetDataSender(nullptr);
        ZRLog::SetObserver(nullptr);
        LanyxConfig::Reset();
        unsetenv("LANYX_CONFIG_FILE");
        unsetenv("LANYX_TEMP_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // The service center: echo answers by plan (keyed by port), heartbeats when told to.
    void Answer(const SentPacket& s) {
        // For echoes, echoCount per port picks the delay: for example, the third probe to 8002
        // uses delays[2]. The reply echoes the request's first 32-bit field, the probe's send
        // time, back. Heartbeats are answered only while heartbeatNextSec holds a value, after
        // heartbeatDelayMs.
        const auto& body = s.packet.body;
        switch (s.packet.header.wCmd) {
        case kEcho: {
            auto plan = echoPlans.find(s.port);
            if (plan == echoPlans.end()) return;
            std::size_t n = echoCount[s.port]++;
            const EchoPlan& p = plan->second;
            if (n < p.delays.size() && p.delays[n] >= 0)
                udp->ReplyLater(DWORD(p.delays[n]), s,
                                CsPeer::EchoReplyBody(p.id, p.status, p.loginIp, p.loginPort, ReadU32(body, 0)));
            break;
        }
        case kHeartBeat:
            if (heartbeatNextSec) udp->ReplyLater(heartbeatDelayMs, s, CsPeer::HeartBeatReplyBody(*heartbeatNextSec));
            break;
        default: break;
        }
    }

    // Two servers probed by plan; returns the instant probing started.
    std::uint64_t ProbeTwo(const EchoPlan& a, const EchoPlan& b) {
        // Server a sits at position 0 on port 8001 and b at position 1 on 8002. echoPlans is keyed
        // by those ports.
        logic->SetServerList({Server(u"10.0.0.1", a.id, 8001), Server(u"10.0.0.2", b.id, 8002)});
        echoPlans = {{8001, a}, {8002, b}};
        std::uint64_t t0 = clock.NowMs();
        logic->DoPingServer();
        return t0;
    }

    // Online on server 200 at 10.0.0.2:8002 as agent 12345(3).
    void Login() {
        logic->SetServerList({Server(u"10.0.0.1", 100, 8001), Server(u"10.0.0.2", 200, 8002)});
        // The arguments are the key, the agent's uin, its extension, its group and the server id.
        // Clearing calls leaves only what happens after sign-in.
        ASSERT_EQ(logic->StartLogin(u"0123456789abcdef", 12345, 3, 77, 200), 1);
        host.calls.clear();
    }

    /// A new session over a new sender, so that the sender's one-second tick starts with the
    /// first packet of the case (time-outs then fall on known instants).
    void FreshSession() {
        // The session is destroyed before the dispatcher loses its sender, and a new sender
        // restarts its one-second tick. Records are cleared, but echoPlans and the heartbeat
        // settings stay as the case left them.
        logic.reset();
        center->SetDataSender(nullptr);
        sender = MakeComObject<CUDPDataSender>();
        sender->SetUDP(udp.Get(), TRUE);
        center->SetDataSender(sender.Get());
        logic = std::make_unique<CLanyxStatLogic>();
        logic->SetHost(&host);
        logic->SetCsCenter(center.Get());
        logic->SetDataSender(sender.Get());
        udp->packets.clear();
        echoCount.clear();
        logs.clear();
        host.calls.clear();
    }

    /// Advances one second at a time until the session is offline (at most `limitMs`).
    void AdvanceUntilOffline(std::uint64_t limitMs) {
        // The state is checked before each step, so this stops at the first whole second after the
        // session goes offline. For example, a limit of 60000 allows at most sixty steps.
        for (std::uint64_t t = 0; t < limitMs && logic->IsOnline(); t += 1000) clock.Advance(1000);
    }

    std::vector<LogLine> LogsOf(const std::string& category) const {
        std::vector<LogLine> out;
        for (const auto& l : logs)
            if (l.category == category) out.push_back(l);
        return out;
    }

    // Members are built in declaration order and destroyed in reverse, so the clock exists before,
    // and outlives, every object below that reads time.
    TestClock clock;
    ComPtr<PeerUdp> udp = MakeComObject<PeerUdp>();
    ComPtr<CUDPDataSender> sender = MakeComObject<CUDPDataSender>();
    ComPtr<CCsCenter> center = MakeComObject<CCsCenter>();
    RecordingHost host;
    std::unique_ptr<CLanyxStatLogic> logic;

    // echoCount counts the probes each port has received so far and is the index into that port's
    // delays.
    std::map<WORD, EchoPlan> echoPlans;
    std::map<WORD, std::size_t> echoCount;
    // Empty means heartbeats go unanswered, so each one times out and adds to the failure count.
    std::optional<DWORD> heartbeatNextSec;
    DWORD heartbeatDelayMs = 50;
    std::vector<LogLine> logs;

private:
    std::string m_dir;
};

// ---------------------------------------------------------------------------------------------
// Probing and ranking

TEST_F(StatLogicTest, EveryServerGetsFiveProbesHalfASecondApartAndNoMore) {
    // No plans are set, so nothing answers, and each probe is sent once with no retransmission: 3
    // servers × 5 probes gives the 15 packets checked below.
    logic->SetServerList({Server(u"10.0.0.1", 1, 8001), Server(u"10.0.0.2", 2, 8002), Server(u"10.0.0.3", 3, 8003)});
    std::uint64_t t0 = clock.NowMs();
    EXPECT_EQ(logic->DoPingServer(), 1);
    clock.Advance(30000);

    for (WORD port : {8001, 8002, 8003}) {
        SCOPED_TRACE(port);
        std::vector<std::uint64_t> at;
        for (const SentPacket& s : udp->Of(kEcho)) {
            if (s.port != port) continue;
            EXPECT_EQ(s.ip, "10.0.0." + std::to_string(port - 8000));
            EXPECT_EQ(ReadU32(s.packet.body, 0), DWORD(s.atMs)) << "dwPingTime is the tick count";
            at.push_back(s.atMs - t0);
        }
        // The first probe goes out 1 ms after DoPingServer, and the later ones follow every 500
        // ms.
        EXPECT_EQ(at, (std::vector<std::uint64_t>{1, 501, 1001, 1501, 2001}));
    }
    EXPECT_EQ(udp->packets.size(), 15u);
}

// Twelve servers × five probes each gives the 60 echoes checked below. Position 10 answers in 20
// ms against 300 ms for the rest, so its id, 1010, ranks best.
TEST_F(StatLogicTest, ListsLongerThanNineProbeEveryPositionUnderItsOwnTimer) {
    std::vector<tagSrvAddr> list;
    for (WORD p = 0; p < 12; ++p) {
        list.push_back(Server(u"10.0.1.1", 1000 + p, WORD(9000 + p)));
        // Position 10 is the fastest: with ids of pass*10+position+1 its probes would be
        // taken for position 0's.
        echoPlans[WORD(9000 + p)] = {DWORD(1000 + p), All(p == 10 ? 20 : 300)};
    }
    logic->SetServerList(list);
    logic->DoPingServer();
    clock.Advance(30000);

    for (WORD p = 0; p < 12; ++p) EXPECT_EQ(echoCount[WORD(9000 + p)], 5u) << "position " << p;
    EXPECT_EQ(udp->Of(kEcho).size(), 60u);
    EXPECT_EQ(logic->GetBestServer(), 1010);
}

TEST_F(StatLogicTest, BestServerRanksSumsOfRoundTripsWithSixSecondsPerMissingSample) {
    struct Case {
        const char* name;
        EchoPlan a, b;  // a: 10.0.0.1 id 100 at position 0; b: 10.0.0.2 id 200 at position 1
        std::u16string filter;
        std::uint64_t queryAfterMs;
        std::int64_t expected;
    };
    const std::vector<int> none = All(-1);
    // Worked example for the pending row at 2500 ms: a's probes leave at 1, 501, 1001, 1501 and
    // 2001 and return 200 ms later, 1000 ms in all. b has 10 ms plus four pending probes at 6 s
    // each, so a (100) wins. In the "before any reply" row, the earliest answer is due at 51 ms,
    // so at 40 ms there is none.
    const Case cases[] = {
        {"the smaller total wins", {100, All(200)}, {200, All(50)}, u"", 10000, 200},
        {"unanswered probes still pending cost six seconds each",
         {100, All(200)}, {200, {10, -1, -1, -1, -1}}, u"", 2500, 100},
        // A time-out counts its whole wait (5 s here): 4 x 100 ms + 5 s = 5.4 s.
        {"a timed-out probe counts its wait, losing to 5 x 1 s", {100, {100, 100, 100, 100, -1}}, {200, All(1000)}, u"",
         10000, 200},
        {"a timed-out probe counts its wait, beating 5 x 1.1 s", {100, {100, 100, 100, 100, -1}}, {200, All(1100)}, u"",
         10000, 100},
        {"ties keep the earlier position", {100, All(100)}, {200, All(100)}, u"", 10000, 100},
        {"a silent server loses to one that answered once", {100, none}, {200, {300, -1, -1, -1, -1}}, u"", 10000, 200},
        {"a refused echo adds no sample", {100, All(200)}, {200, All(50), 3}, u"", 10000, 100},
        {"nobody answered", {100, none}, {200, none}, u"", 10000, -1},
        {"before any reply", {100, All(200)}, {200, All(50)}, u"", 40, -1},
        {"the filter keeps only its address", {100, All(200)}, {200, All(50)}, u"10.0.0.1", 10000, 100},
        {"a filter matching nothing gives position 0's server", {100, All(200)}, {200, All(50)}, u"10.0.0.9", 10000,
         100},
        {"a filter matching nothing with position 0 silent", {100, none}, {200, All(50)}, u"10.0.0.9", 10000, -1},
        {"the filter compares exactly", {100, All(200)}, {200, All(50)}, u"10.0.0.2 ", 10000, 100},
    };
    // Each row gets a fresh session, so echoCount and the sender's tick start over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSession();
        std::uint64_t t0 = ProbeTwo(c.a, c.b);
        clock.AdvanceTo(t0 + c.queryAfterMs);
        EXPECT_EQ(logic->GetBestServer(c.filter), c.expected);
        clock.Advance(20000);  // let the rest of this round finish before the next row
    }
}

// The test clock's time with a nanosecond performance counter, like the system clock's: five
// one-second round trips overflow 32 bits.
class NanosecondClock final : public IClock {
public:
    // Installs itself on construction and puts the test clock back on destruction. NowMs still
    // comes from the test clock, so timers fire as before. The counter runs at 1e9 per second, so
    // 1 ms is 1,000,000 ticks.
    explicit NanosecondClock(TestClock& time) : m_time(time) { Clock::Set(this); }
    ~NanosecondClock() override { Clock::Set(&m_time); }
    std::uint64_t NowMs() override { return m_time.NowMs(); }
    std::int64_t WallSeconds() override { return m_time.WallSeconds(); }
    std::uint64_t HighResCounter() override { return m_time.NowMs() * 1000000; }
    std::uint64_t HighResFrequency() override { return 1000000000; }

private:
    TestClock& m_time;
};

TEST_F(StatLogicTest, RankingHoldsWithANanosecondCounter) {
    struct Case {
        const char* name;
        EchoPlan a, b;
        std::uint64_t queryAfterMs;
        std::int64_t expected;
    };
    // Row two at 2600 ms: a's five 520 ms round trips all end by 2521 ms, 2.6e9 ticks in all. b
    // has 10 ms plus four pending probes at 6e9 ticks each, so a (100) wins.
    const Case cases[] = {
        // 5 x 1 s = 5e9 ticks, which as a 32-bit sum would read as 0.7 s.
        {"a total beyond 32 bits", {100, All(1000)}, {200, All(300)}, 10000, 200},
        // Six seconds are 6e9 ticks; cut to 32 bits they would be 1.7 s.
        {"the missing-sample penalty beyond 32 bits", {100, All(520)}, {200, {10, -1, -1, -1, -1}}, 2600, 100},
    };
    // Built after the fixture's clock and destroyed at the end of this body, before TearDown.
    NanosecondClock nano(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSession();
        std::uint64_t t0 = ProbeTwo(c.a, c.b);
        clock.AdvanceTo(t0 + c.queryAfterMs);
        EXPECT_EQ(logic->GetBestServer(), c.expected);
        clock.Advance(20000);
    }
}

TEST_F(StatLogicTest, BestServerTakesTheLoginAddressItsReplyNamed) {
    EchoPlan a{100, All(200), 0, 0, 0};                 // names no login address
    EchoPlan b{200, All(50), 0, 0x0A000063, 9000};      // 10.0.0.99:9000
    // b's total of 250 ms beats a's 1000 ms, so 200 ranks best and its reply's login address is
    // taken.
    ProbeTwo(a, b);
    clock.Advance(10000);
    ASSERT_EQ(logic->GetBestServer(), 200);
    EXPECT_EQ(logic->GetNetIp(), 0x0A000063u);
    EXPECT_EQ(logic->GetNetPort(), 9000);
    // A server whose reply named none leaves the last address in place.
    ASSERT_EQ(logic->GetBestServer(u"10.0.0.1"), 100);
    EXPECT_EQ(logic->GetNetIp(), 0x0A000063u);
}

// If the first round's samples survived, 200's fast answers would still win the second round.
TEST_F(StatLogicTest, ANewProbeRoundForgetsTheOldSamples) {
    ProbeTwo({100, All(200)}, {200, All(50)});
    clock.Advance(10000);
    ASSERT_EQ(logic->GetBestServer(), 200);
    // Second round: server 200 went quiet, server 100 still answers.
    echoPlans[8002].delays = All(-1);
    // Cleared so that the second round indexes each plan from its first probe again.
    echoCount.clear();
    logic->DoPingServer();
    clock.Advance(10000);
    EXPECT_EQ(logic->GetBestServer(), 100);
}

TEST_F(StatLogicTest, EchoTimeOutLinesAreWrittenAtEveryLevelAndTheSampleLineFromThree) {
    // An empty level text is one of the levels checked, and the time-out lines are still written.
    for (const char16_t* level : {u"3", u"2", u""}) {
        SCOPED_TRACE(TextConv::ToUtf8(level));
        ZRLog::SetClientLevelText(level);
        logs.clear();
        logic->SetServerList({Server(u"10.0.0.1", 100, 8001)});
        logic->DoPingServer();  // nobody answers
        clock.Advance(20000);

        std::vector<std::string> lines;
        for (const auto& l : logs) {
            if (l.category != "OnEchoTimeOut" && l.category != "EchoReply Log") continue;
            lines.push_back(l.category + "|" + l.message);
            EXPECT_EQ(l.level, 2);
            EXPECT_EQ(l.file, ".\\LanyxStatLogic");
            EXPECT_EQ(l.function, "CLanyxStatLogic::OnEchoTimeOut");
        }
        // The first probe's lines; its sample is the whole wait in counter ticks
        // (microseconds on the test clock).
        bool sampleLine = std::u16string(level) == u"3";
        // Each probe writes these lines, plus the sample line at level 3. That makes four lines
        // per probe at level 3 and three at the other levels, with five probes each time. The
        // sample is 5000 ms × 1000 counter ticks per millisecond on the test clock.
        std::vector<std::string> first = {"OnEchoTimeOut|OnEchoTimeOut end",
                                          "OnEchoTimeOut|OnEchoTimeOut Log:: dwSvrIndex = 0"};
        if (sampleLine) first.push_back("EchoReply Log|EchoReply Log:: tcNow.QuadPart-tcSnd.QuadPart = 5000000");
        first.push_back("OnEchoTimeOut|OnEchoTimeOut end");
        ASSERT_EQ(lines.size(), 5 * first.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + long(first.size())), first);
    }
}

TEST_F(StatLogicTest, EchoReplySampleLineNamesTheReplyHandler) {
    // An empty delay list means 200 never answers, so only 100's single 30 ms reply produces a
    // sample, 30 × 1000 ticks.
    ProbeTwo({100, {30, -1, -1, -1, -1}}, {200, {}});
    clock.Advance(100);
    auto lines = LogsOf("EchoReply Log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "EchoReply Log:: tcNow.QuadPart-tcSnd.QuadPart = 30000");
    EXPECT_EQ(lines[0].function, "CLanyxStatLogic::OnEchoReplay");
}

// ---------------------------------------------------------------------------------------------
// Starting the session

TEST_F(StatLogicTest, StartLoginInstallsTheKeyCutToTenBytesAndZeroPadded) {
    // The expected key is padded to 32 bytes, the length GetSessionKey reports. An empty key gives
    // 32 zero bytes. In the last case, four encoded bytes plus "123456" fill the ten bytes, and
    // "78" is dropped.
    struct Case {
        std::u16string key;
        std::string expectedStart;
    };
    const Case cases[] = {
        {u"0123456789abcdef", "0123456789"},
        {u"abc", "abc"},
        {u"", ""},
        {u"密钥12345678", "\xC3\xDC\xD4\xBF" "123456"},  // GBK, then cut
    };
    logic->SetServerList({Server(u"10.0.0.1", 100, 8001)});
    for (const Case& c : cases) {
        SCOPED_TRACE(TextConv::ToUtf8(c.key));
        ASSERT_EQ(logic->StartLogin(c.key, 1, 2, 3, 100), 1);
        BYTE key[64] = {};
        DWORD length = sizeof key;
        ASSERT_EQ(center->GetSessionKey(&length, key), S_OK);
        std::string expected = c.expectedStart;
        expected.resize(32, '\0');
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key), length), expected);
    }
}

TEST_F(StatLogicTest, StartLoginGoesOnlineOnTheLastEntryWithTheChosenId) {
    logic->SetServerList(
        {Server(u"10.0.0.1", 100, 8001), Server(u"10.0.0.2", 200, 8002), Server(u"10.0.0.3", 200, 8003)});
    std::uint64_t t0 = clock.NowMs();
    ASSERT_EQ(logic->StartLogin(u"key", 12345, 3, 77, 200), 1);

    EXPECT_TRUE(logic->IsOnline());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"ShowMainWindow", "es_getOnClientLogin(ui4:1)", "Tray SignedIn",
                                                     "ApiLogin 12345 12345", "LoadAgentSettings 12345 3"}));
    EXPECT_EQ(logic->GetKFUin(), 12345u);
    EXPECT_EQ(logic->GetKFExt(), 3u);
    EXPECT_EQ(logic->GetGroupId(), 77u);

    // Heartbeats are unanswered here, so after 20 s exactly one heartbeat has been sent; its body
    // is the wall-clock seconds.
    clock.Advance(20000);
    auto beats = udp->Of(kHeartBeat);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0].atMs - t0, 20000u);
    EXPECT_EQ(beats[0].ip, "10.0.0.3");
    EXPECT_EQ(beats[0].port, 8003);
    EXPECT_EQ(beats[0].packet.header.dwBossId, 12345u);
    EXPECT_EQ(beats[0].packet.header.dwWorkerId, 3);
    EXPECT_EQ(beats[0].packet.body, CsPeer::Body().U32(DWORD(clock.WallSeconds())).Bytes());
}

TEST_F(StatLogicTest, StartLoginWithoutAUsableEntryFailsButKeepsKeyIdsAndTimer) {
    struct Case {
        const char* name;
        std::vector<tagSrvAddr> list;
    };
    // Each row leaves no entry that StartLogin can use, yet the uin and key are still stored, as
    // checked below.
    const Case cases[] = {
        {"empty list", {}},
        {"id not listed", {Server(u"10.0.0.1", 100, 8001)}},
        {"last match has port 0", {Server(u"10.0.0.1", 200, 8001), Server(u"10.0.0.2", 200, 0)}},
        {"last match has no address", {Server(u"10.0.0.1", 200, 8001), Server(u"", 200, 8002)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSession();
        logic->SetServerList(c.list);

        EXPECT_EQ(logic->StartLogin(u"secret", 555, 6, 7, 200), 0);
        EXPECT_FALSE(logic->IsOnline());
        EXPECT_TRUE(host.calls.empty());
        EXPECT_EQ(logic->GetKFUin(), 555u);
        BYTE key[32] = {};
        DWORD length = sizeof key;
        EXPECT_EQ(center->GetSessionKey(&length, key), S_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 6), "secret");
        clock.Advance(60000);  // the timer runs but sends nothing while offline
        EXPECT_TRUE(udp->Of(kHeartBeat).empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Heartbeats

TEST_F(StatLogicTest, HeartbeatRepliesChangeTheIntervalOnlyWithinOneTo180Seconds) {
    struct Case {
        DWORD next;
        std::uint64_t expectedGapMs;  // from the first heartbeat to the second
    };
    // 0 and 181 lie outside 1 to 180 and keep 20, and 20 itself changes nothing, so none of them
    // is logged. Otherwise the next beat is timed from the reply: the beat at 20000 is answered at
    // 20050, so with 30 the next one goes out at 50050, a gap of 30050.
    const Case cases[] = {{0, 20000}, {181, 20000}, {20, 20000}, {30, 30050}, {1, 1050}, {180, 180050}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        FreshSession();
        heartbeatNextSec = c.next;
        Login();
        clock.Advance(220000);

        auto beats = udp->FirstOf(kHeartBeat);
        ASSERT_GE(beats.size(), 2u);
        EXPECT_EQ(beats[1].atMs - beats[0].atMs, c.expectedGapMs);
        EXPECT_EQ(logic->FailedCount(), 0);
        bool changed = c.expectedGapMs != 20000;
        EXPECT_EQ(logic->HeartBeatSec(), changed ? int(c.next) : 20);
        auto lines = LogsOf("Heartbeat_config_changed Log");
        ASSERT_EQ(lines.size(), changed ? 1u : 0u);
        if (changed) {
            EXPECT_EQ(lines[0].message, "Heartbeat_config_changed Log :: heartbeatsec=" + std::to_string(c.next) +
                                            ", failed count=5");
            EXPECT_EQ(lines[0].function, "CLanyxStatLogic::OnHeartBeatReplay");
        }
        // Stops this row's heartbeat timer before the next row builds a fresh session.
        logic->GoOffline();
    }
}

TEST_F(StatLogicTest, FiveUnansweredHeartbeatsEndTheSessionAndTheLastTryGoesOutFiveTimes) {
    // Heartbeats go out at 20, 40, 60, 80 and 100 s, and each one's time-out lands before the next
    // is due. At 100001 four have failed, and the fifth fails by 110000.
    std::uint64_t t0 = clock.NowMs();
    Login();
    clock.AdvanceTo(t0 + 100001);
    EXPECT_TRUE(logic->IsOnline());
    EXPECT_EQ(logic->FailedCount(), 4);
    clock.AdvanceTo(t0 + 110000);
    EXPECT_FALSE(logic->IsOnline());
    EXPECT_EQ(logic->FailedCount(), 5);

    auto beats = udp->FirstOf(kHeartBeat);
    ASSERT_EQ(beats.size(), 5u);
    std::vector<std::size_t> copies;
    for (const SentPacket& b : beats) copies.push_back(udp->CopiesOf(kHeartBeat, b.packet.header.dwMsgSeq));
    // Three transmissions each; the fifth sends five copies every time.
    EXPECT_EQ(copies, (std::vector<std::size_t>{3, 3, 3, 3, 15}));

    ASSERT_EQ(host.calls.size(), 4u);
    EXPECT_EQ(host.calls[0], "Tray SignedOut");
    EXPECT_EQ(host.calls[1], "es_logoutByDisconnect(ui4:0)");
    EXPECT_EQ(host.calls[2].rfind("ShowLoginWindow http://", 0), 0u) << host.calls[2];
    EXPECT_NE(host.calls[2].find("/relogin_desk.htm"), std::string::npos) << host.calls[2];
    EXPECT_EQ(host.calls[3], "ApiEnableVBZ 0");

    auto timeouts = LogsOf("HeartBeatTimeOut Log");
    ASSERT_EQ(timeouts.size(), 5u);
    EXPECT_EQ(timeouts[4].message, "HeartBeatTimeOut Log:: dwKFUin;12345; dwKFExt:3; dwGroupId:77; FailedCount:5");
    auto relogin = LogsOf("HeartBeatTimeOut2Relogin Log");
    ASSERT_EQ(relogin.size(), 1u);
    EXPECT_EQ(relogin[0].message,
              "HeartBeatTimeOut2Relogin Log:: dwKFUin;12345; dwKFExt:3; dwGroupId:77; FailedCount:5");
    EXPECT_EQ(relogin[0].function, "CLanyxStatLogic::OnHeartBeatTimeOut");

    // The heartbeat timer is gone with the session.
    std::size_t before = udp->packets.size();
    clock.Advance(120000);
    EXPECT_EQ(udp->packets.size(), before);
}

TEST_F(StatLogicTest, TheServerSetsTheFailureLimitWithinTwoTo100) {
    struct Case {
        WORD limit;
        int expected;
    };
    const Case cases[] = {{1, 5}, {101, 5}, {0, 5}, {2, 2}, {100, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        FreshSession();
        Login();
        // The wire body of a heartbeat reply has no limit field; a reply bag that carries one
        // reaches the session the way the dispatcher hands replies over.
        auto reply = Util::Data::NewData();
        // Limits outside 2 to 100 fall back to five, as the rows 0, 1 and 101 show.
        reply->SetWord(u"wHeartBeatTimout", c.limit);
        reply->SetDWord(u"dwNextHeartBeatSec", 20);
        auto request = Util::Data::NewData();
        request->SetWord(CsKey::kCmdNo, kHeartBeat);
        // The request bag carries only the command number, which is enough to route the reply to
        // the heartbeat handler.
        logic->OnSendReply(reply.Get(), request.Get());
        EXPECT_EQ(logic->MaxFailedCount(), c.expected);

        // This allows two intervals beyond the limit. For example, a limit of 2 allows up to 80000
        // ms.
        AdvanceUntilOffline(std::uint64_t(c.expected + 2) * 20000);
        EXPECT_FALSE(logic->IsOnline());
        auto beats = udp->FirstOf(kHeartBeat);
        ASSERT_EQ(beats.size(), std::size_t(c.expected));
        EXPECT_EQ(udp->CopiesOf(kHeartBeat, beats.back().packet.header.dwMsgSeq), 15u);
        clock.Advance(20000);
    }
}

TEST_F(StatLogicTest, OnlyRepliesResetTheFailureCountSoAReloginEndsAfterOneMoreTimeOut) {
    std::uint64_t t0 = clock.NowMs();
    Login();
    clock.AdvanceTo(t0 + 79000);
    ASSERT_EQ(logic->FailedCount(), 3);
    // Three heartbeats have timed out by 79 s; the answer to the one at 80 s resets the count to
    // zero.
    heartbeatNextSec = 20;  // the fourth heartbeat (at 80 s) is answered
    clock.AdvanceTo(t0 + 81000);
    EXPECT_EQ(logic->FailedCount(), 0);
    heartbeatNextSec.reset();

    std::size_t before = udp->FirstOf(kHeartBeat).size();
    AdvanceUntilOffline(200000);
    ASSERT_FALSE(logic->IsOnline());
    EXPECT_EQ(udp->FirstOf(kHeartBeat).size() - before, 5u);

    // Signed in again: the count still stands at the limit, so the next time-out ends it.
    ASSERT_EQ(logic->StartLogin(u"key", 12345, 3, 77, 200), 1);
    before = udp->FirstOf(kHeartBeat).size();
    AdvanceUntilOffline(60000);
    EXPECT_FALSE(logic->IsOnline());
    EXPECT_EQ(udp->FirstOf(kHeartBeat).size() - before, 1u);
    EXPECT_EQ(logic->FailedCount(), 6);
}

// ---------------------------------------------------------------------------------------------
// Going offline and logging out

TEST_F(StatLogicTest, GoOfflineSignsOutAndTheTimerSendsNothing) {
    Login();
    // Only the tray and the API hear of a forced logout; no page call and no login window follow.
    logic->GoOffline();
    EXPECT_FALSE(logic->IsOnline());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Tray SignedOut", "ApiEnableVBZ 0"}));
    clock.Advance(100000);
    EXPECT_TRUE(udp->Of(kHeartBeat).empty());
}

TEST_F(StatLogicTest, AHeartbeatSentBeforeGoingOfflineStillCountsAndItsReplyIsDropped) {
    std::uint64_t t0 = clock.NowMs();
    Login();
    heartbeatNextSec = 20;
    // The heartbeat goes out at 20000 and its answer would arrive at 25000. The session is offline
    // by then, so the answer is dropped and the heartbeat's time-out still counts as one failure.
    heartbeatDelayMs = 5000;  // the answer comes after the forced logout
    clock.AdvanceTo(t0 + 20001);
    logic->GoOffline();
    clock.AdvanceTo(t0 + 39000);
    EXPECT_EQ(logic->FailedCount(), 1);
}

TEST_F(StatLogicTest, ReachingTheLimitAfterGoingOfflineDoesNotSendTheAgentToRelogin) {
    std::uint64_t t0 = clock.NowMs();
    Login();
    // The fifth heartbeat's time-out arrives after GoOffline. The count reaches five, but no page
    // call and no relogin window follow.
    clock.AdvanceTo(t0 + 100001);  // four failed, the fifth heartbeat is out
    ASSERT_EQ(logic->FailedCount(), 4);
    logic->GoOffline();
    host.calls.clear();
    clock.Advance(20000);
    EXPECT_EQ(logic->FailedCount(), 5);
    EXPECT_TRUE(host.calls.empty()) << host.calls[0];
}

TEST_F(StatLogicTest, HeartbeatsStillInFlightWhenTheSessionIsLostDoNotLoseItAgain) {
    std::uint64_t t0 = clock.NowMs();
    Login();
    // With one-second beats, a burst of heartbeats is in flight when answers stop. Each of their
    // later time-outs raises the count past five, but the session is lost only once.
    heartbeatNextSec = 1;  // the server asks for a beat a second: nine are in flight at a time
    clock.AdvanceTo(t0 + 21000);
    ASSERT_EQ(logic->HeartBeatSec(), 1);
    heartbeatNextSec.reset();
    host.calls.clear();
    clock.Advance(40000);
    EXPECT_FALSE(logic->IsOnline());
    EXPECT_GT(logic->FailedCount(), 5) << "the later time-outs still count";
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "es_logoutByDisconnect(ui4:0)"), 1);
    EXPECT_EQ(std::count_if(host.calls.begin(), host.calls.end(),
                            [](const std::string& c) { return c.rfind("ShowLoginWindow", 0) == 0; }),
              1)
        << "the relogin page is opened once";
}

TEST_F(StatLogicTest, ASessionDroppedWhileThePageHearsOfTheLoginStaysDropped) {
    struct Case {
        const char* name;
        std::function<void(CLanyxStatLogic&)> drop;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"forced logout", [](CLanyxStatLogic& l) { l.GoOffline(); },
         {"ShowMainWindow", "es_getOnClientLogin(ui4:1)", "Tray SignedOut", "ApiEnableVBZ 0"}},
        {"logout", [](CLanyxStatLogic& l) { l.Logout(0); }, {"ShowMainWindow", "es_getOnClientLogin(ui4:1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSession();
        logic->SetServerList({Server(u"10.0.0.1", 100, 8001)});
        // The drop happens inside the page callback that StartLogin makes. StartLogin still
        // returns 1, but the tray, API login and settings calls after that callback are skipped.
        host.duringPageCall = [&](const std::string& function) {
            if (function == "es_getOnClientLogin") {
                EXPECT_TRUE(logic->IsOnline()) << "online before the page hears of it";
                c.drop(*logic);
            }
        };
        EXPECT_EQ(logic->StartLogin(u"0123456789", 12345, 3, 77, 100), 1);
        host.duringPageCall = nullptr;
        EXPECT_FALSE(logic->IsOnline());
        EXPECT_EQ(host.calls, c.calls) << "no signed-in tray, API login or settings after the drop";
        udp->packets.clear();
        clock.Advance(60000);
        EXPECT_TRUE(udp->Of(kHeartBeat).empty()) << "an offline session sends no heartbeats";
    }
}

TEST_F(StatLogicTest, ALostSessionTellsThePageAfterTheTickThatLostItAndNotOnceANewSessionBegan) {
    std::uint64_t t0 = clock.NowMs();
    Login();
    clock.AdvanceTo(t0 + 100001);
    ASSERT_EQ(logic->FailedCount(), 4);
    // The page is told at the loop's top level, after the state changed; while it answers,
    // a new sign-in starts another session: what followed the page call is not done.
    host.duringPageCall = [&](const std::string& function) {
        if (function != "es_logoutByDisconnect") return;
        EXPECT_FALSE(logic->IsOnline());
        EXPECT_EQ(host.calls.front(), "Tray SignedOut");
        logic->StartLogin(u"0123456789", 12345, 3, 77, 200);
    };
    clock.AdvanceTo(t0 + 110000);
    host.duringPageCall = nullptr;
    EXPECT_TRUE(logic->IsOnline());
    for (const std::string& call : host.calls)
        EXPECT_EQ(call.find("ShowLoginWindow"), std::string::npos) << "the new session's window stays";
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "es_logoutByDisconnect(ui4:0)"), 1);
}

TEST_F(StatLogicTest, OnlyTheListedServersAreHeard) {
    std::uint64_t t0 = clock.NowMs();
    Login();  // 10.0.0.1:8001 and 10.0.0.2:8002 are listed
    clock.AdvanceTo(t0 + 20001);
    auto beats = udp->FirstOf(kHeartBeat);
    ASSERT_EQ(beats.size(), 1u);
    struct Case {
        const char* ip;
        WORD port;
    } forged[] = {{"10.0.0.9", 8002}, {"10.0.0.2", 9999}};
    for (const Case& c : forged) {
        SentPacket from = beats[0];
        from.ip = c.ip;
        from.port = c.port;
        udp->ReplyLater(10, from, CsPeer::HeartBeatReplyBody(20));
    }
    clock.AdvanceTo(t0 + 30000);
    EXPECT_EQ(logic->FailedCount(), 1) << "answers from elsewhere are not heard";
    // The other listed server is heard like the chosen one.
    clock.AdvanceTo(t0 + 40001);
    beats = udp->FirstOf(kHeartBeat);
    ASSERT_EQ(beats.size(), 2u);
    SentPacket other = beats[1];
    other.ip = "10.0.0.1";
    other.port = 8001;
    udp->ReplyLater(10, other, CsPeer::HeartBeatReplyBody(20));
    clock.AdvanceTo(t0 + 41000);
    EXPECT_EQ(logic->FailedCount(), 0);
}

TEST_F(StatLogicTest, LogoutSendsTheKeyInFiveCopiesOnceAndOnlyWhileOnline) {
    struct Case {
        const char* name;
        bool login;
        DWORD keyLength;  // 0: the key StartLogin installed
        int expectedResult;
        std::size_t expectedCopies;
        int expectedFailed;  // a heartbeat answer arriving after the logout is dropped
    };
    // Offline, Logout returns 1 but sends nothing. A key over 32 bytes makes it return 0 and send
    // nothing, but the session still goes offline. The online row's failure count of 1 comes from
    // the heartbeat whose answer arrives after the logout and is dropped.
    const Case cases[] = {
        {"online", true, 0, 1, 5, 1},
        {"offline", false, 0, 1, 0, 0},
        {"key longer than 32 bytes", true, 40, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSession();
        if (c.login) {
            Login();
            heartbeatNextSec = 20;
            heartbeatDelayMs = 5000;
            clock.Advance(20001);  // a heartbeat is out, its answer due in five seconds
        }
        if (c.keyLength) {
            std::vector<BYTE> longKey(c.keyLength, 0x41);
            center->SetSessionKey(c.keyLength, longKey.data());
        }
        EXPECT_EQ(logic->Logout(7), c.expectedResult);
        EXPECT_FALSE(logic->IsOnline());
        clock.Advance(30000);
        EXPECT_EQ(logic->FailedCount(), c.expectedFailed);
        EXPECT_LE(udp->FirstOf(kHeartBeat).size(), 1u) << "heartbeats stop with the logout";

        auto sent = udp->Of(kLogout);
        ASSERT_EQ(sent.size(), c.expectedCopies);
        if (sent.empty()) continue;
        EXPECT_EQ(udp->FirstOf(kLogout).size(), 1u);
        const auto& body = sent[0].packet.body;
        // Body layout: wall seconds, the reason passed to Logout, the key length 32, then the key
        // padded with zeros. The seconds are checked 30 s after sending, hence the subtraction.
        ASSERT_EQ(body.size(), 4u + 4u + 4u + 32u);
        EXPECT_EQ(ReadU32(body, 0), DWORD(clock.WallSeconds() - 30));
        EXPECT_EQ(ReadU32(body, 4), 7u);
        EXPECT_EQ(ReadU32(body, 8), 32u);
        std::string key(body.begin() + 12, body.end());
        EXPECT_EQ(key, std::string("0123456789") + std::string(22, '\0'));
    }
}

// ---------------------------------------------------------------------------------------------
// The session's state

TEST_F(StatLogicTest, EveryStateChangeIsLoggedOnceAndProbingIsNoneOfThem) {
    const std::string on = "SetState:: state Offline -> Online", off = "SetState:: state Online -> Offline";
    using State = CLanyxStatLogic::State;
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> lines;
        State state;
    };
    // Probing never changes the state, and a second sign-in while online writes no second Online
    // line. Each row runs on a fresh session.
    const Case cases[] = {
        {"signed in", [&] { Login(); }, {on}, State::Online},
        {"signed in again while online: a new session, no change",
         [&] {
             Login();
             ASSERT_EQ(logic->StartLogin(u"key", 12345, 3, 77, 100), 1);
         },
         {on}, State::Online},
        {"no usable entry for the server",
         [&] {
             logic->SetServerList({Server(u"10.0.0.1", 100, 8001)});
             ASSERT_EQ(logic->StartLogin(u"key", 12345, 3, 77, 200), 0);
         },
         {}, State::Offline},
        {"logged out",
         [&] {
             Login();
             EXPECT_EQ(logic->Logout(1), 1);
         },
         {on, off}, State::Offline},
        {"logged out while offline", [&] { EXPECT_EQ(logic->Logout(1), 1); }, {}, State::Offline},
        {"logged out with a key that does not fit",
         [&] {
             Login();
             std::vector<BYTE> longKey(40, 0x41);
             center->SetSessionKey(40, longKey.data());
             EXPECT_EQ(logic->Logout(1), 0);
         },
         {on, off}, State::Offline},
        {"forced out, twice",
         [&] {
             Login();
             logic->GoOffline();
             logic->GoOffline();
         },
         {on, off}, State::Offline},
        {"lost, and the heartbeats still in flight change nothing",
         [&] {
             Login();
             AdvanceUntilOffline(200000);
             clock.Advance(60000);
         },
         {on, off}, State::Offline},
        {"signed in again after the session was lost",
         [&] {
             Login();
             AdvanceUntilOffline(200000);
             clock.Advance(1000);
             ASSERT_EQ(logic->StartLogin(u"key", 12345, 3, 77, 200), 1);
         },
         {on, off, on}, State::Online},
        {"probing before the login and beside the session",
         [&] {
             logic->SetServerList({Server(u"10.0.0.1", 100, 8001), Server(u"10.0.0.2", 200, 8002)});
             logic->DoPingServer();
             clock.Advance(10000);
             Login();
             logic->DoPingServer();
             clock.Advance(10000);
         },
         {on}, State::Online},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSession();
        // Written whatever the "log_client" level.
        ZRLog::SetClientLevelText(u"");
        c.run();
        EXPECT_EQ(logic->GetState(), c.state);
        EXPECT_EQ(logic->IsOnline(), c.state == State::Online);
        std::vector<std::string> lines;
        for (const LogLine& l : LogsOf("SetState")) {
            lines.push_back(l.message);
            EXPECT_EQ(l.level, 2);
            EXPECT_EQ(l.file, ".\\LanyxStatLogic");
            EXPECT_EQ(l.function, "CLanyxStatLogic::SetState");
        }
        EXPECT_EQ(lines, c.lines);
        ZRLog::SetClientLevelText(u"3");
    }
}

TEST_F(StatLogicTest, TheStateChangesBeforeWhatFollowsItAndTheLineIsWrittenFirst) {
    // Each change's line comes before the calls to the host that follow it.
    ZRLog::SetObserver([this](const tagLogObj&, const std::string& category, const std::string& message) {
        if (category == "SetState") host.calls.push_back(message);
    });
    logic->SetServerList({Server(u"10.0.0.1", 100, 8001)});
    ASSERT_EQ(logic->StartLogin(u"key", 12345, 3, 77, 100), 1);
    logic->GoOffline();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"ShowMainWindow", "SetState:: state Offline -> Online",
                                                     "es_getOnClientLogin(ui4:1)", "Tray SignedIn",
                                                     "ApiLogin 12345 12345", "LoadAgentSettings 12345 3",
                                                     "SetState:: state Online -> Offline", "Tray SignedOut",
                                                     "ApiEnableVBZ 0"}));

    host.calls.clear();
    std::uint64_t t0 = clock.NowMs();
    ASSERT_EQ(logic->StartLogin(u"key", 12345, 3, 77, 100), 1);
    host.calls.clear();
    clock.AdvanceTo(t0 + 110000);  // the fifth heartbeat time-out loses the session
    ASSERT_FALSE(logic->IsOnline());
    // The five calls are the state line, the tray, the page, the login window and the API.
    ASSERT_EQ(host.calls.size(), 5u);
    EXPECT_EQ(host.calls[0], "SetState:: state Online -> Offline");
    EXPECT_EQ(host.calls[1], "Tray SignedOut");
    EXPECT_EQ(host.calls[2], "es_logoutByDisconnect(ui4:0)");
}

// ---------------------------------------------------------------------------------------------
// Chat messages

TEST_F(StatLogicTest, ChatMessageIdsRunFromOneTo30000AndWrapToOne) {
    Login();  // chat messages go to the session's server
    std::vector<DWORD> seen;
    udp->onSend = [&](const SentPacket& s) {
        if (s.packet.header.wCmd != kSendMsg) return;
        // Body layout as checked below: the 32-bit field passed as 3, the 32-bit field passed as
        // 4242, a 16-bit message id at offset 8, a 32-bit length at 10 and the UTF-8 text from 14.
        seen.push_back(ReadU16(s.packet.body, 8));
        udp->ReplyLater(1, s, CsPeer::SendMsgReplyBody(0));
    };
    ASSERT_EQ(logic->SendChatMsg(3, 4242, u"你好 abc"), 1);
    ASSERT_EQ(udp->packets.size(), 1u);
    EXPECT_EQ(udp->packets[0].ip, "10.0.0.2");
    const auto& body = udp->packets.back().packet.body;
    EXPECT_EQ(ReadU32(body, 0), 3u);
    EXPECT_EQ(ReadU32(body, 4), 4242u);
    std::string text = "你好 abc";
    EXPECT_EQ(ReadU32(body, 10), DWORD(text.size()));
    EXPECT_EQ(std::string(body.begin() + 14, body.end()), text);
    udp->packets.clear();

    // Together with the first message this makes 30001 ids, so the last one, index 30000, has
    // wrapped back to 1. Each message is answered 1 ms later.
    for (int i = 1; i < 30001; ++i) {
        ASSERT_EQ(logic->SendChatMsg(3, 1, u"x"), 1);
        clock.Advance(1);  // answered, so the dispatcher keeps few requests pending
    }
    EXPECT_LE(center->PendingCount(), 1u);
    ASSERT_EQ(seen.size(), 30001u);
    EXPECT_EQ(seen[0], 1u);
    EXPECT_EQ(seen[1], 2u);
    EXPECT_EQ(seen[29999], 30000u);
    EXPECT_EQ(seen[30000], 1u);
}

TEST_F(StatLogicTest, AChatMessageTheDispatcherRefusesReturnsZero) {
    // A dispatcher with no sender refuses the message, and a null dispatcher is refused in the
    // same way; both return 0.
    auto detached = MakeComObject<CCsCenter>();  // no sender attached
    logic->SetCsCenter(detached.Get());
    EXPECT_EQ(logic->SendChatMsg(1, 2, u"hello"), 0);
    logic->SetCsCenter(nullptr);
    EXPECT_EQ(logic->SendChatMsg(1, 2, u"hello"), 0);
}

// ---------------------------------------------------------------------------------------------
// The server-list download's end, and destruction

TEST_F(StatLogicTest, TheListDownloadsEndLoadsTheFileAndProbesItOrProbesNothingAfterAFailure) {
    std::string path = ServerList::FilePath();
    ASSERT_FALSE(path.empty());
    {
        std::ofstream f(path);
        // Of the three listed entries, only the first and third are kept: the middle one has port
        // 0 and an <item> tag.
        f << "<root><n>3</n><server>"
             "<s><ip>10.0.0.1</ip><port>8001</port><id>100</id></s>"
             "<item><ip>10.0.0.2</ip><port>0</port><id>150</id></item>"
             "<s><ip>10.0.0.3</ip><port>8003</port><id>300</id></s>"
             "</server></root>";
    }
    // The downloaded body passed here is not used; the list is read from the file at
    // ServerList::FilePath, and probing starts 1 ms later.
    logic->OnFinished(CHttpDownload::kOk, "ignored");
    ASSERT_EQ(logic->Servers().size(), 2u);
    EXPECT_TRUE(logic->ListLoaded());
    clock.Advance(1);
    std::set<std::string> probed;
    for (const SentPacket& s : udp->Of(kEcho)) probed.insert(s.ip + ":" + std::to_string(s.port));
    EXPECT_EQ(probed, (std::set<std::string>{"10.0.0.1:8001", "10.0.0.3:8003"}));

    clock.Advance(10000);
    udp->packets.clear();
    // A failed download empties the list, so no probes follow and StartLogin finds no entry.
    logic->OnFailed(CHttpDownload::kFailed);
    EXPECT_TRUE(logic->Servers().empty());
    EXPECT_FALSE(logic->ListLoaded());
    clock.Advance(10000);
    EXPECT_TRUE(udp->Of(kEcho).empty());
    EXPECT_EQ(logic->StartLogin(u"k", 1, 2, 3, 100), 0);
}

TEST_F(StatLogicTest, AnUnreadableListFileGivesAnEmptyListAndNoProbes) {
    // The XML is cut off mid-element, so loading gives an empty list and no datagram is sent.
    std::ofstream(ServerList::FilePath()) << "<root><n>2</n><server><s><ip>10.0";
    logic->OnFinished(CHttpDownload::kFailed, "");
    EXPECT_TRUE(logic->Servers().empty());
    clock.Advance(10000);
    EXPECT_TRUE(udp->packets.empty());
}

TEST_F(StatLogicTest, DestroyingTheSessionCancelsItsTimersAndLateAnswersFindNobody) {
    std::size_t timersBefore = ZRTimer::Count();
    echoPlans[8001] = {100, All(300)};
    echoPlans[8002] = {200, All(300)};
    heartbeatNextSec = 30;
    Login();
    // At 20010 the first heartbeat is out and its answer is due at 20050.
    clock.Advance(20010);  // a heartbeat and its answer in flight
    logic->DoPingServer();
    // After 700 ms, only the probes at 1 and 501 ms have left, which is why echoCount[8001] is 2
    // below.
    clock.Advance(700);    // probing half way, answers in flight
    logic.reset();
    clock.Advance(60000);
    // Only the sender's own tick is left.
    EXPECT_EQ(ZRTimer::Count(), timersBefore + 1);
    EXPECT_EQ(echoCount[8001], 2u);
}

}  // namespace
