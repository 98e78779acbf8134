// The auto-login record: its 96-byte layout, its stored form and damaged stored values.
#include "client/web/AutoLoginInfo.h"

#include "tests/support/RegistryTestDir.h"

#include "common/Clock.h"
#include "common/Random.h"
#include "client/protocol/Tea.h"
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

namespace {

// These rows pin down the layout: boss id at 0, worker id at 4, the UTF-16 password from 8, the
// 64-bit save time at 80, the random value at 88, and bytes 92 to 95 left zero. Every field is
// little-endian.
TEST(AutoLoginInfoTest, PacksLittleEndianAtFixedOffsets) {
    tagAutoLoginInfo r;
    r.dwBossId = 0x01020304;
    r.dwWorkerId = 0x0A0B0C0D;
    // '中' is U+4E2D, which is why the row at offset 8 expects 2D 4E after 'A' and its zero byte.
    r.szPassword = u"A中";
    // -2 packs as FE followed by seven FF, which shows the time is a signed 8-byte value.
    r.tSaved = -2;
    r.dwRandom = 0x7FFF;
    const auto b = r.Pack();
    struct Row {
        std::size_t at;
        std::vector<BYTE> bytes;
    };
    const Row rows[] = {
        {0, {0x04, 0x03, 0x02, 0x01}},
        {4, {0x0D, 0x0C, 0x0B, 0x0A}},
        {8, {'A', 0, 0x2D, 0x4E, 0, 0}},
        {74, {0, 0, 0, 0, 0, 0}},
        {80, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {88, {0xFF, 0x7F, 0, 0}},
        {92, {0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at);
        EXPECT_EQ(std::vector<BYTE>(b.begin() + row.at, b.begin() + row.at + row.bytes.size()), row.bytes);
    }
    // Unpacking the packed bytes must give the same record back, field for field.
    EXPECT_EQ(tagAutoLoginInfo::Unpack(b), r);
}

TEST(AutoLoginInfoTest, BuildKeepsThirtyTwoCharactersAndStampsTimeAndRandom) {
    TestClock clock(5000, 1767225600);
    FixedRandom random({1234});
    // Build draws dwRandom from the installed source. The fixed source is therefore installed only
    // around the call and removed before it goes out of scope.
    Random::Set(&random);
    const std::u16string forty(40, u'x');
    const tagAutoLoginInfo r = tagAutoLoginInfo::Build(1, 2, forty);
    Random::Set(nullptr);
    EXPECT_EQ(r.szPassword, forty.substr(0, 32));
    EXPECT_EQ(r.tSaved, 1767225600);
    EXPECT_EQ(r.dwRandom, 1234u);
    // The 33rd unit stays the terminator.
    const auto b = r.Pack();
    // The password area starts at 8. Thirty-two characters take 64 bytes, so bytes 72 and 73 hold
    // the zero terminator.
    EXPECT_EQ(b[8 + 64], 0);
    EXPECT_EQ(b[8 + 65], 0);
}

TEST(AutoLoginInfoTest, RecordWithoutTerminatorReadsThirtyTwoCharacters) {
    std::array<BYTE, 96> b{};
    // This fills bytes 8, 10, … 78 with 'z', which is 36 units and no terminator, yet Unpack still
    // stops at 32 characters.
    for (std::size_t i = 8; i < 80; i += 2) b[i] = 'z';
    EXPECT_EQ(tagAutoLoginInfo::Unpack(b).szPassword, std::u16string(32, u'z'));
}

TEST(AutoLoginInfoTest, StoredFormIsTheSimpleModeCiphertext) {
    RegistryTestDir dir;
    Registry registry(dir.Path());
    Profile profile(registry);
    bool found = true;
    // When no value is stored, Load gives the default record and sets found to false.
    EXPECT_EQ(tagAutoLoginInfo::Load(profile, &found), tagAutoLoginInfo{});
    EXPECT_FALSE(found);

    const tagAutoLoginInfo r = tagAutoLoginInfo::Build(12345, 3, u"密码pw");
    ASSERT_TRUE(r.Store(profile));
    std::vector<BYTE> stored;
    ASSERT_TRUE(profile.GetBinary(u"AutoLogin", u"Info", &stored));
    // The 96-byte record is stored as 112 bytes of ciphertext, and decrypting them must give
    // exactly Pack's bytes.
    ASSERT_EQ(stored.size(), 112u);
    std::array<BYTE, 96> plain{};
    std::size_t len = plain.size();
    ASSERT_TRUE(TeaCbcDecrypt(stored.data(), stored.size(), plain.data(), &len));
    EXPECT_EQ(len, 96u);
    EXPECT_EQ(plain, r.Pack());
    EXPECT_EQ(tagAutoLoginInfo::Load(profile, &found), r);
    EXPECT_TRUE(found);
}

TEST(AutoLoginInfoTest, DamagedStoredValuesLoadAsZero) {
    RegistryTestDir dir;
    Registry registry(dir.Path());
    Profile profile(registry);
    const auto good = tagAutoLoginInfo::Build(1, 2, u"p").Encrypt();
    struct Row {
        const char* what;
        std::vector<BYTE> value;
    };
    std::vector<BYTE> flipped(good.begin(), good.end());
    // This flips one bit inside the ciphertext, near its end.
    flipped[100] ^= 0x40;
    // Every damaged value is present, so found turns true, yet Load returns the zero record. The
    // cases are empty, cut to 56 bytes, one byte short of 112, one bit flipped, and all zeros.
    const Row rows[] = {
        {"empty", {}},
        {"short", std::vector<BYTE>(good.begin(), good.begin() + 56)},
        {"odd length", std::vector<BYTE>(good.begin(), good.begin() + 111)},
        {"flipped bit", flipped},
        {"zeros", std::vector<BYTE>(112, 0)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(profile.WriteBinary(u"AutoLogin", u"Info", r.value));
        bool found = false;
        EXPECT_EQ(tagAutoLoginInfo::Load(profile, &found), tagAutoLoginInfo{});
        EXPECT_TRUE(found);
    }
}

TEST(AutoLoginInfoTest, WipeClearsEverything) {
    tagAutoLoginInfo r = tagAutoLoginInfo::Build(1, 2, u"secret");
    r.Wipe();
    EXPECT_EQ(r, tagAutoLoginInfo{});
}

}  // namespace
