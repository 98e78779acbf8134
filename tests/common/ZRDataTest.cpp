/*
 * Tests the keyed value bag IZRData: typed setters and getters, keys kept in insertion order, and
 * shared references to nested bags and buffers. It also covers the binary form that Serialize
 * produces and LoadFromBuffer reads. FullBag supplies one key of every type, and the Serialize and
 * Load helpers wrap the buffer calls. The round-trip tests require a loaded bag to serialise to
 * exactly the bytes it came from. The corrupt-input tests require every bad load to return E_FAIL
 * without touching the bag it was loading into.
 */
#include "common/ZRData.h"
#include "common/ZRDataFormat.h"
#include "common/TextConv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Holds one key for each stored type, plus a string with an embedded NUL, an empty buffer and two
// levels of nesting. A round trip therefore covers each kind of value and a bag nested inside a
// nested bag.
ComPtr<IZRData> FullBag() {
    auto bag = Util::Data::NewData();
    bag->SetBool(u"b", TRUE);
    bag->SetByte(u"u8", 0xFE);
    bag->SetChar(u"i8", -5);
    bag->SetWord(u"u16", 0xBEEF);
    bag->SetShort(u"i16", -1234);
    bag->SetDWord(u"u32", 0xDEADBEEF);
    bag->SetLong(u"i32", -123456789);
    bag->SetInt64(u"i64", -0x123456789ABCDEFll);
    bag->SetString(u"text", u"中文 text");
    const char16_t withNul[] = {u'a', 0, u'b'};
    // The explicit length of 3 keeps the NUL inside the stored string instead of ending the string
    // at 'a'.
    bag->SetStringLen(u"nul", withNul, 3);
    BYTE raw[] = {0, 1, 2, 0xFF};
    bag->SetBuffer(u"buf", Util::Data::NewBuffer(raw, sizeof raw).Get());
    bag->SetBuffer(u"empty", Util::Data::NewBuffer().Get());
    auto inner = Util::Data::NewData();
    inner->SetDWord(u"dwCaseId", 42);
    auto innermost = Util::Data::NewData();
    innermost->SetString(u"k", u"v");
    inner->SetData(u"deeper", innermost.Get());
    bag->SetData(u"nested", inner.Get());
    return bag;
}

std::string Serialize(IZRData* bag) {
    ComPtr<IZRBuffer> out;
    // A failed Serialize is recorded without ending the test, and then the bytes of the resulting
    // buffer are copied out.
    EXPECT_EQ(bag->Serialize(out.Put()), S_OK);
    return std::string(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
}

HRESULT Load(IZRData* bag, const std::string& bytes) {
    return bag->LoadFromBuffer(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
}

TEST(ZRData, TypedValuesReadBackOnlyThroughTheirOwnType) {
    auto bag = FullBag();
    DWORD type = 0;
    struct Row {
        const char16_t* key;
        DWORD type;
    } rows[] = {{u"b", ZRDT_BOOL},   {u"u8", ZRDT_BYTE},     {u"i8", ZRDT_CHAR},    {u"u16", ZRDT_WORD},
                {u"i16", ZRDT_SHORT}, {u"u32", ZRDT_DWORD},  {u"i32", ZRDT_LONG},   {u"i64", ZRDT_INT64},
                {u"text", ZRDT_STRING}, {u"buf", ZRDT_BUFFER}, {u"nested", ZRDT_DATA}};
    for (const auto& r : rows) {
        SCOPED_TRACE(TextConv::ToUtf8(r.key));
        ASSERT_EQ(bag->GetType(r.key, &type), S_OK);
        EXPECT_EQ(type, r.type);
    }
    DWORD dw = 0;
    EXPECT_EQ(bag->GetDWord(u"u32", &dw), S_OK);
    EXPECT_EQ(dw, 0xDEADBEEFu);
    LONG l = 0;
    // u32 was stored as a DWORD, so reading it as a LONG fails even though both are 32 bits wide.
    EXPECT_EQ(bag->GetLong(u"u32", &l), E_FAIL) << "a wrong type must fail";
    WORD w = 0;
    EXPECT_EQ(bag->GetWord(u"missing", &w), E_FAIL);
    EXPECT_EQ(bag->GetType(u"missing", &type), E_FAIL);
    EXPECT_EQ(bag->GetDWord(nullptr, &dw), E_POINTER);
    EXPECT_EQ(bag->GetDWord(u"u32", nullptr), E_POINTER);
    CBstr s;
    // The failed read leaves the string out-parameter null.
    EXPECT_EQ(bag->GetString(u"u32", s.Put()), E_FAIL);
    EXPECT_EQ(s.Get(), nullptr);
}

TEST(ZRData, SettingAKeyAgainReplacesValueAndType) {
    auto bag = Util::Data::NewData();
    bag->SetDWord(u"k", 7);
    bag->SetString(u"k", u"seven");
    DWORD type = 0;
    bag->GetType(u"k", &type);
    EXPECT_EQ(type, static_cast<DWORD>(ZRDT_STRING));
    // Replacing a value changes its type in place and adds no second entry.
    EXPECT_EQ(bag->GetCount(), 1u);
    std::u16string text;
    EXPECT_TRUE(Util::Data::GetText(bag.Get(), u"k", &text));
    EXPECT_EQ(text, u"seven");
    EXPECT_EQ(bag->Remove(u"k"), S_OK);
    // Removing a missing key is not an error; it reports S_FALSE.
    EXPECT_EQ(bag->Remove(u"k"), S_FALSE);
    EXPECT_EQ(bag->HasKey(u"k"), S_FALSE);
}

TEST(ZRData, KeysKeepInsertionOrderAndCase) {
    auto bag = Util::Data::NewData();
    bag->SetDWord(u"b", 1);
    bag->SetDWord(u"A", 2);
    bag->SetDWord(u"a", 3);
    ASSERT_EQ(bag->GetCount(), 3u);
    std::vector<std::u16string> keys;
    for (DWORD i = 0; i < bag->GetCount(); ++i) {
        CBstr k;
        ASSERT_EQ(bag->GetKeyAt(i, k.Put()), S_OK);
        keys.push_back(k.Str());
    }
    // Keys compare case-sensitively, so "A" and "a" are two entries, and GetKeyAt follows the
    // order in which keys were first set.
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"b", u"A", u"a"}));
    CBstr none;
    EXPECT_EQ(bag->GetKeyAt(3, none.Put()), E_INVALIDARG);
}

