#pragma once
// Small helpers shared by the protocol tests: byte strings, bags, fixed random and clock.
#include "common/Clock.h"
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
