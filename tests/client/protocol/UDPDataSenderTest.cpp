/*
 * Exercises the UDP data sender against a fake socket and a test clock. Each test sends records
 * built by DSInfo or Record, advances the clock tick by tick, and compares two things with the
 * expected schedule: what the fake socket transmitted, and what the listeners logged. The fixture
 * attaches the sender to the socket and gives it a default destination. Listeners are advised
 * through connection points and unadvised again in the fixture's destructor. All times are
 * reported as milliseconds since the fixture's start, and handles are compared as numbers because
 * they come from a counter shared across senders.
 */
#include "client/protocol/UDPDataSender.h"

#include "tests/support/ProtocolTestSupport.h"
#include "com/ConnectionPoint.h"
#include "common/ZRLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Writes "resend h@ms", "timeout h@ms" and "recv ..." lines into a shared log, and runs an
// optional action inside each notification.
class Listener final : public ComObject<IDataSenderEvent> {
public:
    // The log is held by reference, so a listener must not outlive the vector it writes to; start
    // is the clock origin that Note subtracts.
    Listener(std::vector<std::string>& log, std::string name, std::uint64_t start)
        : m_log(log), m_name(std::move(name)), m_start(start) {}

    HRESULT OnReserved(DWORD, DWORD, DWORD, DWORD) override { return 1; }
    // The payload is copied as exactly length bytes, so it needs no terminator. The handled flag
    // is written only when setHandled is true; otherwise it stays as the sender passed it.
    HRESULT OnRecvData(DWORD length, const BYTE* bytes, BYTE* handled, IZRUDP*, LPCSTR ip, WORD port) override {
        m_log.push_back(m_name + "recv " + std::to_string(length) + " " + std::string(bytes, bytes + length) + " from " +
                        ip + ":" + std::to_string(port));
        if (setHandled) *handled = 1;
        return S_OK;
    }
    // The line is logged before the action runs, so anything the action or a later listener writes
    // comes after it.
    HRESULT OnTimeout(DWORD handle) override {
        Note("timeout", handle);
        if (onTimeout) onTimeout(handle);
        return S_OK;
    }
    // Same order as the time-out: log first, then the installed action.
    HRESULT OnResend(DWORD handle) override {
        Note("resend", handle);
        if (onResend) onResend(handle);
        return S_OK;
    }

    // Actions a test installs to react from inside a notification, for example cancelling or
    // sending another packet while the sender is in its tick.
    std::function<void(DWORD)> onTimeout, onResend;
    bool setHandled = false;

private:
    // Stamps milliseconds since the fixture's start behind the listener's name prefix: a resend of
    // handle 7 three seconds in logs "resend 7@3000".
    void Note(const char* what, DWORD handle) {
        m_log.push_back(m_name + what + " " + std::to_string(handle) + "@" +
                        std::to_string(Clock::Get().NowMs() - m_start));
    }
    std::vector<std::string>& m_log;
    std::string m_name;
    std::uint64_t m_start;
};

// A bare transmission record with only the three numbers the sender schedules by; it has no
// destination, so packets built from it go to the default one.
ComPtr<IZRData> Record(WORD sendCount, WORD outTimes, WORD interval) {
    auto info = Util::Data::NewData();
    info->SetWord(DSInfo::kSendCount, sendCount);
    info->SetWord(DSInfo::kOutTimes, outTimes);
    info->SetWord(DSInfo::kSendInterval, interval);
    return info;
}

// Converts through IUDPDataSender so the advise calls get one unambiguous IUnknown pointer for the
// sender.
IUnknown* AsUnknown(CUDPDataSender* s) { return static_cast<IUDPDataSender*>(s); }

class UDPDataSenderTest : public ::testing::Test {
protected:
    UDPDataSenderTest() {
        EXPECT_EQ(sender->SetUDP(udp.Get(), TRUE), S_OK);
        sender->SetDefaultDest("127.0.0.1", 8000);
    }
    // Unadvises every listener still connected, so no connection outlives the test.
    ~UDPDataSenderTest() override {
        for (auto& [l, cookie] : connected) UnadviseFrom(AsUnknown(sender.Get()), IidOf<IDataSenderEvent>(), cookie);
    }

