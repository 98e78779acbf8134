#pragma once
// Helpers shared by the protocol tests: bag getters that report, and a fixed random source.
#include "ProtocolFakes.h"
#include "common/Random.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

