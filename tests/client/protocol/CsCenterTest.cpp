/*
 * Exercises the CCsCenter dispatcher wired to a CUDPDataSender over a FakeUdp socket, with a
 * TestClock and fixed random draws so that sequence numbers and times come out predictable. Each
 * test builds request bags, passes them to SendData, and feeds datagrams back through
 * FakeUdp::Deliver. It then checks what reaches a RecordingSendSink or RecordingPushSink and what
 * goes back out on the wire. The fixture attaches the sender and sets the account before every
 * test, and it restores the global log observer and client log level afterwards. Tests share no
 * state beyond those globals.
 */
#include "client/protocol/CsCenter.h"

#include "tests/support/ProtocolTestSupport.h"
#include "common/ZRLog.h"
#include "client/protocol/Tea.h"
#include "client/protocol/UDPDataSender.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Request bag for command 0x206 carrying only dwClientUTCTime; the default time gives four
// distinct body bytes, which the expected datagrams show as Be32(0x11223344).
ComPtr<IZRData> Heartbeat(DWORD time = 0x11223344) {
    auto bag = Util::Data::NewData();
    bag->SetWord(u"CsCmdNo:", 0x206);
    bag->SetDWord(u"dwClientUTCTime", time);
    return bag;
}

// Request bag for command 0x202 with a fixed dwPingTime of 99, which appears as Be32(99) in the
// expected datagrams.
ComPtr<IZRData> Echo() {
    auto bag = Util::Data::NewData();
    bag->SetWord(u"CsCmdNo:", 0x202);
    bag->SetDWord(u"dwPingTime", 99);
    return bag;
}

// Acknowledgement bag handed back by push sinks. A negative cmd leaves CsCmdNo: out entirely, so
// the dispatcher must fall back on the push's own command number.
ComPtr<IZRData> Ack(int cmd, DWORD time) {
    auto bag = Util::Data::NewData();
    if (cmd >= 0) bag->SetWord(u"CsCmdNo:", WORD(cmd));
    bag->SetDWord(u"dwClientUTCTime", time);
    return bag;
}

// Body of a 0x101 push: four big-endian 32-bit fields followed by the text bytes. The tests read
// the second field back as dwCaseId (22) and the text as strMsgContent; the fourth field equals
// the text length, 2.
const Bytes kNewMsgBody = Cat({Be32(11), Be32(22), Be32(33), Be32(2), Text("hi")});

// A missing key records a non-fatal failure and returns an empty string, so the caller's
// comparison also fails and shows both values.
std::u16string TextOf(IZRData* bag, LPCWSTR key) {
    std::u16string t;
    EXPECT_TRUE(Util::Data::GetText(bag, key, &t)) << "text key missing";
    return t;
}

class CsCenterTest : public ::testing::Test {
protected:
    // The sender gets its socket and default destination before it is attached. SetAccount(7, 3)
    // supplies the two trailing id arguments seen in every Datagram(..., 7, 3) expectation.
    CsCenterTest() {
        sender->SetUDP(udp.Get(), TRUE);
        sender->SetDefaultDest("127.0.0.1", 8000);
        EXPECT_EQ(center->SetDataSender(sender.Get()), S_OK);
        center->SetAccount(7, 3);
    }
    // The log observer and level are process-wide, so any test that changes them is undone here.
    // Level text "2" is the baseline at which the receive path writes nothing.
    ~CsCenterTest() override {
        ZRLog::SetObserver(nullptr);
        ZRLog::SetClientLevelText(u"2");
    }

    // Converts an absolute clock reading into milliseconds since the fixture was built.
    std::uint64_t Since(std::uint64_t ms) const { return ms - start; }

    TestClock clock;
    // Relies on member order: clock is declared, and so constructed, before start reads it.
    const std::uint64_t start = clock.NowMs();
    // The first command to send draws 1000 and the next distinct command draws 2000. After that
    // each command counts up from its own seed, for example 1000, 1001, 1002 for 0x206.
    FixedRandomScope random{{1000, 2000, 3000, 4000}};
    ComPtr<FakeUdp> udp = MakeComObject<FakeUdp>();
    ComPtr<CUDPDataSender> sender = MakeComObject<CUDPDataSender>();
    // Members are destroyed in reverse order, so center goes before sender and udp.
    ComPtr<CCsCenter> center = MakeComObject<CCsCenter>();
    ComPtr<RecordingSendSink> sink = MakeComObject<RecordingSendSink>();
};

