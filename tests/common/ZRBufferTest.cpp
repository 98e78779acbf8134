/*
 * Exercises the byte buffer behind IZRBuffer and its CZRBuffer wrapper: setting, appending,
 * zero-filled allocation and copying. Throughout, an empty buffer must report a null data pointer
 * and a size of zero. The last test replays scripted steps against a std::string model and checks
 * size, data pointer and contents after every step. Some of those steps take their source bytes
 * from inside the buffer being changed.
 */
#include "common/ZRData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a string only when the size is nonzero, because an empty buffer returns a null data
// pointer.
std::string Bytes(IZRBuffer* b) {
    return b->GetSize() ? std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize()) : std::string();
}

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
    // The source overlaps the buffer itself: the three bytes at offset 5 of "abcdeabcde" are
    // "abc", and they must survive being moved to the front.
    ASSERT_EQ(b->SetData(b->GetData() + 5, 3), S_OK);
    EXPECT_EQ(Bytes(b.Get()), "abc");

    // Alloc replaces the contents with the requested number of bytes, and the next check expects
    // those bytes to be zeros rather than the old "abc".
    BYTE* p = b->Alloc(4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(b.Get()), std::string(4, '\0'));

    auto c = Util::Data::NewBuffer("xyz", 3);
    ASSERT_EQ(b->CopyFrom(c.Get()), S_OK);
    EXPECT_EQ(Bytes(b.Get()), "xyz");
    // A null source counts as an empty buffer and succeeds. A null pointer with a nonzero size is
    // rejected, but with size zero it only empties the buffer.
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
    // Writing through an empty wrapper creates the underlying buffer first, so Get becomes
    // non-null.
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
    // Detach hands the wrapper's reference to the caller and leaves the wrapper empty, so the
    // caller must Release it.
    IZRBuffer* raw = other.Detach();
    EXPECT_EQ(other.Get(), nullptr);
    raw->Release();
}

// A buffer made with a size keeps its first bytes beside the object; every operation must
// behave the same whether the bytes are still there, fit there again, or have moved out.
TEST(ZRBuffer, SizedBufferGrowsShrinksAndReadsItsOwnBytesLikeAnyOther) {
    enum Op { SetOwnTail, AppendOwn, AppendText, SetText, AllocZeros };
    struct Step {
        Op op;
        std::string text;  // bytes to set or append; for AllocZeros its length is the size
    };
    struct Case {
        const char* name;
        std::string initial;
        std::vector<Step> steps;
    } cases[] = {
        {"append past the initial size", "abcd", {{AppendText, "efghijkl"}, {AppendText, "m"}}},
        {"append its own bytes in place", "abcdefgh", {{SetText, "ab"}, {AppendOwn, ""}, {AppendOwn, ""}}},
        {"append its own bytes while growing", "abc", {{AppendOwn, ""}, {AppendOwn, ""}, {AppendOwn, ""}}},
        {"set from its own tail", "abcdefgh", {{SetOwnTail, ""}, {AppendText, "xyz0123456789"}, {SetOwnTail, ""}}},
        {"set larger then smaller", "ab", {{SetText, "0123456789"}, {SetText, "z"}, {SetText, ""}, {AppendText, "q"}}},
        {"alloc beyond and within", "abcd", {{AllocZeros, std::string(9, '\0')}, {AllocZeros, std::string(2, '\0')},
                                             {AppendText, "r"}, {AllocZeros, ""}}},
        {"made empty", "", {{AppendText, "a"}, {AppendOwn, ""}, {SetOwnTail, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = Util::Data::NewBuffer(c.initial.data(), c.initial.size());
        ASSERT_TRUE(b);
        // model holds what the buffer should contain; each step changes both, and the checks after
        // the switch compare them.
        std::string model = c.initial;
        EXPECT_EQ(Bytes(b.Get()), model);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            const auto* text = reinterpret_cast<const BYTE*>(s.text.data());
            switch (s.op) {
            case SetOwnTail:
                // Keeps the second half, rounded up. For "abcde" the offset is 2 and the length 3,
                // giving "cde", which matches substr(5 / 2).
                ASSERT_EQ(b->SetData(b->GetData() + b->GetSize() / 2, b->GetSize() - b->GetSize() / 2), S_OK);
                model = model.substr(model.size() / 2);
                break;
            case AppendOwn:
                ASSERT_EQ(b->Append(b->GetData(), b->GetSize()), S_OK);
                model += model;
                break;
            case AppendText:
                ASSERT_EQ(b->Append(text, DWORD(s.text.size())), S_OK);
                model += s.text;
                break;
            case SetText:
                ASSERT_EQ(b->SetData(text, DWORD(s.text.size())), S_OK);
                model = s.text;
                break;
            case AllocZeros:
                // Alloc of zero bytes returns null and leaves an empty buffer. Any other size
                // returns a pointer, and the buffer then holds that many zeros, so the model is
                // replaced rather than extended.
                EXPECT_EQ(b->Alloc(DWORD(s.text.size())) == nullptr, s.text.empty());
                model = s.text;
                break;
            }
            EXPECT_EQ(b->GetSize(), model.size());
            EXPECT_EQ(b->GetData() == nullptr, model.empty()) << "an empty buffer has no data pointer";
            EXPECT_EQ(Bytes(b.Get()), model);
        }
    }
}

}  // namespace
