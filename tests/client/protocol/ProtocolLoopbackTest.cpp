// The dispatcher and sender on a real UDP socket, talking over 127.0.0.1 to a small service
// center written here, through the GLib main loop. Time-outs use the test clock; datagrams
// travel for real.
#include "tests/support/LoopbackUdp.h"
#include "tests/support/ProtocolTestSupport.h"
#include "com/ConnectionPoint.h"
#include "common/MainLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One datagram as the peer saw it: the sender's address and port, and the payload.
struct Received {
    std::string from;
    WORD port;
    Bytes bytes;
};

// The service center's side: a socket that keeps what it receives.
class Peer final : public ComObject<IZRUDPSink> {
public:
    // Keeps each datagram with its sender's address and port, which lets tests check the client's
    // source port, and reports it as handled.
    int OnUDPRecv(IZRUDP*, const char* address, WORD port, DWORD length, const BYTE* data, BYTE* handled) override {
        got.push_back({address, port, Bytes(data, data + length)});
        *handled = 1;
        return 0;
    }
    int OnUDPError(IZRUDP*, int) override { return 0; }
    int OnUDPClose(IZRUDP*) override { return 0; }
    std::vector<Received> got;
};

// Sees every datagram after the dispatcher, and whether the dispatcher took it.
class Observer final : public ComObject<IDataSenderEvent> {
public:
    HRESULT OnReserved(DWORD, DWORD, DWORD, DWORD) override { return 1; }
    HRESULT OnRecvData(DWORD, const BYTE*, BYTE* handled, IZRUDP*, LPCSTR, WORD) override {
        handledFlags.push_back(*handled);
        return S_OK;
    }
    HRESULT OnTimeout(DWORD) override { return S_OK; }
    HRESULT OnResend(DWORD) override { return S_OK; }
    std::vector<BYTE> handledFlags;
};

// Read the big-endian sequence from bytes 4-7 and the command from bytes 8-9 of a raw datagram,
// following the header layout.
DWORD SeqOf(const Bytes& d) { return (DWORD(d[4]) << 24) | (DWORD(d[5]) << 16) | (DWORD(d[6]) << 8) | d[7]; }
WORD CmdOf(const Bytes& d) { return WORD((d[8] << 8) | d[9]); }

class ProtocolLoopback : public ::testing::Test {
protected:
    // The sockets are opened before the sender is bound to the client socket and pointed at the
    // server's port, and the center gets the sender before any request goes out. The account
    // 1001/2 set here reappears as the last two Datagram arguments in every expected client
    // datagram. The observer is advised last, and its cookie is kept for the destructor.
    ProtocolLoopback() {
        Util::Network::InitNetwork();
        client = OpenLoopbackUdp(4000, 6000);  // the client's own range
        server = OpenLoopbackUdp(40000, 60000);
        server->RegisterSink(peer.Get());
        EXPECT_EQ(sender->SetUDP(client.Get(), TRUE), S_OK);
        sender->SetDefaultDest("127.0.0.1", server->GetLocalPort());
        center->SetDataSender(sender.Get());
        center->SetAccount(1001, 2);
        AdviseTo(static_cast<IUDPDataSender*>(sender.Get()), IidOf<IDataSenderEvent>(),
                 static_cast<IDataSenderEvent*>(observer.Get()), &cookie);
    }
    // Teardown runs in reverse order: the observer is unadvised with the saved cookie and the
    // center drops the sender before either socket closes.
    ~ProtocolLoopback() override {
        UnadviseFrom(static_cast<IUDPDataSender*>(sender.Get()), IidOf<IDataSenderEvent>(), cookie);
        center->SetDataSender(nullptr);
        client->Close();
        server->Close();
    }

    // An ASSERT inside a void helper ends only this helper, not the test; the socket must report
    // every byte as sent.
    void ServerSends(const Bytes& d) {
        DWORD sent = 0;
        ASSERT_EQ(server->SendTo("127.0.0.1", client->GetLocalPort(), DWORD(d.size()), d.data(), &sent), S_OK);
        ASSERT_EQ(sent, d.size());
    }
    // Runs the GLib main loop until done() holds or five seconds pass; datagrams are only
    // delivered while the loop runs.
    bool WaitFor(const std::function<bool()>& done) { return MainLoop::RunUntil(done, 5s); }

    TestClock clock;
    ComPtr<IZRUDP> client, server;
    ComPtr<Peer> peer = MakeComObject<Peer>();
    ComPtr<CUDPDataSender> sender = MakeComObject<CUDPDataSender>();
    ComPtr<CCsCenter> center = MakeComObject<CCsCenter>();
    ComPtr<Observer> observer = MakeComObject<Observer>();
    ComPtr<RecordingSendSink> replies = MakeComObject<RecordingSendSink>();
    DWORD cookie = 0;
};