// Numbering is per command: two 0x206 requests get 1000 and 1001, the 0x202 request draws its own
// 2000, and a later 0x206 continues at 1002.
TEST_F(CsCenterTest, SendDataNumbersFramesAndSendsTheRequest) {
    auto first = Heartbeat(), second = Heartbeat(5);
    ASSERT_EQ(center->SendData(first.Get(), sink.Get()), S_OK);
    ASSERT_EQ(center->SendData(second.Get(), sink.Get()), S_OK);
    ASSERT_EQ(center->SendData(Echo().Get(), nullptr), S_OK);
    center->SetAccount(0xA1B2C3D4, 0x12345);  // the worker id goes out as 16 bits
    ASSERT_EQ(center->SendData(Heartbeat(6).Get(), nullptr), S_OK);

    // Requests sent with a null sink still go out and stay pending, which is why four are counted.
    ASSERT_EQ(udp->sent.size(), 4u);
    EXPECT_EQ(udp->sent[0].bytes, Datagram(0x206, 1000, Be32(0x11223344), 7, 3));
    EXPECT_EQ(udp->sent[1].bytes, Datagram(0x206, 1001, Be32(5), 7, 3));
    EXPECT_EQ(udp->sent[2].bytes, Datagram(0x202, 2000, Be32(99), 7, 3)) << "a command of its own, freshly seeded";
    EXPECT_EQ(udp->sent[3].bytes, Datagram(0x206, 1002, Be32(6), 0xA1B2C3D4, 0x2345));
    EXPECT_EQ(udp->sent[0].address, "127.0.0.1");
    EXPECT_EQ(udp->sent[0].port, 8000);
    EXPECT_EQ(center->PendingCount(), 4u);
    // Two draws in total: one per distinct command, not one per request.
    EXPECT_EQ(random.Get().Seeds().size(), 2u);

    // Bookkeeping entries of the bag stay off the wire; its own destination is used.
    auto echo = Echo();
    // CsSenderDestIP/CsSenderDestPort replace the default destination for this request only. Like
    // dwDropCount, they leave the body untouched: it is still Be32(99), and the sequence continues
    // at 2001.
    echo->SetString(u"CsSenderDestIP", u"10.0.0.5");
    echo->SetWord(u"CsSenderDestPort", 9000);
    echo->SetDWord(u"dwDropCount", 4);
    ASSERT_EQ(center->SendData(echo.Get(), nullptr), S_OK);
    EXPECT_EQ(udp->sent.back().bytes, Datagram(0x202, 2001, Be32(99), 0xA1B2C3D4, 0x2345));
    EXPECT_EQ(udp->sent.back().address, "10.0.0.5");
    EXPECT_EQ(udp->sent.back().port, 9000);
}

// Every refusal must return before anything is numbered onto the wire or stored as pending.
TEST_F(CsCenterTest, SendDataRefusals) {
    auto noCmd = Util::Data::NewData();
    noCmd->SetDWord(u"dwClientUTCTime", 1);
    auto unknown = Heartbeat();
    unknown->SetWord(u"CsCmdNo:", 0x301);
    // CsCmdNo: is rewritten as a DWORD with the same value. The type must be a WORD, so this is
    // E_INVALIDARG, not a send.
    auto cmdAsDWord = Heartbeat();
    cmdAsDWord->Remove(u"CsCmdNo:");
    cmdAsDWord->SetDWord(u"CsCmdNo:", 0x206);
    auto noTime = Util::Data::NewData();
    noTime->SetWord(u"CsCmdNo:", 0x206);
    // 5200 characters of message text make a body larger than one packet, so encoding is refused
    // with E_FAIL.
    auto tooLong = Util::Data::NewData();
    tooLong->SetWord(u"CsCmdNo:", 0x204);
    tooLong->SetDWord(u"dwWorkerId", 1);
    tooLong->SetDWord(u"dwCaseId", 2);
    tooLong->SetWord(u"wMsgId", 3);
    tooLong->SetString(u"strMsgData", std::u16string(5200, u'x').c_str());

    struct Case {
        const char* name;
        IZRData* bag;
        HRESULT hr;
    } cases[] = {
        {"no bag", nullptr, E_INVALIDARG},
        {"no command", noCmd.Get(), E_INVALIDARG},
        {"command of the wrong width", cmdAsDWord.Get(), E_INVALIDARG},
        {"no codec for the command", unknown.Get(), E_NOINTERFACE},
        {"body cannot be encoded", noTime.Get(), E_FAIL},
        {"body too long for a packet", tooLong.Get(), E_FAIL},
    };
    // SCOPED_TRACE labels any failure with the case name, since every case shares the same
    // expectation line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(center->SendData(c.bag, sink.Get()), c.hr);
    }
    EXPECT_TRUE(udp->sent.empty());
    EXPECT_EQ(center->PendingCount(), 0u);

    // The failed heartbeat used up its number; the next one goes on from there.
    auto hb = Heartbeat();
    // The refused noTime bag is also command 0x206 and took 1000 before failing to encode, so the
    // first heartbeat actually sent carries 1001.
    ASSERT_EQ(center->SendData(hb.Get(), sink.Get()), S_OK);
    EXPECT_EQ(udp->sent.back().bytes, Datagram(0x206, 1001, Be32(0x11223344), 7, 3));
    // The same bag object is already pending, so the call answers S_FALSE and sends no second
    // datagram.
    EXPECT_EQ(center->SendData(hb.Get(), sink.Get()), S_FALSE) << "the same bag is still pending";
    EXPECT_EQ(udp->sent.size(), 1u);
    EXPECT_EQ(center->PendingCount(), 1u);

    // No sender, or a sender that refuses: nothing stored, the sink never hears anything.
    auto detached = MakeComObject<CCsCenter>();
    // A center without a sender refuses both ordinary requests and replies with E_FAIL.
    EXPECT_EQ(detached->SendData(Heartbeat().Get(), sink.Get()), E_FAIL);
    EXPECT_EQ(detached->SendReplyData(0x102, 1, Ack(0x102, 1).Get()), E_FAIL);
    // A sender that was never given a UDP socket refuses the send, so the center stores nothing.
    auto socketless = MakeComObject<CUDPDataSender>();
    auto other = MakeComObject<CCsCenter>();
    other->SetDataSender(socketless.Get());
    EXPECT_EQ(other->SendData(Heartbeat().Get(), sink.Get()), E_FAIL);
    EXPECT_EQ(other->PendingCount(), 0u);
    EXPECT_EQ(detached->PendingCount(), 0u);
    // After a minute every pending request has expired. The only event is hb's timeout, 9000 ms
    // after it was sent, which matches the schedule in UnansweredRequestsAreRepeatedThenTimeOut.
    clock.Advance(60000);
    EXPECT_EQ(sink->events, (std::vector<std::string>{"timeout@" + std::to_string(start + 9000)}))
        << "only the one heartbeat that went out times out";
}

