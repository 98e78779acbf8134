#pragma once
// Small helpers shared by the protocol tests: byte strings, bags, fixed random, a recording
// socket and datagram building.
#include "common/Clock.h"
#include "common/Network.h"
#include "common/Random.h"
#include "common/ZRData.h"

#include <gtest/gtest.h>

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

inline DWORD GetDWord(IZRData* bag, LPCWSTR key) {
    DWORD v = 0xDEADBEEF;
    EXPECT_EQ(bag->GetDWord(key, &v), S_OK) << "key missing or of another type";
    return v;
}
inline WORD GetWord(IZRData* bag, LPCWSTR key) {
    WORD v = 0xBEEF;
    EXPECT_EQ(bag->GetWord(key, &v), S_OK) << "key missing or of another type";
    return v;
}
inline BYTE GetByte(IZRData* bag, LPCWSTR key) {
    BYTE v = 0xEE;
    EXPECT_EQ(bag->GetByte(key, &v), S_OK) << "key missing or of another type";
    return v;
}
inline Bytes GetBufferBytes(IZRData* bag, LPCWSTR key) {
    ComPtr<IZRBuffer> b;
    EXPECT_EQ(bag->GetBuffer(key, b.Put()), S_OK) << "key missing or of another type";
    return BufferBytes(b.Get());
}

/// Installs a fixed random source for the scope.
class FixedRandomScope {
public:
    explicit FixedRandomScope(std::vector<int> values) : m_random(std::move(values)) { Random::Set(&m_random); }
    ~FixedRandomScope() { Random::Set(nullptr); }
    FixedRandom& Get() { return m_random; }

private:
    FixedRandom m_random;
};

/// A socket that records what is sent through it and lets the test hand datagrams to the
/// registered sink. Unit tests only; the loopback tests use real sockets.
class FakeUdp final : public ComObject<IZRUDP> {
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
        this->sent.push_back({address ? address : "", port, Bytes(data, data + length), Clock::Get().NowMs()});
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

    std::vector<Sent> sent;

private:
    ComPtr<IZRUDPSink> m_sink;
};

/// A whole datagram: header (version 0x10C7, boss 0, worker 0 unless given) and body.
inline Bytes Datagram(WORD cmd, DWORD seq, const Bytes& body, DWORD bossId = 0, WORD workerId = 0) {
    return Cat({Be16(0x3685), Be16(0x10C7), Be32(seq), Be16(cmd), Be32(bossId), Be16(workerId), Be32(DWORD(body.size())),
                body});
}
