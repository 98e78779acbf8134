/*
 * Tests UDP sockets from Util::Network. Sockets open on the first free port of a configured
 * loopback range, and arriving datagrams are delivered through MainLoop to a registered sink. It
 * checks that bad destinations and sizes are refused and that a socket can be closed from inside a
 * notification. Sink records every datagram with its sender and can run a reply or close action
 * inside the notification, while Range builds the configuration data that Open reads.
 */
#include "common/MainLoop.h"
#include "common/Network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One received datagram: sender address, sender port and payload.
struct Received {
    std::string from;
    WORD port;
    std::string bytes;
};

class Sink final : public ComObject<IZRUDPSink> {
public:
    // Copies the payload by its length so embedded NULs survive, marks it handled, then runs the
    // test's action, which may send, close or release the socket.
    int OnUDPRecv(IZRUDP* s, const char* address, WORD port, DWORD length, const BYTE* data, BYTE* handled) override {
        got.push_back({address, port, std::string(reinterpret_cast<const char*>(data), length)});
        *handled = 1;
        if (onRecv) onRecv(s);
        return 0;
    }
    int OnUDPError(IZRUDP*, int) override { return 0; }
    int OnUDPClose(IZRUDP*) override { ++closed; return 0; }
    std::vector<Received> got;
    int closed = 0;
    std::function<void(IZRUDP*)> onRecv;
};

// Port range and bind address under the keys Open reads; a reversed range or missing keys make
// Open fail.
ComPtr<IZRData> Range(WORD from, WORD to) {
    auto cfg = Util::Data::NewData();
    cfg->SetWord(u"wPortFrom", from);
    cfg->SetWord(u"wPortTo", to);
    cfg->SetString(u"strBindIP", u"127.0.0.1");
    return cfg;
}

// A positive result from Open means the socket is bound.
ComPtr<IZRUDP> OpenSocket(WORD from = 40000, WORD to = 60000) {
    ComPtr<IZRUDP> s;
    EXPECT_EQ(Util::Network::CreateUDP(1, s.Put()), S_OK);
    EXPECT_GT(s->Open(Range(from, to).Get()), 0);
    return s;
}

TEST(Network, TwoSocketsExchangeDatagramsThroughTheMainLoop) {
    Util::Network::InitNetwork();
    auto a = OpenSocket(), b = OpenSocket();
    ASSERT_NE(a->GetLocalPort(), b->GetLocalPort());
    auto sinkB = MakeComObject<Sink>();
    auto sinkA = MakeComObject<Sink>();
    b->RegisterSink(sinkB.Get());
    a->RegisterSink(sinkA.Get());
    // b answers every datagram from inside its notification.
    sinkB->onRecv = [&](IZRUDP* s) {
        const auto& last = sinkB->got.back();
        std::string reply = "re:" + last.bytes;
        s->SendTo(last.from.c_str(), last.port, static_cast<DWORD>(reply.size()),
                  reinterpret_cast<const BYTE*>(reply.data()), nullptr);
    };
    std::string big(65507, 'z');  // the largest IPv4 datagram arrives whole
    for (const std::string& payload : {std::string("ping"), std::string("\0\1\2", 3), big}) {
        DWORD sent = 0;
        ASSERT_EQ(a->SendTo("127.0.0.1", b->GetLocalPort(), static_cast<DWORD>(payload.size()),
                            reinterpret_cast<const BYTE*>(payload.data()), &sent),
                  S_OK);
        EXPECT_EQ(sent, payload.size());
    }
    // b answers all three, but the reply to big is 65507 + 3 = 65510 bytes, over the largest IPv4
    // datagram, so only two replies reach a.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return sinkA->got.size() == 2; }, std::chrono::seconds(5)));
    ASSERT_EQ(sinkB->got.size(), 3u);
    EXPECT_EQ(sinkB->got[0].bytes, "ping");
    EXPECT_EQ(sinkB->got[0].from, "127.0.0.1");
    EXPECT_EQ(sinkB->got[0].port, a->GetLocalPort());
    EXPECT_EQ(sinkB->got[1].bytes, std::string("\0\1\2", 3));
    EXPECT_EQ(sinkB->got[2].bytes.size(), big.size());
    EXPECT_EQ(sinkA->got[0].bytes, "re:ping");
    a->Close();
    // Close notifies the registered sink exactly once.
    EXPECT_EQ(sinkA->closed, 1);
    b->Close();
}