// Keys of every length, set, replaced and removed in a random order while the bag grows: the
// bag must always list the model's keys in order with their latest values, and still
// serialise and reload to itself.
TEST(ZRData, ManyKeysOfAnyLengthSurviveReplacementRemovalAndGrowth) {
    // A fixed seed makes the random sequence, and so any failure, reproducible.
    std::mt19937 rng(20261212);
    // The list covers an empty key, short keys, a key of 300 units and a key of 5000 non-ASCII
    // units.
    std::vector<std::u16string> names = {u"", u"k", u"dwCustomerId", u"BZM_cReserved0", std::u16string(300, u'x'),
                                         std::u16string(5000, u'\u4E2D')};
    // Each generated name ends with the digit for i % 10 and the letter 'A' + i / 10, so all 200
    // names differ. For i = 42 that is "key_" plus five 'q', then '2' and 'E', giving
    // "key_qqqqq2E".
    for (int i = 0; i < 200; ++i) names.push_back(u"key_" + std::u16string(std::size_t(i % 37), char16_t(u'a' + i % 26)) +
                                                    char16_t(u'0' + i % 10) +
                                                    char16_t(u'A' + i / 10));
    auto kept = Util::Data::NewBuffer("kept", 4);
    auto child = Util::Data::NewData();
    struct Item {
        std::u16string key;
        DWORD type;
        DWORD number;
    };
    std::vector<Item> model;
    auto bag = Util::Data::NewData();
    for (int step = 0; step < 4000; ++step) {
        // it is looked up before the bag changes, so it tells whether the key already existed.
        const std::u16string& key = names[rng() % names.size()];
        auto it = std::find_if(model.begin(), model.end(), [&](const Item& m) { return m.key == key; });
        const DWORD number = DWORD(rng());
        switch (rng() % 5) {
        case 0:
            // Only a missing key may report S_FALSE, and the continue skips the type read-back,
            // which a removed key could not pass.
            EXPECT_EQ(bag->Remove(key.c_str()), it == model.end() ? S_FALSE : S_OK);
            if (it != model.end()) model.erase(it);
            continue;
        case 1:
            ASSERT_EQ(bag->SetString(key.c_str(), std::u16string(number % 40, u'v').c_str()), S_OK);
            break;
        case 2: ASSERT_EQ(bag->SetBuffer(key.c_str(), kept.Get()), S_OK); break;
        case 3: ASSERT_EQ(bag->SetData(key.c_str(), child.Get()), S_OK); break;
        default: ASSERT_EQ(bag->SetDWord(key.c_str(), number), S_OK); break;
        }
        DWORD stored = 0;
        // The type is read back from the bag rather than taken from the case. The model records
        // whatever the bag reports, and the later checks compare against that.
        ASSERT_EQ(bag->GetType(key.c_str(), &stored), S_OK);
        if (it == model.end())
            model.push_back({key, stored, number});
        else
            *it = {key, stored, number};  // a replaced value keeps its key's place
        // Full checks run every 97 steps and after the last step, comparing the count, each key's
        // position, its type and its value.
        if (step % 97 == 0 || step == 3999) {
            SCOPED_TRACE(step);
            ASSERT_EQ(bag->GetCount(), model.size());
            for (DWORD i = 0; i < model.size(); ++i) {
                CBstr k;
                ASSERT_EQ(bag->GetKeyAt(i, k.Put()), S_OK);
                ASSERT_EQ(k.Str(), model[i].key);
                ASSERT_EQ(bag->GetType(model[i].key.c_str(), &stored), S_OK);
                ASSERT_EQ(stored, model[i].type);
                std::u16string text;
                DWORD dw = 0;
                ComPtr<IZRBuffer> buffer;
                ComPtr<IZRData> nested;
                switch (stored) {
                case ZRDT_STRING:
                    ASSERT_TRUE(Util::Data::GetText(bag.Get(), model[i].key.c_str(), &text));
                    EXPECT_EQ(text, std::u16string(model[i].number % 40, u'v'));
                    break;
                case ZRDT_DWORD:
                    ASSERT_EQ(bag->GetDWord(model[i].key.c_str(), &dw), S_OK);
                    EXPECT_EQ(dw, model[i].number);
                    break;
                case ZRDT_BUFFER:
                    ASSERT_EQ(bag->GetBuffer(model[i].key.c_str(), buffer.Put()), S_OK);
                    EXPECT_EQ(buffer.Get(), kept.Get()) << "a stored buffer stays the same reference";
                    break;
                // Only four types are ever set, so the remaining case is the nested bag, which
                // must be the same child object.
                default:
                    ASSERT_EQ(bag->GetData(model[i].key.c_str(), nested.Put()), S_OK);
                    EXPECT_EQ(nested.Get(), child.Get());
                    break;
                }
            }
        }
    }
    // The round trip happens after all the edits, so removals and replacements must leave nothing
    // behind in the serialised form.
    auto copy = Util::Data::NewData();
    const std::string bytes = Serialize(bag.Get());
    ASSERT_EQ(Load(copy.Get(), bytes), S_OK);
    EXPECT_EQ(Serialize(copy.Get()), bytes);
    ASSERT_EQ(bag->Clear(), S_OK);
    EXPECT_EQ(bag->GetCount(), 0u);
    EXPECT_EQ(bag->SetDWord(names[4].c_str(), 1), S_OK) << "a cleared bag takes keys again";
    EXPECT_EQ(bag->HasKey(names[4].c_str()), S_OK);
}