    // The name prefixes every log line, so tests with several listeners can tell them apart; the
    // cookie is kept for unadvising.
    ComPtr<Listener> Connect(const std::string& name = "") {
        auto l = MakeComObject<Listener>(log, name, start);
        DWORD cookie = 0;
        EXPECT_EQ(AdviseTo(AsUnknown(sender.Get()), IidOf<IDataSenderEvent>(), static_cast<IDataSenderEvent*>(l.Get()), &cookie),
                  S_OK);
        connected.push_back({l, cookie});
        return l;
    }
    // Unadvises and forgets the first entry for this listener; a listener not in the list is
    // ignored.
    void Disconnect(Listener* l) {
        for (auto it = connected.begin(); it != connected.end(); ++it) {
            if (it->first.Get() != l) continue;
            UnadviseFrom(AsUnknown(sender.Get()), IidOf<IDataSenderEvent>(), it->second);
            connected.erase(it);
            return;
        }
    }

    DWORD Send(const ComPtr<IZRData>& info, const std::string& payload = "pkt") { return Send(info.Get(), payload); }
    // Returns the handle the sender assigned; a bad result only fails the expectation, it does not
    // stop the test.
    DWORD Send(IZRData* info, const std::string& payload = "pkt") {
        DWORD handle = 0;
        EXPECT_EQ(sender->Send(info, reinterpret_cast<const BYTE*>(payload.data()), DWORD(payload.size()), &handle), S_OK);
        return handle;
    }

    // "send@ms" for every datagram the socket saw.
    std::vector<std::string> Wire() const {
        std::vector<std::string> out;
        for (const auto& s : udp->sent) out.push_back("send@" + std::to_string(s.atMs - start));
        return out;
    }

    // Due repetitions and time-outs fire while a test advances this clock, so notifications arrive
    // inside Advance calls.
    TestClock clock;
    // Declared after clock, so member order guarantees the clock exists when start is read.
    const std::uint64_t start = clock.NowMs();
    // Records every datagram with its address, port, bytes and send time.
    ComPtr<FakeUdp> udp = MakeComObject<FakeUdp>();
    ComPtr<CUDPDataSender> sender = MakeComObject<CUDPDataSender>();
    std::vector<std::string> log;
    // Each listener with its cookie, for Disconnect and the destructor.
    std::vector<std::pair<ComPtr<Listener>, DWORD>> connected;
};