TEST_F(CsCenterTest, ReplyReachesItsSinkOnceWithSourceAndNumbers) {
    auto hb = Heartbeat();
    ASSERT_EQ(center->SendData(hb.Get(), sink.Get()), S_OK);
    clock.Advance(1500);
    // Deliver returns 1 when the dispatcher reports the datagram handled. The 0x207 datagram with
    // sequence 1000 is matched to the pending heartbeat, and its source address and port are
    // copied into the reply bag.
    EXPECT_EQ(udp->Deliver(Datagram(0x207, 1000, Be32(45)), "10.1.2.3", 8001), 1);
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->lastRequest.Get(), hb.Get());
    IZRData* reply = sink->lastReply.Get();
    EXPECT_EQ(GetDWord(reply, u"dwNextHeartBeatSec"), 45u);
    EXPECT_EQ(GetWord(reply, u"CsCmdNo:"), 0x206) << "the request's number, not the reply's";
    EXPECT_EQ(GetDWord(reply, u"CsSenderSeq"), 1000u);
    EXPECT_EQ(TextOf(reply, u"IP.DataSender"), u"10.1.2.3");
    EXPECT_EQ(GetWord(reply, u"Port.DataSender"), 8001);
    EXPECT_EQ(center->PendingCount(), 0u);
    EXPECT_EQ(sender->PendingCount(), 0u) << "the sender stopped repeating it";

    // A second copy is a duplicate with nothing pending: it goes the push way and, with no
    // sink for the heartbeat, nowhere.
    EXPECT_EQ(udp->Deliver(Datagram(0x207, 1000, Be32(45))), 0);
    // Twenty seconds pass with no timeout and no resend, showing the answered request is fully
    // gone.
    clock.Advance(20000);
    EXPECT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(udp->sent.size(), 1u);
}

TEST_F(CsCenterTest, RepliesThatDoNotDecodeAreDroppedWithoutTelling) {
    auto hb = Heartbeat();
    ASSERT_EQ(center->SendData(hb.Get(), sink.Get()), S_OK);
    // Two bytes cannot hold the four-byte reply body. The pending entry is still removed, so
    // neither a reply nor a later timeout reaches the sink.
    EXPECT_EQ(udp->Deliver(Datagram(0x207, 1000, {0x01, 0x02})), 1) << "taken, then found unreadable";
    EXPECT_EQ(center->PendingCount(), 0u);
    clock.Advance(20000);
    EXPECT_TRUE(sink->events.empty());
    EXPECT_EQ(udp->sent.size(), 1u);
}

// Samples the resend count once a second. It stays 0 for two seconds, is 1 from 3 s and 2 from 6
// s, and reads -1 at 9 s once the request has timed out. That means two repeats plus the original:
// three datagrams.
TEST_F(CsCenterTest, UnansweredRequestsAreRepeatedThenTimeOut) {
    auto hb = Heartbeat();
    ASSERT_EQ(center->SendData(hb.Get(), sink.Get()), S_OK);
    std::vector<long> resends;
    for (int s = 1; s <= 9; ++s) {
        clock.Advance(1000);
        resends.push_back(center->ResendCountOf(0x206, 1000));
    }
    EXPECT_EQ(resends, (std::vector<long>{0, 0, 1, 1, 1, 2, 2, 2, -1}));
    EXPECT_EQ(sink->events, (std::vector<std::string>{"timeout@" + std::to_string(start + 9000)}));
    EXPECT_EQ(sink->lastRequest.Get(), hb.Get());
    EXPECT_EQ(udp->sent.size(), 3u);

    // The late reply finds nothing pending, takes the push way and is dropped there.
    EXPECT_EQ(udp->Deliver(Datagram(0x207, 1000, Be32(45))), 0);
    EXPECT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(udp->sent.size(), 3u);
}

