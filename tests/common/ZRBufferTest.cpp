#include "common/ZRData.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bytes(IZRBuffer* b) { return std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize()); }

TEST(ZRBuffer, SetAppendAllocAndCopy) {
    auto b = Util::Data::NewBuffer();
    EXPECT_EQ(b->GetData(), nullptr);
    EXPECT_EQ(b->GetSize(), 0u);
    ASSERT_EQ(b->SetData(reinterpret_cast<const BYTE*>("abc"), 3), S_OK);
    ASSERT_EQ(b->Append(reinterpret_cast<const BYTE*>("de"), 2), S_OK);
    EXPECT_EQ(Bytes(b.Get()), "abcde");
    // Appending a buffer's own bytes must not read freed memory when it grows.
    ASSERT_EQ(b->Append(b->GetData(), b->GetSize()), S_OK);
    EXPECT_EQ(Bytes(b.Get()), "abcdeabcde");
    ASSERT_EQ(b->SetData(b->GetData() + 5, 3), S_OK);
    EXPECT_EQ(Bytes(b.Get()), "abc");

    BYTE* p = b->Alloc(4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(b.Get()), std::string(4, '\0'));

    auto c = Util::Data::NewBuffer("xyz", 3);
    ASSERT_EQ(b->CopyFrom(c.Get()), S_OK);
    EXPECT_EQ(Bytes(b.Get()), "xyz");
    ASSERT_EQ(b->CopyFrom(nullptr), S_OK);
    EXPECT_EQ(b->GetSize(), 0u);
    EXPECT_EQ(b->SetData(nullptr, 1), E_POINTER);
    EXPECT_EQ(b->SetData(nullptr, 0), S_OK);
}

TEST(ZRBuffer, WrapperHoldingNoneReadsEmptyAndCreatesOnWrite) {
    CZRBuffer w;
    EXPECT_EQ(w.GetSize(), 0u);
    EXPECT_EQ(w.GetData(), nullptr);
    EXPECT_EQ(w.Get(), nullptr);
    EXPECT_TRUE(w.Append("ab", 2));
    EXPECT_NE(w.Get(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(w.GetData()), w.GetSize()), "ab");

    CZRBuffer shared = w;  // copies share the one buffer, as the wrapper holds a reference
    shared.Append("c", 1);
    EXPECT_EQ(w.GetSize(), 3u);

    CZRBuffer other;
    EXPECT_TRUE(other.CopyFrom(w));
    other.Append("d", 1);
    EXPECT_EQ(w.GetSize(), 3u) << "CopyFrom copies the bytes, not the reference";
    IZRBuffer* raw = other.Detach();
    EXPECT_EQ(other.Get(), nullptr);
    raw->Release();
}

}  // namespace
