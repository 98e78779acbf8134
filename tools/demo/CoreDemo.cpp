// Runs the Common runtime end to end on loopback until the headless agent and the reference
// marketplace take over this role: a client socket in 4000-6000 (as the client opens it) sends
// a serialised property bag to a peer socket, which answers on a timer; both sides log.
#include "common/Clock.h"
#include "common/MainLoop.h"
#include "common/Network.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "common/ZRTimer.h"

#include <cstdio>
#include <string>

namespace {

class Peer final : public ComObject<IZRUDPSink> {
public:
    // Marks every datagram handled, then answers the sender at its own address and port with the
    // same bag, its strMsgContent prefixed; a bag that fails to load is logged and gets no answer.
    int OnUDPRecv(IZRUDP* s, const char* address, WORD port, DWORD length, const BYTE* data, BYTE* handled) override {
        *handled = 1;
        auto bag = Util::Data::NewData();
        if (FAILED(bag->LoadFromBuffer(data, length))) {
            ZRLOG(1, "Demo", "peer dropped %u malformed bytes from %s:%d", length, address, port);
            return 0;
        }
        std::u16string text;
        Util::Data::GetText(bag.Get(), u"strMsgContent", &text);
        ZRLOG(1, "Demo", "peer got \"%s\" from %s:%d", TextConv::ToUtf8(text).c_str(), address, port);
        std::printf("peer   <- %s:%d  \"%s\"\n", address, port, TextConv::ToUtf8(text).c_str());
        // Reuses the received bag, so any other fields the client sent, such as its command
        // number, go back unchanged.
        bag->SetString(u"strMsgContent", (u"收到: " + text).c_str());
        ComPtr<IZRBuffer> out;
        bag->Serialize(out.Put());
        s->SendTo(address, port, out->GetSize(), out->GetData(), nullptr);
        return 0;
    }
    int OnUDPError(IZRUDP*, int) override { return 0; }
    int OnUDPClose(IZRUDP*) override { return 0; }
};

class Client final : public ComObject<IZRUDPSink> {
public:
    // Counts a reply only when it loads and carries strMsgContent, so malformed or text-less
    // datagrams never move the demo toward success.
    int OnUDPRecv(IZRUDP*, const char* address, WORD port, DWORD length, const BYTE* data, BYTE* handled) override {
        *handled = 1;
        auto bag = Util::Data::NewData();
        std::u16string text;
        if (SUCCEEDED(bag->LoadFromBuffer(data, length)) && Util::Data::GetText(bag.Get(), u"strMsgContent", &text)) {
            std::printf("client <- %s:%d  \"%s\"\n", address, port, TextConv::ToUtf8(text).c_str());
            ++replies;
        }
        return 0;
    }
    int OnUDPError(IZRUDP*, int) override { return 0; }
    int OnUDPClose(IZRUDP*) override { return 0; }
    int replies = 0;
};

// Opens a UDP socket bound to loopback on a port in [from, to]; returns null when creation fails
// or Open answers zero or less, for example when every port in the range is taken.
ComPtr<IZRUDP> Open(WORD from, WORD to) {
    ComPtr<IZRUDP> s;
    Util::Network::CreateUDP(1, s.Put());
    auto cfg = Util::Data::NewData();
    cfg->SetWord(u"wPortFrom", from);
    cfg->SetWord(u"wPortTo", to);
    cfg->SetString(u"strBindIP", u"127.0.0.1");
    if (!s || s->Open(cfg.Get()) <= 0) return nullptr;
    return s;
}

}  // namespace

int main() {
    Util::Network::InitNetwork();
    auto client = Open(4000, 6000), peer = Open(20000, 30000);
    if (!client || !peer) {
        std::fprintf(stderr, "no free UDP port on 127.0.0.1\n");
        return 1;
    }
    auto clientSink = MakeComObject<Client>();
    auto peerSink = MakeComObject<Peer>();
    // Sinks are registered before the first send so that no reply can arrive with nobody to count
    // it.
    client->RegisterSink(clientSink.Get());
    peer->RegisterSink(peerSink.Get());
    std::printf("client on 127.0.0.1:%d, peer on 127.0.0.1:%d, log %s\n", client->GetLocalPort(),
                peer->GetLocalPort(), ZRLog::LogFilePath().c_str());

    const char16_t* messages[] = {u"你好，请问订单什么时候发货？", u"Hello from the agent", u"谢谢"};
    for (const char16_t* m : messages) {
        auto bag = Util::Data::NewData();
        bag->SetWord(u"CsCmdNo:", 0x204);
        bag->SetString(u"strMsgContent", m);
        ComPtr<IZRBuffer> out;
        bag->Serialize(out.Put());
        // Each message is its own datagram, sent to the port the peer actually bound, which only
        // GetLocalPort knows because Open picked it within a range.
        client->SendTo("127.0.0.1", peer->GetLocalPort(), out->GetSize(), out->GetData(), nullptr);
    }
    // Waits until exactly three replies have been counted or five seconds pass; if a datagram is
    // lost the count stays below three, and the run prints FAILED and exits with 1.
    bool ok = MainLoop::RunUntil([&] { return clientSink->replies == 3; }, std::chrono::seconds(5));
    std::printf("%s: %d of 3 replies\n", ok ? "ok" : "FAILED", clientSink->replies);
    return ok ? 0 : 1;
}