TEST(ZRData, NestedBagsAndBuffersAreSharedReferences) {
    auto bag = Util::Data::NewData();
    auto child = Util::Data::NewData();
    bag->SetData(u"child", child.Get());
    child->SetWord(u"late", 9);  // visible through the parent: the bag holds a reference
    ComPtr<IZRData> got;
    ASSERT_EQ(bag->GetData(u"child", got.Put()), S_OK);
    WORD w = 0;
    EXPECT_EQ(got->GetWord(u"late", &w), S_OK);
    EXPECT_EQ(w, 9);
}

TEST(ZRData, ABagCannotContainItself) {
    auto a = Util::Data::NewData();
    auto b = Util::Data::NewData();
    // Both the direct self-reference and the cycle through b are refused, which keeps every tree
    // of bags finite for serialisation.
    EXPECT_EQ(a->SetData(u"self", a.Get()), E_INVALIDARG);
    ASSERT_EQ(a->SetData(u"b", b.Get()), S_OK);
    EXPECT_EQ(b->SetData(u"a", a.Get()), E_INVALIDARG) << "a cycle through a child leaks and never serialises";
    EXPECT_EQ(a->SetData(u"null", nullptr), E_POINTER);
    EXPECT_EQ(a->SetBuffer(u"null", nullptr), E_POINTER);
}

