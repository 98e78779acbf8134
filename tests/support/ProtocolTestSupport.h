/*
 * Wraps bag reads in non-fatal gtest expectations, installs a fixed random source for one scope,
 * and gives send and push sinks that record what a protocol center calls them with. A getter
 * reports a missing or mistyped key as a non-fatal failure and still returns, so the test goes on
 * to its later checks. The recording sinks keep the last bags as references and run the test's
 * optional hooks inside the callback, so a hook sees the state at the moment of the call.
 */
#pragma once
// Helpers shared by the protocol tests: bag getters that report, and a fixed random source.
#include "tests/support/ProtocolFakes.h"
#include "common/Random.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Starts from a recognizable filler so that a failed read is easy to spot in a later comparison.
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
    // The member is built before Random::Set takes its address, so the installed source lives
    // exactly as long as the scope. The destructor installs null rather than any earlier source,
    // so when an inner scope ends, no source is left installed.
    explicit FixedRandomScope(std::vector<int> values) : m_random(std::move(values)) { Random::Set(&m_random); }
    ~FixedRandomScope() { Random::Set(nullptr); }
    FixedRandom& Get() { return m_random; }

private:
    FixedRandom m_random;
};

/// Notes each reply and time-out with its time, keeps the last bags, and runs optional hooks.
class RecordingSendSink final : public ComObject<ICsSendEventSink> {
public:
    // Each event is stamped with the clock's current time, for example "reply@1500" when the clock
    // reads 1500 ms. Both callbacks overwrite lastRequest, so it holds whichever request ended
    // last.
    HRESULT OnReply(IZRData* reply, IZRData* request) override {
        events.push_back("reply@" + std::to_string(Clock::Get().NowMs()));
        lastReply = ComPtr<IZRData>(reply);
        lastRequest = ComPtr<IZRData>(request);
        if (onReply) onReply(reply, request);
        return S_OK;
    }
    HRESULT OnTimeout(IZRData* request) override {
        events.push_back("timeout@" + std::to_string(Clock::Get().NowMs()));
        lastRequest = ComPtr<IZRData>(request);
        if (onTimeout) onTimeout(request);
        return S_OK;
    }
    std::vector<std::string> events;
    ComPtr<IZRData> lastReply, lastRequest;
    std::function<void(IZRData*, IZRData*)> onReply;
    std::function<void(IZRData*)> onTimeout;
};

/// Keeps every push with its duplicate flag, answers with `makeAck` (when set) and `result`.
class RecordingPushSink final : public ComObject<ICsRegisterEventSink> {
public:
    // The order list is not owned: several sinks given the same list and different names record
    // which of them the center called first.
    explicit RecordingPushSink(std::vector<std::string>* order = nullptr, std::string name = "") : m_order(order), m_name(name) {}
    // The push is stored before `during` runs, so the hook already sees its own call in `calls`.
    // The ack is written only when the caller passed somewhere to put it and `makeAck` is set;
    // otherwise `*ack` is left untouched. Returning `result` lets a test make the sink fail.
    HRESULT OnPush(IZRData* push, BOOL duplicate, IZRData** ack) override {
        calls.push_back({ComPtr<IZRData>(push), duplicate});
        if (m_order) m_order->push_back(m_name);
        if (during) during();
        if (ack && makeAck) *ack = makeAck().Detach();
        return result;
    }
    struct Call {
        ComPtr<IZRData> push;
        BOOL duplicate;
    };
    std::vector<Call> calls;
    std::function<ComPtr<IZRData>()> makeAck;
    std::function<void()> during;
    HRESULT result = S_OK;

private:
    std::vector<std::string>* m_order;
    std::string m_name;
};