TEST_F(CsCenterTest, PushesAreDecodedAcknowledgedAndMarkedWhenRepeated) {
    auto push = MakeComObject<RecordingPushSink>();
    // The acknowledgement carries its own command 0x102, and the center sends it under the push's
    // sequence number.
    push->makeAck = [] { return Ack(0x102, 0x55667788); };
    ASSERT_EQ(center->RegisterPushSink(0x101, push.Get()), S_OK);

    // Besides the decoded body fields, the push bag gains CsCmdNo:, CsSenderSeq and the sender's
    // address and port.
    EXPECT_EQ(udp->Deliver(Datagram(0x101, 77, kNewMsgBody), "10.1.2.3", 8002), 1);
    ASSERT_EQ(push->calls.size(), 1u);
    IZRData* bag = push->calls[0].push.Get();
    EXPECT_FALSE(push->calls[0].duplicate);
    EXPECT_EQ(GetDWord(bag, u"dwCaseId"), 22u);
    EXPECT_EQ(GetBufferBytes(bag, u"strMsgContent"), Text("hi"));
    EXPECT_EQ(GetWord(bag, u"CsCmdNo:"), 0x101);
    EXPECT_EQ(GetDWord(bag, u"CsSenderSeq"), 77u);
    EXPECT_EQ(TextOf(bag, u"IP.DataSender"), u"10.1.2.3");
    EXPECT_EQ(GetWord(bag, u"Port.DataSender"), 8002);
    ASSERT_EQ(udp->sent.size(), 1u);
    EXPECT_EQ(udp->sent[0].bytes, Datagram(0x102, 77, Be32(0x55667788), 7, 3)) << "acknowledged under the push's number";

    // Within 30 seconds the same push is flagged, and acknowledged again; later it is new.
    clock.Advance(10000);
    udp->Deliver(Datagram(0x101, 77, kNewMsgBody));
    clock.Advance(30000);
    udp->Deliver(Datagram(0x101, 77, kNewMsgBody));
    ASSERT_EQ(push->calls.size(), 3u);
    EXPECT_TRUE(push->calls[1].duplicate);
    EXPECT_FALSE(push->calls[2].duplicate);
    EXPECT_EQ(udp->sent.size(), 3u);
    // No acknowledgement draws from the random source, because each reuses the push's sequence
    // number.
    EXPECT_EQ(random.Get().Drawn(), 0u) << "acknowledgements take no numbers of their own";
}

TEST_F(CsCenterTest, WhatASinkReturnsDecidesTheAcknowledgement) {
    struct Case {
        const char* name;
        std::function<ComPtr<IZRData>()> ack;
        HRESULT result;
        Bytes wire;  // empty: nothing sent
    } cases[] = {
        {"own command", [] { return Ack(0x102, 1); }, S_OK, Datagram(0x102, 0, Be32(1), 7, 3)},
        {"no command: the push's", [] { return Ack(-1, 2); }, S_OK, Datagram(0x101, 0, Be32(2), 7, 3)},
        {"S_FALSE still counts as success", [] { return Ack(0x102, 3); }, S_FALSE, Datagram(0x102, 0, Be32(3), 7, 3)},
        {"failure sends nothing", [] { return Ack(0x102, 4); }, E_FAIL, {}},
        {"no acknowledgement", [] { return ComPtr<IZRData>(); }, S_OK, {}},
        {"acknowledgement without its field", [] {
             auto b = Util::Data::NewData();
             b->SetWord(u"CsCmdNo:", 0x102);
             return b;
         }, S_OK, {}},
        {"acknowledgement with an unknown command", [] { return Ack(0x777, 6); }, S_OK, {}},
    };
    // Each case uses a new sequence number, so no push is taken as a repeat of an earlier case's
    // push.
    DWORD seq = 500;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto push = MakeComObject<RecordingPushSink>();
        push->makeAck = c.ack;
        push->result = c.result;
        // Each case registers a fresh sink and unregisters it at the end, so exactly one sink sees
        // each push.
        center->RegisterPushSink(0x101, push.Get());
        udp->sent.clear();
        ++seq;
        EXPECT_EQ(udp->Deliver(Datagram(0x101, seq, kNewMsgBody)), 1);
        EXPECT_EQ(push->calls.size(), 1u);
        // The expected datagram is built with sequence 0, and bytes 4 to 7 are overwritten with
        // this case's Be32(seq). This relies on the sequence field sitting at offset 4 of the
        // header.
        Bytes wire = c.wire;
        if (!wire.empty()) {
            Bytes s = Be32(seq);
            std::copy(s.begin(), s.end(), wire.begin() + 4);
            ASSERT_EQ(udp->sent.size(), 1u);
            EXPECT_EQ(udp->sent[0].bytes, wire);
        } else {
            EXPECT_TRUE(udp->sent.empty());
        }
        center->UnregisterPushSink(0x101, push.Get());
    }
}

TEST_F(CsCenterTest, PushesWithoutASinkOrABodyGoNowhere) {
    auto push = MakeComObject<RecordingPushSink>();
    push->makeAck = [] { return Ack(0x104, 1); };
    center->RegisterPushSink(0x103, push.Get());
    // No sink for 0x101: neither decoded nor acknowledged, and not marked handled.
    EXPECT_EQ(udp->Deliver(Datagram(0x101, 1, kNewMsgBody)), 0);
    // A sink but a body that does not decode: handled, but the sink is not called.
    EXPECT_EQ(udp->Deliver(Datagram(0x103, 2, Be32(1))), 1);
    // A command no codec knows, with a sink registered for it.
    center->RegisterPushSink(0x301, push.Get());
    // The datagram counts as handled although no codec decodes it, and the registered sink is not
    // called.
    EXPECT_EQ(udp->Deliver(Datagram(0x301, 3, Be32(1))), 1);
    EXPECT_TRUE(push->calls.empty());
    EXPECT_TRUE(udp->sent.empty());
}