// A 0x206 request leaves a port in the client's range as 24 bytes, a 20-byte header plus a 4-byte
// body. The server answers with 0x207 and the same sequence. The reply given to the sink carries
// the decoded heartbeat value, the request's command and sequence, and the server's address and
// port, and afterwards nothing is pending.
TEST_F(ProtocolLoopback, RequestsAreAnsweredAcrossRealSockets) {
    ASSERT_GE(client->GetLocalPort(), 4000);
    ASSERT_LE(client->GetLocalPort(), 6000);
    ASSERT_EQ(center->SendData(RequestBag(0x206).Get(), replies.Get()), S_OK);
    ASSERT_TRUE(WaitFor([&] { return peer->got.size() == 1; }));
    const Bytes& request = peer->got[0].bytes;
    EXPECT_EQ(peer->got[0].port, client->GetLocalPort());
    ASSERT_EQ(request.size(), 24u);
    EXPECT_EQ(request, Datagram(0x206, SeqOf(request), Be32(1), 1001, 2));

    ServerSends(Datagram(0x207, SeqOf(request), Be32(25)));
    ASSERT_TRUE(WaitFor([&] { return replies->events.size() == 1; }));
    ASSERT_EQ(replies->events[0].substr(0, 6), "reply@");
    IZRData* reply = replies->lastReply.Get();
    EXPECT_EQ(GetDWord(reply, u"dwNextHeartBeatSec"), 25u);
    EXPECT_EQ(GetWord(reply, u"CsCmdNo:"), 0x206);
    EXPECT_EQ(GetDWord(reply, u"CsSenderSeq"), SeqOf(request));
    std::u16string ip;
    ASSERT_TRUE(Util::Data::GetText(reply, u"IP.DataSender", &ip));
    EXPECT_EQ(ip, u"127.0.0.1");
    EXPECT_EQ(GetWord(reply, u"Port.DataSender"), server->GetLocalPort());
    EXPECT_EQ(observer->handledFlags, (std::vector<BYTE>{1}));
    EXPECT_EQ(center->PendingCount(), 0u);
}

TEST_F(ProtocolLoopback, PushesAreAcknowledgedWithTheirNumberAndRepeatsFlagged) {
    auto sink = MakeComObject<RecordingPushSink>();
    // The sink's acknowledgement bag decides the ack: its command becomes the header command and
    // its client time the 4-byte body, while the push's own sequence 4242 is reused.
    sink->makeAck = [] {
        auto ack = Util::Data::NewData();
        ack->SetWord(u"CsCmdNo:", 0x102);
        ack->SetDWord(u"dwClientUTCTime", 0x01020304);
        return ack;
    };
    center->RegisterPushSink(0x101, sink.Get());
    Bytes push = Datagram(0x101, 4242, Cat({Be32(9), Be32(8), Be32(7), Be32(6), Text("你好")}));
    ServerSends(push);
    ASSERT_TRUE(WaitFor([&] { return peer->got.size() == 1; }));
    EXPECT_EQ(peer->got[0].bytes, Datagram(0x102, 4242, Be32(0x01020304), 1001, 2));
    ASSERT_EQ(sink->calls.size(), 1u);
    // dwCaseId is the second 32-bit field of the push body, hence 8.
    EXPECT_EQ(GetDWord(sink->calls[0].push.Get(), u"dwCaseId"), 8u);
    EXPECT_EQ(GetBufferBytes(sink->calls[0].push.Get(), u"strMsgContent"), Text("你好"));

    // The same push again within 30 seconds: flagged, and acknowledged once more.
    clock.Advance(12000);
    ServerSends(push);
    ASSERT_TRUE(WaitFor([&] { return peer->got.size() == 2; }));
    EXPECT_EQ(peer->got[1].bytes, peer->got[0].bytes);
    ASSERT_EQ(sink->calls.size(), 2u);
    EXPECT_FALSE(sink->calls[0].duplicate);
    EXPECT_TRUE(sink->calls[1].duplicate);
    center->UnregisterPushSink(0x101, sink.Get());
}

TEST_F(ProtocolLoopback, AReplyAfterTheTimeOutIsDropped) {
    ASSERT_EQ(center->SendData(RequestBag(0x202).Get(), replies.Get()), S_OK);
    ASSERT_TRUE(WaitFor([&] { return peer->got.size() == 1; }));
    const DWORD seq = SeqOf(peer->got[0].bytes);
    EXPECT_EQ(CmdOf(peer->got[0].bytes), 0x202);
    // Advancing the test clock by 5000 ms fires the request's time-out at once, and the event
    // carries the current clock time.
    clock.Advance(5000);
    EXPECT_EQ(replies->events, (std::vector<std::string>{"timeout@" + std::to_string(clock.NowMs())}));

    // A well-formed 0x203 reply with the original sequence, arriving after the request has stopped
    // being pending.
    ServerSends(Datagram(0x203, seq, Cat({Be32(1), Be32(0), Be32(0x7F000001), Be16(5000), Be32(1)})));
    ASSERT_TRUE(WaitFor([&] { return observer->handledFlags.size() == 1; }));
    EXPECT_EQ(observer->handledFlags[0], 0) << "arrived, and nobody took it";
    EXPECT_EQ(replies->events.size(), 1u) << "no reply after the time-out";
    EXPECT_EQ(peer->got.size(), 1u) << "nothing was sent back";
}

}  // namespace