TEST(Network, OpenTakesTheFirstFreePortOfTheRangeAndFailsWhenNoneIsFree) {
    auto first = OpenSocket(45000, 45100);
    WORD port = first->GetLocalPort();
    ComPtr<IZRUDP> second;
    ASSERT_EQ(Util::Network::CreateUDP(1, second.Put()), S_OK);
    // With a one-port range whose port is already taken, Open fails; widening the range to
    // port..port+5 must give a result above port.
    EXPECT_LT(second->Open(Range(port, port).Get()), 0) << "the only port of the range is taken";
    int next = second->Open(Range(port, port + 5).Get());
    EXPECT_GT(next, port);

    ComPtr<IZRUDP> bad;
    Util::Network::CreateUDP(1, bad.Put());
    // A reversed range, a configuration without the range keys and a null configuration all make
    // Open fail.
    EXPECT_LT(bad->Open(Range(5000, 4000).Get()), 0);
    EXPECT_LT(bad->Open(Util::Data::NewData().Get()), 0);
    EXPECT_LT(bad->Open(nullptr), 0);
    ComPtr<IZRUDP> none;
    // CreateUDP accepts 1 here and refuses 2 with E_INVALIDARG.
    EXPECT_EQ(Util::Network::CreateUDP(2, none.Put()), E_INVALIDARG);
}

TEST(Network, BadDestinationsAreRefusedAndTheSocketKeepsWorking) {
    auto a = OpenSocket(), b = OpenSocket();
    auto sink = MakeComObject<Sink>();
    b->RegisterSink(sink.Get());
    const BYTE x = 'x';
    DWORD sent = 1;
    // An unparsable address fails and sets the sent count to 0; port 0 and a 70000-byte length,
    // above any datagram size, are refused the same way.
    EXPECT_EQ(a->SendTo("not.an.address", 80, 1, &x, &sent), E_INVALIDARG);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(a->SendTo("127.0.0.1", 0, 1, &x, nullptr), E_INVALIDARG);
    EXPECT_EQ(a->SendTo("127.0.0.1", 1, 70000, &x, nullptr), E_INVALIDARG);
    // A datagram to a closed port may come back as an ICMP error; the loop must not mind.
    a->SendTo("127.0.0.1", 9, 1, &x, nullptr);
    // After the refused sends and the possible ICMP error, an ordinary send must still arrive.
    ASSERT_EQ(a->SendTo("127.0.0.1", b->GetLocalPort(), 1, &x, nullptr), S_OK);
    EXPECT_TRUE(MainLoop::RunUntil([&] { return sink->got.size() == 1; }, std::chrono::seconds(5)));
}

TEST(Network, ASinkMayCloseAndReleaseTheSocketInsideItsNotification) {
    auto a = OpenSocket();
    ComPtr<IZRUDP> b = OpenSocket();
    WORD port = b->GetLocalPort();
    auto sink = MakeComObject<Sink>();
    b->RegisterSink(sink.Get());
    // Closing and dropping the last reference inside the notification must not disturb the loop
    // that is still delivering it.
    sink->onRecv = [&](IZRUDP* s) {
        s->Close();
        b.Reset();
    };
    const BYTE x[2] = {'1', '2'};
    a->SendTo("127.0.0.1", port, 1, x, nullptr);
    a->SendTo("127.0.0.1", port, 1, x + 1, nullptr);
    EXPECT_TRUE(MainLoop::RunUntil([&] { return !sink->got.empty(); }, std::chrono::seconds(5)));
    // Pumps 50 ms more, giving the second datagram time to arrive if it were still being
    // delivered.
    MainLoop::RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(sink->got.size(), 1u) << "nothing is delivered after the close";
}

}  // namespace