TEST_F(CsCenterTest, PushSinksAreCalledOnceEachInRegistrationOrder) {
    std::vector<std::string> order;
    auto a = MakeComObject<RecordingPushSink>(&order, "a");
    auto b = MakeComObject<RecordingPushSink>(&order, "b");
    auto c = MakeComObject<RecordingPushSink>(&order, "c");
    // A null sink is rejected both ways, while removing a sink that was never registered succeeds.
    EXPECT_EQ(center->RegisterPushSink(0x105, nullptr), E_INVALIDARG);
    EXPECT_EQ(center->UnregisterPushSink(0x105, nullptr), E_INVALIDARG);
    EXPECT_EQ(center->UnregisterPushSink(0x105, a.Get()), S_OK) << "not registered is fine";
    // a is registered twice but is called only once, keeping its first position ahead of b.
    center->RegisterPushSink(0x105, a.Get());
    center->RegisterPushSink(0x105, b.Get());
    center->RegisterPushSink(0x105, a.Get());
    center->RegisterPushSink(0x105, c.Get());
    a->makeAck = [] { return Ack(0x106, 1); };
    c->makeAck = [] { return Ack(0x106, 2); };
    // Body of a 0x105 push: two 32-bit fields and four 16-bit fields.
    Bytes body = Cat({Be32(1), Be32(2), Be16(3), Be16(4), Be16(5), Be16(6)});
    udp->Deliver(Datagram(0x105, 9, body));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    // Only a and c produce acknowledgements. Both go out in call order under the push's sequence
    // 9.
    ASSERT_EQ(udp->sent.size(), 2u);
    EXPECT_EQ(udp->sent[0].bytes, Datagram(0x106, 9, Be32(1), 7, 3));
    EXPECT_EQ(udp->sent[1].bytes, Datagram(0x106, 9, Be32(2), 7, 3));

    // A sink that unregisters a later one during the call: that one is not called.
    order.clear();
    // Removing b while a is being called takes effect within the same dispatch.
    a->during = [&] { center->UnregisterPushSink(0x105, b.Get()); };
    udp->Deliver(Datagram(0x105, 10, body));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
    // Unregistering everything leaves the command without sinks.
    a->during = nullptr;
    center->UnregisterPushSink(0x105, a.Get());
    center->UnregisterPushSink(0x105, c.Get());
    order.clear();
    // With no sinks left, the push is not handled and Deliver returns 0.
    EXPECT_EQ(udp->Deliver(Datagram(0x105, 11, body)), 0);
    EXPECT_TRUE(order.empty());
}

TEST_F(CsCenterTest, ReceivePathDropsAndLogsByTheRules) {
    std::vector<std::string> lines;
    std::vector<std::string> origins;
    // Only lines in the receive-path category are kept, with the level, file and function recorded
    // for each.
    ZRLog::SetObserver([&](const tagLogObj& o, const std::string& category, const std::string& m) {
        if (category != "UdpDataSender_OnRecvData Log") return;
        lines.push_back(m);
        origins.push_back(std::to_string(o.nLevel) + " " + o.szFile + " " + o.szFunction);
    });
    auto push = MakeComObject<RecordingPushSink>();
    center->RegisterPushSink(0x101, push.Get());
    Bytes good = Datagram(0x101, 5, kNewMsgBody);
    Bytes badMagic = good;
    // Overwrites the two leading magic bytes; the log prints them in the order shown in the
    // expected line.
    badMagic[0] = 0x12;
    badMagic[1] = 0x34;
    Bytes lengthMismatch = good;
    // One extra byte makes the datagram longer than its header claims, and it is dropped without a
    // log line.
    lengthMismatch.push_back(0);
    const std::string prefix = "UdpDataSender_OnRecvData Log:: ";

    struct Case {
        const char* name;
        Bytes datagram;
        bool offline;
        std::vector<std::string> lines;
        std::size_t pushes;
    } cases[] = {
        {"offline", good, true, {prefix + "收到数据包，但是已经离线!"}, 0},
        {"wrong magic, shown little-endian", badMagic, false, {prefix + "收到数据包，包头不对 3412"}, 0},
        {"one byte", {0x36}, false, {}, 0},
        {"19 bytes", Bytes(good.begin(), good.begin() + 19), false, {}, 0},
        {"length field disagrees", lengthMismatch, false, {}, 0},
        {"new packet", good, false, {prefix + "7(3) : 收到 Server 的 Cs 协议回复包，命令号: 0x101, 长度: 38"}, 1},
        {"the same again", good, false, {prefix + "CS 数据已经收到过了！cmd:257,seq:5"}, 1},
    };
    // Level 3 turns on the receive-path log lines expected in the cases.
    ZRLog::SetClientLevelText(u"3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        push->calls.clear();
        // The offline flag is set per case, so only the first case sees the dispatcher offline.
        center->SetOffline(c.offline);
        udp->Deliver(c.datagram);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(push->calls.size(), c.pushes);
    }
    center->SetOffline(FALSE);
    ASSERT_FALSE(origins.empty());
    // The first logged line reports level 3 from CCsCenter::UdpDataSender_OnRecvData.
    EXPECT_EQ(origins[0], "3 .\\CsCenter CCsCenter::UdpDataSender_OnRecvData");

    // The sender never passes an empty datagram on; called directly, the dispatcher logs it.
    lines.clear();
    BYTE handled = 0;
    // Calling OnRecvData directly with a null, empty buffer still returns S_OK, leaves handled at
    // 0 and logs the buffer values.
    EXPECT_EQ(center->OnRecvData(0, nullptr, &handled, udp.Get(), "10.1.2.3", 1), S_OK);
    EXPECT_EQ(lines, (std::vector<std::string>{prefix + "收到数据包，pBuf=0 dwBufLen=0"}));
    EXPECT_EQ(handled, 0);

    // Below level 3 nothing is written, while the packets are handled the same.
    ZRLog::SetClientLevelText(u"2");
    lines.clear();
    push->calls.clear();
    // A repeat within the window still reaches the sink, flagged as a duplicate, so two calls are
    // counted even though nothing is logged.
    udp->Deliver(Datagram(0x101, 6, kNewMsgBody));
    udp->Deliver(Datagram(0x101, 6, kNewMsgBody));
    udp->Deliver(badMagic);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(push->calls.size(), 2u);
}

