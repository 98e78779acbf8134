/*
 * Checks Profile, a section and entry layer over a Registry kept in a test directory. Reads return
 * the caller's default when an entry is missing or stored as another type. Writes survive into a
 * fresh Registry opened on the same directory, and section and entry names match regardless of
 * case. Deleting entries and sections, whether present or not, reports success.
 */
#include "tests/support/RegistryTestDir.h"

#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

namespace {

class ProfileTest : public ::testing::Test {
protected:
    // Members are built in declaration order: registry needs the directory's path and profile
    // needs registry, so reordering these lines would use them before construction.
    RegistryTestDir dir;
    Registry registry{dir.Path()};
    Profile profile{registry};
};

TEST_F(ProfileTest, IntegersFallBackToTheirDefaultUntilWritten) {
    EXPECT_EQ(profile.GetInt(u"12345(3)", u"AlterAudio", 1), 1u);
    EXPECT_EQ(profile.GetInt(u"12345(3)", u"CloseAllorReserve", 0), 0u);
    ASSERT_TRUE(profile.WriteInt(u"12345(3)", u"AlterAudio", 0));
    ASSERT_TRUE(profile.WriteInt(u"Settings", u"ShowTips", -1));
    EXPECT_EQ(profile.GetInt(u"12345(3)", u"AlterAudio", 1), 0u);
    // -1 stored as a 32-bit DWORD reads back as 0xFFFFFFFF.
    EXPECT_EQ(profile.GetInt(u"Settings", u"ShowTips", 1), 0xFFFFFFFFu);

    // Stored where the framework keeps it, as a DWORD.
    HKEY key = nullptr;
    // The section is the last part of the application key path, under the current-user root.
    ASSERT_EQ(registry.OpenKey(HKEY_CURRENT_USER, u"Software\\Corvane\\BazaroCRM\\12345(3)", &key), ERROR_SUCCESS);
    DWORD v = 9;
    EXPECT_EQ(registry.QueryDword(key, u"AlterAudio", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 0u);

    // A value of another type is not an integer: the default applies.
    ASSERT_TRUE(profile.WriteString(u"12345(3)", u"CloseTips", u"0"));
    EXPECT_EQ(profile.GetInt(u"12345(3)", u"CloseTips", 1), 1u);

    Registry reopened(dir.Path());
    // A second Registry on the same directory proves the write reached the files. The lower-case
    // entry name shows that lookup ignores case.
    EXPECT_EQ(Profile(reopened).GetInt(u"12345(3)", u"alteraudio", 1), 0u);
}

TEST_F(ProfileTest, StringsAndBinariesRoundTrip) {
    EXPECT_EQ(profile.GetString(u"Recent", u"Url", u"none"), u"none");
    ASSERT_TRUE(profile.WriteString(u"Recent", u"Url", u"http://example.test/登录"));
    EXPECT_EQ(profile.GetString(u"Recent", u"Url", u"none"), u"http://example.test/登录");

    std::vector<BYTE> data{42};
    EXPECT_FALSE(profile.GetBinary(u"AutoLogin", u"Info", &data));
    // The buffer keeps its one byte, 42, when the value is missing.
    EXPECT_EQ(data, std::vector<BYTE>{42}) << "a missing value leaves the buffer";
    std::vector<BYTE> record(112);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<BYTE>(i * 7);
    ASSERT_TRUE(profile.WriteBinary(u"AutoLogin", u"Info", record));
    ASSERT_TRUE(profile.GetBinary(u"AutoLogin", u"Info", &data));
    EXPECT_EQ(data, record);
    EXPECT_FALSE(profile.GetBinary(u"Recent", u"Url", &data)) << "text is not binary";

    Registry reopened(dir.Path());
    Profile again(reopened);
    ASSERT_TRUE(again.GetBinary(u"AUTOLOGIN", u"INFO", &data));
    EXPECT_EQ(data, record);
}

TEST_F(ProfileTest, EntriesAndSectionsCanBeRemoved) {
    ASSERT_TRUE(profile.WriteInt(u"S", u"a", 1));
    ASSERT_TRUE(profile.WriteInt(u"S", u"b", 2));
    ASSERT_TRUE(profile.WriteInt(u"Other", u"c", 3));
    EXPECT_TRUE(profile.DeleteEntry(u"S", u"a"));
    // Deleting an entry already gone, or one in a missing section, still reports success.
    EXPECT_TRUE(profile.DeleteEntry(u"S", u"a"));
    EXPECT_TRUE(profile.DeleteEntry(u"Missing", u"a"));
    EXPECT_EQ(profile.GetInt(u"S", u"a", 7), 7u);
    EXPECT_EQ(profile.GetInt(u"S", u"b", 7), 2u);
    EXPECT_TRUE(profile.DeleteSection(u"S"));
    EXPECT_EQ(profile.GetInt(u"S", u"b", 7), 7u);
    EXPECT_EQ(profile.GetInt(u"Other", u"c", 7), 3u);

    // A Profile built with other names uses another key path and so does not see entries written
    // through the default one.
    Profile other(registry, u"Acme", u"Tool");
    EXPECT_EQ(other.GetInt(u"Other", u"c", 7), 7u);
    EXPECT_EQ(other.ApplicationKeyPath(), u"Software\\Acme\\Tool");
}

}  // namespace