TEST(ZRData, EveryTypeRoundTripsThroughSerialisation) {
    auto bag = FullBag();
    std::string bytes = Serialize(bag.Get());
    auto copy = Util::Data::NewData();
    ASSERT_EQ(Load(copy.Get(), bytes), S_OK);
    EXPECT_EQ(Serialize(copy.Get()), bytes) << "a reload must serialise to the same bytes";

    BOOL b = 0;
    BYTE u8 = 0;
    std::int8_t i8 = 0;
    WORD u16 = 0;
    SHORT i16 = 0;
    DWORD u32 = 0;
    LONG i32 = 0;
    LONGLONG i64 = 0;
    EXPECT_EQ(copy->GetBool(u"b", &b), S_OK);
    EXPECT_EQ(b, TRUE);
    copy->GetByte(u"u8", &u8);
    copy->GetChar(u"i8", &i8);
    copy->GetWord(u"u16", &u16);
    copy->GetShort(u"i16", &i16);
    copy->GetDWord(u"u32", &u32);
    copy->GetLong(u"i32", &i32);
    copy->GetInt64(u"i64", &i64);
    EXPECT_EQ(u8, 0xFE);
    EXPECT_EQ(i8, -5);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(i16, -1234);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(i32, -123456789);
    EXPECT_EQ(i64, -0x123456789ABCDEFll);
    std::u16string text;
    EXPECT_TRUE(Util::Data::GetText(copy.Get(), u"text", &text));
    EXPECT_EQ(text, u"中文 text");
    EXPECT_TRUE(Util::Data::GetText(copy.Get(), u"nul", &text));
    EXPECT_EQ(text, std::u16string(u"a\0b", 3));
    ComPtr<IZRBuffer> buf;
    ASSERT_EQ(copy->GetBuffer(u"buf", buf.Put()), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf->GetData()), buf->GetSize()), std::string("\0\1\2\xFF", 4));
    // buf is reused through Put for the second lookup, which must find the empty buffer that was
    // saved with size zero.
    ASSERT_EQ(copy->GetBuffer(u"empty", buf.Put()), S_OK);
    EXPECT_EQ(buf->GetSize(), 0u);
    ComPtr<IZRData> nested, deeper;
    ASSERT_EQ(copy->GetData(u"nested", nested.Put()), S_OK);
    EXPECT_EQ(nested->GetDWord(u"dwCaseId", &u32), S_OK);
    EXPECT_EQ(u32, 42u);
    ASSERT_EQ(nested->GetData(u"deeper", deeper.Put()), S_OK);
    EXPECT_TRUE(Util::Data::GetText(deeper.Get(), u"k", &text));
    EXPECT_EQ(text, u"v");
}

TEST(ZRData, TheSerialisedLayoutIsTheDocumentedOne) {
    auto bag = Util::Data::NewData();
    bag->SetWord(u"w", 0x0102);
    bag->SetString(u"s", u"\u4E2D");
    // The layout is the magic "ZRDB", version byte 1 and a four-byte little-endian entry count.
    // Each entry is then a type byte, a two-byte key length in UTF-16 units, the key in UTF-16LE,
    // and the value. The text value carries a four-byte length in units, so U+4E2D is stored as
    // the two bytes 2D 4E.
    std::string expected = std::string("ZRDB\x01", 5) +
                           std::string("\x02\0\0\0", 4) +                      // two entries
                           std::string("\x04\x01\0w\0\x02\x01", 7) +          // WORD "w" = 0x0102
                           std::string("\x09\x01\0s\0\x01\0\0\0\x2D\x4E", 11); // text "s" = U+4E2D
    EXPECT_EQ(Serialize(bag.Get()), expected);
}