TEST_F(CsCenterTest, OnlyAcceptedPeersAreHeardOnceAListIsSet) {
    auto push = MakeComObject<RecordingPushSink>();
    push->makeAck = [] { return Ack(0x104, 1); };
    center->RegisterPushSink(0x107, push.Get());
    const Bytes forcedLogout = Datagram(0x107, 1, Be32(2));
    const tagCsPeer listed[] = {{0x0A010203, 8000}, {0x0A010204, 9000}};  // 10.1.2.3:8000, 10.1.2.4:9000
    struct Case {
        const char* name;
        const char* ip;
        WORD port;
        bool heard;
    } cases[] = {
        {"a listed server", "10.1.2.3", 8000, true},
        {"the other listed server", "10.1.2.4", 9000, true},
        {"a listed address on another port", "10.1.2.3", 9000, false},
        {"anyone else on the network", "10.9.9.9", 8000, false},
        {"no address text", "not-an-address", 8000, false},
    };
    // A non-zero count with a null array is refused with E_POINTER, while count 0 with null is
    // accepted further down.
    EXPECT_EQ(center->SetAcceptedPeers(2, nullptr), E_POINTER);
    ASSERT_EQ(center->SetAcceptedPeers(2, listed), S_OK);
    DWORD seq = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        push->calls.clear();
        udp->sent.clear();
        // A datagram is heard only when both address and port match a listed peer. Text that does
        // not parse as an address matches nothing. Unheard pushes return 0, call no sink and send
        // no acknowledgement.
        EXPECT_EQ(udp->Deliver(Datagram(0x107, ++seq, Be32(2)), c.ip, c.port), c.heard ? 1 : 0);
        EXPECT_EQ(push->calls.size(), c.heard ? 1u : 0u);
        EXPECT_EQ(udp->sent.size(), c.heard ? 1u : 0u);
    }
    // An empty list (a failed list download) hears nobody.
    ASSERT_EQ(center->SetAcceptedPeers(0, nullptr), S_OK);
    push->calls.clear();
    udp->Deliver(forcedLogout, "10.1.2.3", 8000);
    EXPECT_TRUE(push->calls.empty());
}

TEST_F(CsCenterTest, OnlyKeysThatMatterAreRememberedAndAHandledPushStaysKnown) {
    auto push = MakeComObject<RecordingPushSink>();
    center->RegisterPushSink(0x101, push.Get());
    udp->Deliver(Datagram(0x101, 5, kNewMsgBody));
    ASSERT_EQ(center->RememberedKeys(), 1u);
    // A flood of numbers for commands nobody handles, and late replies, leave nothing behind.
    for (DWORD seq = 0; seq < 20000; ++seq) udp->Deliver(Datagram(0x103, seq, Be32(seq)));
    for (DWORD seq = 0; seq < 2000; ++seq) udp->Deliver(Datagram(0x207, seq, Be32(20)));
    EXPECT_EQ(center->RememberedKeys(), 1u);
    // The handled push is still recognised within its 30 seconds.
    clock.Advance(29000);
    udp->Deliver(Datagram(0x101, 5, kNewMsgBody));
    ASSERT_EQ(push->calls.size(), 2u);
    EXPECT_TRUE(push->calls[1].duplicate);
    // A reply to a pending request is remembered, so its repeated copy is dropped.
    ASSERT_EQ(center->SendData(Heartbeat().Get(), sink.Get()), S_OK);
    Bytes reply = Datagram(0x207, 1000, Be32(20));
    udp->Deliver(reply);
    udp->Deliver(reply);
    EXPECT_EQ(sink->events.size(), 1u);
    // Two keys are now kept: the handled push and the answered reply, whose second copy reached no
    // sink.
    EXPECT_EQ(center->RememberedKeys(), 2u);
}