// Checks the record DSInfo::Build makes for each command when no caller data is given: count,
// tries and interval per command, encryption mode 0, and exactly four fields. The last rows, among
// them command 0x0000, expect the same 1, 3, 5 record.
TEST_F(UDPDataSenderTest, TransmissionRecordFollowsTheCommandTable) {
    struct Case {
        WORD cmd;
        WORD count, outTimes, interval;
    } cases[] = {
        {0x102, 1, 1, 5}, {0x104, 1, 1, 5}, {0x106, 1, 1, 5}, {0x10A, 1, 1, 5}, {0x10C, 1, 1, 5},
        {0x202, 1, 1, 5}, {0x204, 1, 5, 5}, {0x206, 1, 3, 3}, {0x208, 5, 1, 5}, {0x108, 1, 3, 5},
        {0x101, 1, 3, 5}, {0x203, 1, 3, 5}, {0x0000, 1, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto info = DSInfo::Build(c.cmd, nullptr);
        ASSERT_TRUE(info);
        EXPECT_EQ(GetWord(info.Get(), DSInfo::kSendCount), c.count);
        EXPECT_EQ(GetWord(info.Get(), DSInfo::kOutTimes), c.outTimes);
        EXPECT_EQ(GetWord(info.Get(), DSInfo::kSendInterval), c.interval);
        EXPECT_EQ(GetWord(info.Get(), DSInfo::kBodyEncryptMode), 0);
        EXPECT_EQ(info->GetCount(), 4u) << "no destination of its own";
    }
}

// A caller's destination and count go into the record while the tries keep the table's value:
// 0x206 with count 3 gets count 3 and still 3 tries.
TEST_F(UDPDataSenderTest, TransmissionRecordTakesTheCallersDestinationAndCount) {
    auto withDest = Util::Data::NewData();
    withDest->SetString(u"CsSenderDestIP", u"10.0.0.9");
    withDest->SetWord(u"CsSenderDestPort", 9001);
    withDest->SetWord(u"CsSenderCount", 3);
    auto info = DSInfo::Build(0x206, withDest.Get());
    std::u16string ip;
    ASSERT_TRUE(Util::Data::GetText(info.Get(), DSInfo::kDestIp, &ip));
    EXPECT_EQ(ip, u"10.0.0.9");
    EXPECT_EQ(GetWord(info.Get(), DSInfo::kDestPort), 9001);
    EXPECT_EQ(GetWord(info.Get(), DSInfo::kSendCount), 3);
    EXPECT_EQ(GetWord(info.Get(), DSInfo::kOutTimes), 3);

    // A missing port reads as 0; an empty address and a zero count change nothing.
    auto noPort = Util::Data::NewData();
    noPort->SetString(u"CsSenderDestIP", u"10.0.0.9");
    EXPECT_EQ(GetWord(DSInfo::Build(0x206, noPort.Get()).Get(), DSInfo::kDestPort), 0);
    auto emptyIp = Util::Data::NewData();
    emptyIp->SetString(u"CsSenderDestIP", u"");
    emptyIp->SetWord(u"CsSenderCount", 0);
    auto plain = DSInfo::Build(0x208, emptyIp.Get());
    EXPECT_EQ(plain->GetCount(), 4u);
    EXPECT_EQ(GetWord(plain.Get(), DSInfo::kSendCount), 5);
}

// Tries are spaced one interval apart and the time-out comes one interval after the last try.
// Count 1, tries 3, interval 3 gives sends at 0, 3000 and 6000 and a time-out at 9000. The count
// is the number of copies per try, so a count of 2 doubles every send.
TEST_F(UDPDataSenderTest, SchedulesRunToTheTick) {
    auto heartbeatTwice = Util::Data::NewData();
    heartbeatTwice->SetWord(u"CsSenderCount", 2);
    struct Case {
        const char* name;
        ComPtr<IZRData> info;
        std::vector<std::string> wire;
        std::vector<std::string> events;
    } cases[] = {
        {"heartbeat: tried at 0, 3 and 6 s, timed out at 9", DSInfo::Build(0x206, nullptr),
         {"send@0", "send@3000", "send@6000"},
         {"resend 0@3000", "resend 0@6000", "timeout 0@9000"}},
        {"logout: five copies once, timed out after 5 s", DSInfo::Build(0x208, nullptr),
         {"send@0", "send@0", "send@0", "send@0", "send@0"},
         {"timeout 0@5000"}},
        {"echo: once, timed out after 5 s", DSInfo::Build(0x202, nullptr), {"send@0"}, {"timeout 0@5000"}},
        {"chat message: five tries 5 s apart", DSInfo::Build(0x204, nullptr),
         {"send@0", "send@5000", "send@10000", "send@15000", "send@20000"},
         {"resend 0@5000", "resend 0@10000", "resend 0@15000", "resend 0@20000", "timeout 0@25000"}},
        {"a caller's count of two", DSInfo::Build(0x206, heartbeatTwice.Get()),
         {"send@0", "send@0", "send@3000", "send@3000", "send@6000", "send@6000"},
         {"resend 0@3000", "resend 0@6000", "timeout 0@9000"}},
        {"SendCount 0 never transmits but still times out", Record(0, 3, 5), {},
         {"resend 0@5000", "resend 0@10000", "timeout 0@15000"}},
        {"OutTimes 0 behaves as 1", Record(1, 0, 2), {"send@0"}, {"timeout 0@2000"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh listener per row, disconnected at its end, so earlier rows' listeners hear
        // nothing of this one.
        auto l = Connect();
        udp->sent.clear();
        log.clear();
        const std::uint64_t t0 = clock.NowMs();
        DWORD h = Send(c.info.Get());
        // Every tick, second by second, for longer than the longest schedule.
        for (int s = 0; s < 40; ++s) clock.Advance(1000);
        std::vector<std::string> wire, events;
        // Wire times count from t0, this row's start, not from the fixture's start.
        for (const auto& sent : udp->sent) wire.push_back("send@" + std::to_string(sent.atMs - t0));
        for (std::string e : log) {
            // Rewrite "verb <handle>@<ms since fixture start>" relative to this row.
            auto sp = e.find(' '), at = e.find('@');
            // Every event must carry this row's handle; it is then written as 0 so the rows need
            // not know it.
            ASSERT_EQ(e.substr(sp + 1, at - sp - 1), std::to_string(h));
            // Log times count from the fixture's start, so adding start and subtracting t0
            // re-bases them: fixture time 12000 in a row that began at 3000 becomes "@9000".
            events.push_back(e.substr(0, sp) + " 0@" + std::to_string(std::stoull(e.substr(at + 1)) + start - t0));
        }
        EXPECT_EQ(wire, c.wire);
        EXPECT_EQ(events, c.events);
        // Every packet ends at its time-out, so none may remain pending after 40 seconds.
        EXPECT_EQ(sender->PendingCount(), 0u);
        Disconnect(l.Get());
        // Start the next row on a tick boundary, as this one did.
        clock.Advance(0);
    }
}

// Four sends: one with its own destination, one to the default, then two while the default lacks a
// port or an address. Only the first two reach the socket.
TEST_F(UDPDataSenderTest, PacketsGoToTheirOwnOrTheDefaultDestinationOrNowhere) {
    auto own = Record(1, 1, 1);
    own->SetString(DSInfo::kDestIp, u"10.9.8.7");
    own->SetWord(DSInfo::kDestPort, 7000);
    Send(own.Get());
    Send(Record(1, 1, 1));
    sender->SetDefaultDest("127.0.0.2", 0);  // an address without a port is no destination
    Send(Record(1, 1, 1));
    // A null address is no destination either.
    sender->SetDefaultDest(nullptr, 8000);
    Send(Record(1, 1, 1));
    ASSERT_EQ(udp->sent.size(), 2u);
    EXPECT_EQ(udp->sent[0].address, "10.9.8.7");
    EXPECT_EQ(udp->sent[0].port, 7000);
    EXPECT_EQ(udp->sent[1].address, "127.0.0.1");
    EXPECT_EQ(udp->sent[1].port, 8000);
    EXPECT_EQ(udp->sent[1].bytes, Text("pkt"));

    // The undeliverable ones still time out, so their owner hears of them.
    auto l = Connect();
    clock.Advance(1000);
    // Each record has 1 try and interval 1, so all four time out together at 1000.
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(sender->PendingCount(), 0u);
}

// Each bad call returns E_INVALIDARG and queues nothing. Lengths pass only in 1..32767: 40000 read
// as a signed 16-bit value is negative, and 65536 truncates to 0.
TEST_F(UDPDataSenderTest, SendRefusesBadArgumentsAndQueuesNothing) {
    auto info = Record(1, 1, 5);
    // A record without count, tries and interval, which Send refuses.
    auto bare = Util::Data::NewData();
    std::vector<BYTE> big(65536, 1);
    struct Case {
        const char* name;
        IZRData* info;
        const BYTE* bytes;
        DWORD length;
        HRESULT hr;
    } cases[] = {
        {"no record", nullptr, big.data(), 10, E_INVALIDARG},
        {"no bytes", info.Get(), nullptr, 10, E_INVALIDARG},
        {"length 0", info.Get(), big.data(), 0, E_INVALIDARG},
        {"40000 bytes read as a negative 16-bit length", info.Get(), big.data(), 40000, E_INVALIDARG},
        {"65536 bytes read as 0", info.Get(), big.data(), 65536, E_INVALIDARG},
        {"record without its numbers", bare.Get(), big.data(), 10, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xAAAA only fills the out-parameter; it is not checked afterwards.
        DWORD handle = 0xAAAA;
        EXPECT_EQ(sender->Send(c.info, c.bytes, c.length, &handle), c.hr);
    }
    EXPECT_EQ(sender->PendingCount(), 0u);
    EXPECT_TRUE(udp->sent.empty());

    DWORD handle = 0;
    // 32767, the largest positive 16-bit length, passes and goes out whole.
    EXPECT_EQ(sender->Send(info.Get(), big.data(), 32767, &handle), S_OK);
    ASSERT_EQ(udp->sent.size(), 1u);
    EXPECT_EQ(udp->sent[0].bytes.size(), 32767u);

    // A sender without a socket refuses Send with E_FAIL, and SetUDP refuses a null socket.
    auto unattached = MakeComObject<CUDPDataSender>();
    EXPECT_EQ(unattached->Send(info.Get(), big.data(), 10, &handle), E_FAIL);
    EXPECT_EQ(unattached->PendingCount(), 0u);
    EXPECT_EQ(unattached->SetUDP(nullptr, TRUE), E_INVALIDARG);
}

// Handles come from one counter shared across sender objects, so a, b and c are consecutive even
// though b comes from another sender.
TEST_F(UDPDataSenderTest, HandlesCountUpAcrossSenders) {
    auto other = MakeComObject<CUDPDataSender>();
    // FALSE attaches the socket without registering this sender as its sink.
    other->SetUDP(udp.Get(), FALSE);
    DWORD a = Send(Record(1, 1, 5));
    DWORD b = 0;
    ASSERT_EQ(other->Send(Record(1, 1, 5).Get(), reinterpret_cast<const BYTE*>("x"), 1, &b), S_OK);
    DWORD c = Send(Record(1, 1, 5));
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
}

// Cancelling a handle that was never issued still returns S_OK.
TEST_F(UDPDataSenderTest, CancelStopsAPacketEvenFromInsideATick) {
    EXPECT_EQ(sender->Cancel(0xDEAD), S_OK);

    // Two packets due at the same tick: the first one's listener cancels the second before
    // its turn, so the second is neither repeated nor reported.
    auto l = Connect();
    // a and b send one copy with 2 tries at interval 2, c one try at interval 2. All three fall
    // due at 2000 and are handled in send order.
    DWORD a = Send(Record(1, 2, 2), "a");
    DWORD b = Send(Record(1, 2, 2), "b");
    DWORD c = Send(Record(1, 1, 2), "c");
    l->onResend = [&](DWORD h) {
        if (h == a) sender->Cancel(b);
    };
    l->onTimeout = [&](DWORD h) {
        if (h == c) sender->Cancel(a);  // a had its turn in this tick; this stops its time-out
    };
    // One advance to 2000: a is resent, b is cancelled before its turn, and c times out and
    // cancels a, whose time-out would have come at 4000.
    clock.Advance(2000);
    EXPECT_EQ(log, (std::vector<std::string>{"resend " + std::to_string(a) + "@2000",
                                             "timeout " + std::to_string(c) + "@2000"}));
    // a was resent before c's listener cancelled it; b never went out again.
    EXPECT_EQ(Wire(), (std::vector<std::string>{"send@0", "send@0", "send@0", "send@2000"}));
    EXPECT_EQ(udp->sent.back().bytes, Text("a"));
    EXPECT_EQ(sender->PendingCount(), 0u);
    // Nothing more arrives later, since a's and b's time-outs were cancelled.
    clock.Advance(10000);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(UDPDataSenderTest, APacketSentFromATickGetsItsWholeFirstInterval) {
    // A listener that sends again on a time-out (a new heartbeat, say) must not see its new
    // packet counted in the same tick, or its first repetition would come a second early.
    auto l = Connect();
    // first has one try at interval 3, so it times out at 3000. second is sent from that
    // notification and gets a whole 3000 ms before its resend at 6000, then times out at 9000.
    DWORD first = Send(Record(1, 1, 3), "first");
    DWORD second = 0;
    l->onTimeout = [&](DWORD h) {
        if (h == first) second = Send(Record(1, 2, 3), "second");
    };
    clock.Advance(12000);
    EXPECT_EQ(log, (std::vector<std::string>{"timeout " + std::to_string(first) + "@3000",
                                             "resend " + std::to_string(second) + "@6000",
                                             "timeout " + std::to_string(second) + "@9000"}));
    // first at 0, second at 3000 and its resend at 6000.
    EXPECT_EQ(Wire(), (std::vector<std::string>{"send@0", "send@3000", "send@6000"}));
}

// A listener advised during a notification is told in the same round; one unadvised before its
// turn is skipped.
TEST_F(UDPDataSenderTest, ListenersConnectedDuringANotificationAreToldToo) {
    auto first = Connect("A:");
    auto doomed = Connect("C:");
    ComPtr<Listener> late;
    first->onTimeout = [&](DWORD) {
        // Connects only once, so a later notification would not add another listener.
        if (!late) late = Connect("B:");
        Disconnect(doomed.Get());  // disconnected before its turn: not told
    };
    DWORD h = Send(Record(1, 1, 1));
    clock.Advance(1000);
    EXPECT_EQ(log, (std::vector<std::string>{"A:timeout " + std::to_string(h) + "@1000",
                                             "B:timeout " + std::to_string(h) + "@1000"}));
}

// A received datagram goes to every listener in connection order with its length, bytes and
// source. Deliver returns 1 when any listener set the handled flag.
TEST_F(UDPDataSenderTest, DatagramsReachEveryListenerWithTheirSource) {
    // Log level 3 is needed for the receive line checked below.
    ZRLog::SetClientLevelText(u"3");
    std::vector<std::string> lines;
    // Captures the message text of every log line the client writes.
    ZRLog::SetObserver([&](const tagLogObj&, const std::string&, const std::string& m) { lines.push_back(m); });
    auto a = Connect("A:");
    auto b = Connect("B:");
    b->setHandled = true;

    int result = -1;
    // result is 0 when listeners were called; below it is 1 when nothing was handed over.
    EXPECT_EQ(udp->Deliver(Text("hello"), "10.1.2.3", 8000, &result), 1) << "the handled flag set by B";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"A:recv 5 hello from 10.1.2.3:8000", "B:recv 5 hello from 10.1.2.3:8000"}));
    b->setHandled = false;
    EXPECT_EQ(udp->Deliver(Text("x"), "10.1.2.3", 8000), 0) << "nobody handled it";

    // Nothing to hand over: listeners are not called and the flag is left alone.
    log.clear();
    // No bytes, then no source address: both return 0xEE and set result to 1 without calling a
    // listener.
    EXPECT_EQ(udp->Deliver({}, "10.1.2.3", 8000, &result), 0xEE);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(udp->Deliver(Text("x"), nullptr, 8000, &result), 0xEE);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(log.empty());

    // Four lines for the four deliveries above, the first naming the source.
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "OnUDPRecv Log:: from 10.1.2.3:8000");
    lines.clear();
    ZRLog::SetClientLevelText(u"2");
    // At level 2 the same delivery writes no receive line.
    udp->Deliver(Text("x"));
    EXPECT_TRUE(lines.empty()) << "the line needs log level 3";
    // Removes the observer before lines goes out of scope.
    ZRLog::SetObserver(nullptr);
}

// Record(1, 2, 1) sends first on the old socket at 0, resends at 1000 on the new one, and times
// out at 2000.
TEST_F(UDPDataSenderTest, ReplacingTheSocketMovesTheRepetitions) {
    auto l = Connect();
    auto otherUdp = MakeComObject<FakeUdp>();
    DWORD h = Send(Record(1, 2, 1));
    // Replacing the socket moves the repetitions over; the old one hears nothing more.
    sender->SetUDP(otherUdp.Get(), FALSE);
    clock.Advance(2000);
    EXPECT_EQ(udp->sent.size(), 1u);
    EXPECT_EQ(otherUdp->sent.size(), 1u);
    EXPECT_FALSE(otherUdp->HasSink()) << "attach flag clear: not registered";
    EXPECT_EQ(log, (std::vector<std::string>{"resend " + std::to_string(h) + "@1000",
                                             "timeout " + std::to_string(h) + "@2000"}));
}

// Destroying the sender drops its pending packet without a time-out, and the timer count shows its
// tick timer is gone.
TEST_F(UDPDataSenderTest, DestructionForgetsPendingPacketsSilentlyAndStopsTheTick) {
    // Timers created elsewhere are counted too, so the checks below are relative to this value.
    std::size_t before = ZRTimer::Count();
    // A separate sender, so it can be destroyed mid-test while the fixture's stays.
    auto own = MakeComObject<CUDPDataSender>();
    own->SetUDP(udp.Get(), TRUE);
    own->SetDefaultDest("127.0.0.1", 8000);
    auto l = MakeComObject<Listener>(log, "", start);
    DWORD cookie = 0;
    ASSERT_EQ(AdviseTo(AsUnknown(own.Get()), IidOf<IDataSenderEvent>(), static_cast<IDataSenderEvent*>(l.Get()), &cookie), S_OK);
    DWORD h = 0;
    ASSERT_EQ(own->Send(Record(1, 3, 1).Get(), reinterpret_cast<const BYTE*>("z"), 1, &h), S_OK);
    // A pending packet gives the sender one running timer.
    EXPECT_EQ(ZRTimer::Count(), before + 1);
    own = nullptr;
    EXPECT_EQ(ZRTimer::Count(), before);
    // Record(1, 3, 1) would resend at 1000 and 2000 and time out at 3000; 5000 ms covers all of
    // that, yet nothing is sent or reported.
    clock.Advance(5000);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(udp->sent.size(), 1u);
    // The socket still holds the sink; a datagram arriving now goes nowhere.
    EXPECT_EQ(udp->Deliver(Text("late")), 0xEE);
}

}  // namespace