TEST(ZRData, CorruptOrTruncatedInputFailsAndLeavesTheBagAlone) {
    std::string good = Serialize(FullBag().Get());
    // Builds a version-1 header whose count is written least significant byte first, followed by
    // the entry bytes as given. For example, a count of 0x10000000 gives the bytes 00 00 00 10.
    auto withEntry = [](const std::string& entry, std::uint32_t count = 1) {
        std::string s("ZRDB\x01", 5);
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
        return s + entry;
    };
    std::string deep = std::string("ZRDB\x01", 5);
    // Each repetition is a count of 1 followed by one nested-bag entry (type 0x0C) keyed "x", and
    // that entry's value begins with the next repetition's count. The final zero count closes the
    // innermost bag, so the nesting runs past kMaxDepth.
    for (int i = 0; i <= ZRDataFormat::kMaxDepth + 1; ++i) deep += std::string("\x01\0\0\0\x0C\x01\0x\0", 9);
    deep += std::string("\0\0\0\0", 4);
    // Every row must be refused. The rows cover a bad header, an unknown or zero type, a bool byte
    // of 2, lengths reaching past the end, a duplicate key, a trailing or missing byte, and
    // nesting that is too deep.
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"magic only", "ZRDB"},
        {"wrong magic", std::string("ZRDX\x01\0\0\0\0", 9)},
        {"wrong version", std::string("ZRDB\x02\0\0\0\0", 9)},
        {"count cut short", std::string("ZRDB\x01\0\0", 7)},
        {"count beyond the bytes", withEntry("", 0x10000000)},
        {"unknown type 11", withEntry(std::string("\x0B\x01\0k\0\0", 6))},
        {"type 0", withEntry(std::string("\x00\x01\0k\0", 5))},
        {"bool of 2", withEntry(std::string("\x01\x01\0k\0\x02", 6))},
        {"key longer than the rest", withEntry(std::string("\x02\xFF\xFFk\0\x01", 6))},
        {"dword cut short", withEntry(std::string("\x06\x01\0k\0\x01\x02", 7))},
        {"text length beyond the rest", withEntry(std::string("\x09\x01\0k\0\xFF\xFF\xFF\x7F", 9))},
        {"odd text bytes", withEntry(std::string("\x09\x01\0k\0\x01\0\0\0\x41", 10))},
        {"buffer length beyond the rest", withEntry(std::string("\x0A\x01\0k\0\x05\0\0\0ab", 11))},
        {"nested count beyond the rest", withEntry(std::string("\x0C\x01\0k\0\xFF\xFF\xFF\xFF", 9))},
        {"duplicate key", withEntry(std::string("\x02\x01\0k\0\x01\x02\x01\0k\0\x02", 12), 2)},
        {"trailing byte", good + "x"},
        {"truncated by one", good.substr(0, good.size() - 1)},
        {"nesting too deep", deep},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto bag = Util::Data::NewData();
        // The existing key shows whether a failed load changed the bag.
        bag->SetDWord(u"keep", 1);
        EXPECT_EQ(Load(bag.Get(), r.bytes), E_FAIL);
        DWORD v = 0;
        EXPECT_EQ(bag->GetDWord(u"keep", &v), S_OK) << "a failed load must not touch the bag";
        EXPECT_EQ(bag->GetCount(), 1u);
    }
}

TEST(ZRData, EveryTruncationAndThousandsOfMutationsFailCleanly) {
    std::string good = Serialize(FullBag().Get());
    auto bag = Util::Data::NewData();
    // Every proper prefix, from the empty string up to one byte short, must be refused.
    for (std::size_t n = 0; n < good.size(); ++n) {
        ASSERT_EQ(Load(bag.Get(), good.substr(0, n)), E_FAIL) << "prefix of " << n << " bytes";
    }
    std::mt19937 rng(12345);
    int loaded = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string m = good;
        // Each mutant gets one to four random edits: overwrite a byte, erase one to three bytes,
        // or insert a byte.
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            std::size_t pos = rng() % m.size();
            switch (rng() % 3) {
                case 0: m[pos] = static_cast<char>(rng()); break;
                case 1: m.erase(pos, 1 + rng() % 3); break;
                case 2: m.insert(pos, 1, static_cast<char>(rng())); break;
            }
            // An empty input is replaced by "Z" so that rng() % m.size() never divides by zero in
            // the next edit.
            if (m.empty()) m = "Z";
        }
        HRESULT hr = Load(bag.Get(), m);
        ASSERT_TRUE(hr == S_OK || hr == E_FAIL);
        // The same bag is reused across loads, so this equality also requires a successful load to
        // replace the bag's earlier contents rather than merge with them.
        if (hr == S_OK) {
            ++loaded;
            // Whatever loads must serialise back to exactly the input.
            EXPECT_EQ(Serialize(bag.Get()), m);
        }
    }
    // At least one mutant must be rejected; a mutant that happens to form valid input may load.
    EXPECT_LT(loaded, 5000);
}

}  // namespace