TEST_F(CsCenterTest, SessionKeyIsCopiedOutOnlyIntoARoomyBuffer) {
    DWORD length = 32;
    BYTE out[40] = {};
    // Either pointer null gives E_POINTER. With no key set, the call succeeds and reports length
    // 0.
    EXPECT_EQ(center->GetSessionKey(nullptr, out), E_POINTER);
    EXPECT_EQ(center->GetSessionKey(&length, nullptr), E_POINTER);
    EXPECT_EQ(center->GetSessionKey(&length, out), S_OK);
    EXPECT_EQ(length, 0u) << "no key yet";

    Bytes key(32);
    // Distinct bytes 0xA0 to 0xBF, so any misplaced or missing byte shows in the comparison.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = BYTE(0xA0 + i);
    ASSERT_EQ(center->SetSessionKey(DWORD(key.size()), key.data()), S_OK);
    struct Case {
        DWORD capacity;
        HRESULT hr;
        DWORD length;
    } cases[] = {{16, S_FALSE, 16}, {31, S_FALSE, 31}, {32, S_OK, 32}, {40, S_OK, 32}};
    // A capacity below the 32-byte key gives S_FALSE with the length set to that capacity. A
    // capacity of 32 or more gives S_OK, copies the whole key and reports 32.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::fill(std::begin(out), std::end(out), 0);
        length = c.capacity;
        EXPECT_EQ(center->GetSessionKey(&length, out), c.hr);
        EXPECT_EQ(length, c.length);
        if (c.hr == S_OK) {
            EXPECT_EQ(Bytes(out, out + 32), key);
            EXPECT_EQ(out[32], 0) << "the stored trailing zero is not copied out";
        }
    }
    // A new key replaces the old one whatever its length.
    ASSERT_EQ(center->SetSessionKey(3, key.data()), S_OK);
    length = 40;
    EXPECT_EQ(center->GetSessionKey(&length, out), S_OK);
    EXPECT_EQ(length, 3u);
}

TEST_F(CsCenterTest, ChangingTheSenderTimesOutWhatIsPending) {
    auto other = MakeComObject<RecordingSendSink>();
    ASSERT_EQ(center->SendData(Heartbeat().Get(), sink.Get()), S_OK);
    ASSERT_EQ(center->SendData(Echo().Get(), other.Get()), S_OK);
    // Detaching the sender times out both pending requests, each at its own sink. They are
    // cancelled at the old sender, and the center stops listening there.
    ASSERT_EQ(center->SetDataSender(nullptr), S_OK);
    EXPECT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(other->events.size(), 1u);
    EXPECT_EQ(center->PendingCount(), 0u);
    EXPECT_EQ(sender->PendingCount(), 0u) << "cancelled at the old sender";
    EXPECT_EQ(udp->Deliver(Datagram(0x207, 1000, Be32(45))), 0) << "no longer listening";
    EXPECT_EQ(center->SendData(Heartbeat().Get(), sink.Get()), E_FAIL);

    // A sink that sends again from its time-out reaches the new sender, and stays pending.
    auto udp2 = MakeComObject<FakeUdp>();
    auto sender2 = MakeComObject<CUDPDataSender>();
    sender2->SetUDP(udp2.Get(), TRUE);
    sender2->SetDefaultDest("127.0.0.1", 8000);
    ASSERT_EQ(center->SetDataSender(sender.Get()), S_OK);
    auto hb = Heartbeat();
    ASSERT_EQ(center->SendData(hb.Get(), sink.Get()), S_OK);
    // The timeout fired by the switch to sender2 sends the request again. It reaches sender2, so
    // one request is pending afterwards, at sender2 only.
    sink->onTimeout = [&](IZRData* request) { EXPECT_EQ(center->SendData(request, sink.Get()), S_OK); };
    ASSERT_EQ(center->SetDataSender(sender2.Get()), S_OK);
    EXPECT_EQ(center->PendingCount(), 1u);
    EXPECT_EQ(sender->PendingCount(), 0u);
    EXPECT_EQ(sender2->PendingCount(), 1u);
    ASSERT_EQ(udp2->sent.size(), 1u);
    sink->onTimeout = nullptr;
    // Its reply, under whatever number it went out with, reaches the sink.
    Bytes reply = Datagram(0x207, 0, Be32(30));
    // The resent request's sequence number is copied from the datagram that sender2 actually sent
    // into bytes 4 to 7 of the reply.
    std::copy(udp2->sent[0].bytes.begin() + 4, udp2->sent[0].bytes.begin() + 8, reply.begin() + 4);
    EXPECT_EQ(udp2->Deliver(reply), 1);
    EXPECT_EQ(sink->events.back(), "reply@" + std::to_string(clock.NowMs()));
}

