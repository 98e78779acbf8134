#pragma once
// Byte strings, datagrams and a recording socket, shared by the protocol tests, the fuzzer and
// the benchmarks (no test framework in here).
#include "common/Clock.h"
#include "common/Network.h"
#include "common/ZRData.h"
#include "client/protocol/CsCenter.h"
#include "client/protocol/UDPDataSender.h"

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<BYTE>;

inline Bytes BufferBytes(IZRBuffer* b) { return b ? Bytes(b->GetData(), b->GetData() + b->GetSize()) : Bytes{}; }

inline ComPtr<IZRBuffer> MakeBuffer(const Bytes& b) { return Util::Data::NewBuffer(b.data(), b.size()); }

inline Bytes Be32(DWORD v) { return {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}; }
inline Bytes Be16(WORD v) { return {BYTE(v >> 8), BYTE(v)}; }

/// Joins byte strings: Cat({Be32(1), Be16(2), {3}}).
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

/// A socket that records what is sent through it and lets the test hand datagrams to the
/// registered sink. Unit tests only; the loopback tests use real sockets.
class FakeUdp : public ComObject<IZRUDP> {
public:
    struct Sent {
        std::string address;
        WORD port;
        Bytes bytes;
        std::uint64_t atMs;
    };

    int Open(IZRData*) override { return 4000; }
    HRESULT Close() override { return S_OK; }
    HRESULT RegisterSink(IZRUDPSink* sink) override {
        m_sink = ComPtr<IZRUDPSink>(sink);
        return S_OK;
    }
    HRESULT SendTo(const char* address, WORD port, DWORD length, const BYTE* data, DWORD* sent) override {
        ++sendCount;
        if (record) this->sent.push_back({address ? address : "", port, Bytes(data, data + length), Clock::Get().NowMs()});
        if (sent) *sent = length;
        return S_OK;
    }
    WORD GetLocalPort() override { return 4000; }

    /// Hands a datagram to the sink as the socket would; returns the handled flag (0xEE when
    /// the sink left it alone).
    BYTE Deliver(const Bytes& datagram, const char* from = "10.1.2.3", WORD port = 8000, int* result = nullptr) {
        BYTE handled = 0xEE;
        int r = m_sink ? m_sink->OnUDPRecv(this, from, port, DWORD(datagram.size()), datagram.data(), &handled) : -1;
        if (result) *result = r;
        return handled;
    }
    bool HasSink() const { return bool(m_sink); }
    IZRUDPSink* Sink() const { return m_sink.Get(); }

    std::vector<Sent> sent;
    std::size_t sendCount = 0;
    bool record = true;  // off for long runs that only count

private:
    ComPtr<IZRUDPSink> m_sink;
};

/// A whole datagram: header (version 0x10C7, boss 0, worker 0 unless given) and body.
inline Bytes Datagram(WORD cmd, DWORD seq, const Bytes& body, DWORD bossId = 0, WORD workerId = 0) {
    return Cat({Be16(0x3685), Be16(0x10C7), Be32(seq), Be16(cmd), Be32(bossId), Be16(workerId), Be32(DWORD(body.size())),
                body});
}

/// The request bag of each command the client sends, with every field its body needs.
inline ComPtr<IZRData> RequestBag(WORD cmd) {
    auto bag = Util::Data::NewData();
    bag->SetWord(u"CsCmdNo:", cmd);
    switch (cmd) {
    case 0x202:
        bag->SetDWord(u"dwPingTime", 1);
        break;
    case 0x204:
        bag->SetDWord(u"dwWorkerId", 3);
        bag->SetDWord(u"dwCaseId", 42);
        bag->SetWord(u"wMsgId", 1);
        bag->SetString(u"strMsgData", u"hello");
        break;
    case 0x206:
        bag->SetDWord(u"dwClientUTCTime", 1);
        break;
    case 0x208: {
        Bytes key(32, 0x5A);
        bag->SetDWord(u"dwClientLocalTime", 1);
        bag->SetDWord(u"dwLogoutReson", 0);
        bag->SetBuffer(u"32byteKEY", MakeBuffer(key).Get());
        break;
    }
    default:
        break;
    }
    return bag;
}

inline constexpr WORD kPushCommands[] = {0x101, 0x103, 0x105, 0x107, 0x109, 0x10B};
inline constexpr WORD kRequestCommands[] = {0x202, 0x204, 0x206, 0x208};

/// Counts pushes and answers each with its acknowledgement (the push's number plus one).
class AckingPushSink final : public ComObject<ICsRegisterEventSink> {
public:
    HRESULT OnPush(IZRData* push, BOOL duplicate, IZRData** ack) override {
        ++calls;
        if (duplicate) ++duplicates;
        WORD cmd = 0;
        push->GetWord(u"CsCmdNo:", &cmd);
        auto bag = Util::Data::NewData();
        bag->SetWord(u"CsCmdNo:", WORD(cmd + 1));
        bag->SetDWord(u"dwClientUTCTime", 1);
        if (ack) *ack = bag.Detach();
        return S_OK;
    }
    std::size_t calls = 0, duplicates = 0;
};

class CountingSendSink final : public ComObject<ICsSendEventSink> {
public:
    HRESULT OnReply(IZRData*, IZRData*) override {
        ++replies;
        return S_OK;
    }
    HRESULT OnTimeout(IZRData*) override {
        ++timeouts;
        return S_OK;
    }
    std::size_t replies = 0, timeouts = 0;
};

/// A dispatcher on a real sender over a recording socket, with a sink for every push.
struct DispatcherRig {
    DispatcherRig() {
        sender->SetUDP(udp.Get(), TRUE);
        sender->SetDefaultDest("127.0.0.1", 8000);
        center->SetDataSender(sender.Get());
        center->SetAccount(7, 3);
        for (WORD cmd : kPushCommands) center->RegisterPushSink(cmd, pushes.Get());
    }
    /// Sends one request of every kind; the number each went out with, by command order.
    std::vector<DWORD> SendRequests() {
        std::vector<DWORD> seqs;
        for (WORD cmd : kRequestCommands) {
            std::size_t before = udp->sendCount;
            bool ok = SUCCEEDED(center->SendData(RequestBag(cmd).Get(), replies.Get()));
            seqs.push_back(ok && udp->record && udp->sendCount > before ? LastSeq() : 0);
        }
        return seqs;
    }
    DWORD LastSeq() const {
        const Bytes& b = udp->sent.back().bytes;
        return (DWORD(b[4]) << 24) | (DWORD(b[5]) << 16) | (DWORD(b[6]) << 8) | b[7];
    }

    ComPtr<FakeUdp> udp = MakeComObject<FakeUdp>();
    ComPtr<CUDPDataSender> sender = MakeComObject<CUDPDataSender>();
    ComPtr<CCsCenter> center = MakeComObject<CCsCenter>();
    ComPtr<AckingPushSink> pushes = MakeComObject<AckingPushSink>();
    ComPtr<CountingSendSink> replies = MakeComObject<CountingSendSink>();
};