TEST_F(CsCenterTest, DestructionTimesOutPendingRequestsOnce) {
    auto own = MakeComObject<CCsCenter>();
    own->SetDataSender(sender.Get());
    ASSERT_EQ(own->SendData(Heartbeat().Get(), sink.Get()), S_OK);
    ASSERT_EQ(own->SendData(Echo().Get(), sink.Get()), S_OK);
    // A raw pointer is kept because own is released below, while the callback still needs to reach
    // the dying center.
    CCsCenter* raw = own.Get();
    // A sink that calls back into the dying dispatcher, and holds it for a moment.
    std::vector<HRESULT> results;
    // The callback takes its own reference during destruction and tries to send. Each attempt
    // returns E_FAIL, and nothing new becomes pending.
    sink->onTimeout = [&](IZRData*) {
        ComPtr<CCsCenter> hold(raw);
        results.push_back(raw->SendData(Heartbeat().Get(), sink.Get()));
    };
    // Releasing the last reference destroys the center, and each of its two pending requests times
    // out exactly once.
    own = nullptr;
    EXPECT_EQ(sink->events.size(), 2u);
    EXPECT_EQ(results, (std::vector<HRESULT>{E_FAIL, E_FAIL}));
    EXPECT_EQ(sender->PendingCount(), 0u);
    sink->onTimeout = nullptr;
    // The sender no longer reaches it.
    EXPECT_EQ(udp->Deliver(Datagram(0x207, 1000, Be32(45))), 0);
}

TEST_F(CsCenterTest, ASinkMaySendTheSameRequestAgainFromItsReply) {
    auto hb = Heartbeat();
    std::vector<HRESULT> again;
    // The sink sends the answered bag again from inside its reply. The result is S_OK rather than
    // S_FALSE, which shows the entry was removed before the sink was called. The bag goes out as
    // 1001.
    sink->onReply = [&](IZRData*, IZRData* request) { again.push_back(center->SendData(request, sink.Get())); };
    ASSERT_EQ(center->SendData(hb.Get(), sink.Get()), S_OK);
    udp->Deliver(Datagram(0x207, 1000, Be32(45)));
    EXPECT_EQ(again, (std::vector<HRESULT>{S_OK}));
    EXPECT_EQ(udp->sent.back().bytes, Datagram(0x206, 1001, Be32(0x11223344), 7, 3));
    EXPECT_EQ(center->PendingCount(), 1u);
}

TEST_F(CsCenterTest, AlternativeKeysOpenAnEncryptedReply) {
    Bytes k1(16, 0x11), k2(16, 0x22);
    auto keys = Util::Data::NewData();
    // Candidate keys are stored as buffers under "0" and "1". The reply below is encrypted with
    // the second one.
    keys->SetBuffer(u"0", MakeBuffer(k1).Get());
    keys->SetBuffer(u"1", MakeBuffer(k2).Get());
    auto hb = Heartbeat();
    hb->SetData(u"CsCmdDecryptKeyArray", keys.Get());
    ASSERT_EQ(center->SendData(hb.Get(), sink.Get()), S_OK);

    Bytes plain = Be32(45);
    // The output buffer gets 18 bytes of room beyond the plain text; n reports how many bytes were
    // actually written.
    Bytes cipher(plain.size() + 18);
    std::size_t n = 0;
    TeaChainEncrypt(plain.data(), plain.size(), k2.data(), cipher.data(), &n);
    cipher.resize(n);
    EXPECT_EQ(udp->Deliver(Datagram(0x207, 1000, cipher)), 1);
    ASSERT_TRUE(sink->lastReply);
    EXPECT_EQ(GetDWord(sink->lastReply.Get(), u"dwNextHeartBeatSec"), 45u);
    // The key that opened the reply is recorded in the reply bag as CsCmdDecryptKey.
    EXPECT_EQ(GetBufferBytes(sink->lastReply.Get(), u"CsCmdDecryptKey"), k2);

    // A plain reply that no key opens is read as it came.
    auto hb2 = Heartbeat();
    hb2->SetData(u"CsCmdDecryptKeyArray", keys.Get());
    ASSERT_EQ(center->SendData(hb2.Get(), sink.Get()), S_OK);
    udp->Deliver(Datagram(0x207, 1001, Be32(46)));
    EXPECT_EQ(GetDWord(sink->lastReply.Get(), u"dwNextHeartBeatSec"), 46u);
    DWORD type = 0;
    // When no key opens the reply, the body is decoded as received and no CsCmdDecryptKey entry is
    // added.
    EXPECT_NE(sink->lastReply->GetType(u"CsCmdDecryptKey", &type), S_OK);
}

TEST_F(CsCenterTest, AnswersForBothOfItsInterfaces) {
    ComPtr<ICsCenter> cs;
    ComPtr<IDataSenderEvent> events;
    EXPECT_EQ(QueryTo(static_cast<ICsCenter*>(center.Get()), &cs), S_OK);
    EXPECT_EQ(QueryTo(static_cast<ICsCenter*>(center.Get()), &events), S_OK);
    // Both interfaces are reachable from the same object. OnReserved returns 1, and Reserved1 and
    // Reserved2 return S_OK.
    EXPECT_EQ(events->OnReserved(1, 2, 3, 4), 1);
    EXPECT_EQ(cs->Reserved1(5), S_OK);
    EXPECT_EQ(cs->Reserved2(6), S_OK);
}

}  // namespace
