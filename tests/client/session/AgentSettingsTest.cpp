/*
 * Tests per-agent settings in a registry kept in a temporary folder. Each agent's four flags live
 * in a section named after its boss and worker numbers. The lambda given to CAgentSettings names
 * the section that setters write to. LoadForAgent reads a section and writes defaults back
 * wherever values are missing. Stored reads through a separately opened registry to see what
 * actually reached the store.
 */
#include "client/session/AgentSettings.h"

#include "tests/support/SessionTestUtil.h"

#include "common/TextConv.h"
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

namespace {

class AgentSettingsTest : public ::testing::Test {
protected:
    // Reads one stored DWORD; 0xDEAD marks a missing key or value, so it never matches a real
    // flag.
    DWORD Stored(Registry& reg, const std::u16string& section, const char16_t* name) {
        HKEY key = nullptr;
        if (reg.OpenKey(HKEY_CURRENT_USER, u"Software\\Corvane\\BazaroCRM\\" + section, &key) != ERROR_SUCCESS)
            return 0xDEAD;
        DWORD v = 0xDEAD;
        if (reg.QueryDword(key, name, &v) != ERROR_SUCCESS) v = 0xDEAD;
        reg.CloseKey(key);
        return v;
    }
    std::vector<DWORD> Flags() const {
        // Order used by every expectation: AlterAudio, ShowTips, CloseTips, CloseAllorReserve.
        return {settings.AlterAudio(), settings.ShowTips(), settings.CloseTips(), settings.CloseAllorReserve()};
    }

    TestDir dir;
    Registry registry{dir.Path()};
    Profile profile{registry};
    // Read by the lambda below on each setter call; tests change it to move where setters store.
    std::u16string current = u"12345(3)";  // the session's agent
    // Declared after profile, which it uses, so member order makes the profile exist first.
    CAgentSettings settings{profile, [this] { return current; }};
};

TEST_F(AgentSettingsTest, SectionNamesAreBossAndWorker) {
    struct Row {
        DWORD boss, worker;
        std::u16string want;
    } rows[] = {{12345, 3, u"12345(3)"}, {0, 0, u"0(0)"}, {4294967295u, 65535, u"4294967295(65535)"}};
    // The boss number, then the worker in parentheses, in full even for the largest DWORD and
    // WORD.
    for (const auto& r : rows) EXPECT_EQ(CAgentSettings::SectionFor(r.boss, r.worker), r.want);
}

TEST_F(AgentSettingsTest, AnAgentWithoutValuesGetsTheDefaultsWrittenBack) {
    EXPECT_EQ(Flags(), (std::vector<DWORD>{1, 1, 1, 0})) << "before anyone signs in";
    // Stored under 12345(3) through current before any load, so the load then reads them back.
    settings.SetAlterAudio(0);
    settings.SetCloseAllorReserve(1);
    settings.LoadForAgent(12345, 3);
    EXPECT_EQ(Flags(), (std::vector<DWORD>{0, 1, 1, 1})) << "stored values win over the defaults";

    current = u"777(1)";
    settings.LoadForAgent(777, 1);
    EXPECT_EQ(Flags(), (std::vector<DWORD>{1, 1, 1, 0}));
    // A second registry on the same folder shows the defaults were written to the store, not only
    // held in memory.
    Registry reopened(dir.Path());
    for (auto [name, want] : {std::pair{u"AlterAudio", 1u}, {u"ShowTips", 1u}, {u"CloseTips", 1u}, {u"CloseAllorReserve", 0u}}) {
        SCOPED_TRACE(TextConv::ToUtf8(name));
        EXPECT_EQ(Stored(reopened, u"777(1)", name), want);
    }
}

TEST_F(AgentSettingsTest, SettersStoreUnderTheCurrentAgentOnly) {
    settings.SetAlterAudio(0);
    settings.SetShowTips(0);
    settings.SetCloseTips(0);
    settings.SetCloseAllorReserve(1);
    EXPECT_EQ(Flags(), (std::vector<DWORD>{0, 0, 0, 1}));
    Registry reopened(dir.Path());
    EXPECT_EQ(Stored(reopened, u"12345(3)", u"AlterAudio"), 0u);
    EXPECT_EQ(Stored(reopened, u"12345(3)", u"ShowTips"), 0u);
    EXPECT_EQ(Stored(reopened, u"12345(3)", u"CloseTips"), 0u);
    EXPECT_EQ(Stored(reopened, u"12345(3)", u"CloseAllorReserve"), 1u);

    current = u"12345(4)";
    settings.LoadForAgent(12345, 4);
    EXPECT_EQ(Flags(), (std::vector<DWORD>{1, 1, 1, 0})) << "another worker of the same boss is separate";
    // Switching agents leaves 12345(3)'s values in the store.
    EXPECT_EQ(Stored(registry, u"12345(3)", u"AlterAudio"), 0u);
}

TEST_F(AgentSettingsTest, TheTrayToggleActsAtOnceAndTheAgentsOwnValueReturnsAtSignIn) {
    settings.LoadForAgent(12345, 3);
    // The toggle changes ShowTips at once but stores it under Settings, leaving the agent's
    // section alone, so the next LoadForAgent brings back the agent's 1.
    settings.ToggleShowTips();
    EXPECT_EQ(settings.ShowTips(), 0u);
    EXPECT_EQ(Stored(registry, u"Settings", u"ShowTips"), 0u) << "kept under Settings";
    EXPECT_EQ(Stored(registry, u"12345(3)", u"ShowTips"), 1u) << "not under the agent";
    settings.ToggleShowTips();
    EXPECT_EQ(settings.ShowTips(), 1u);
    EXPECT_EQ(Stored(registry, u"Settings", u"ShowTips"), 1u);
    settings.ToggleShowTips();
    settings.LoadForAgent(12345, 3);
    EXPECT_EQ(settings.ShowTips(), 1u);
}

TEST_F(AgentSettingsTest, ACorruptStoreReadsAsDefaultsAndTakesNewValues) {
    settings.SetAlterAudio(0);
    const std::string hive = registry.HivePath(HKEY_CURRENT_USER);
    // Three contents written over the hive file: binary bytes, a header followed by an
    // unterminated quoted key, and 100000 bytes of one character.
    static const char kBinary[] = "\x00\xff garbage \x01";
    for (const std::string& junk : {std::string(kBinary, sizeof kBinary - 1), std::string("LanyxRegistry 1\nkey \"x"),
                                    std::string(100000, '\x7f')}) {
        WriteAll(hive, junk);
        // Opened on the broken hive: reading gives the defaults, and a setter makes the store
        // readable again.
        Registry broken(dir.Path());
        Profile p(broken);
        std::u16string agent = u"12345(3)";
        CAgentSettings s(p, [&agent] { return agent; });
        s.LoadForAgent(12345, 3);
        EXPECT_EQ((std::vector<DWORD>{s.AlterAudio(), s.ShowTips(), s.CloseTips(), s.CloseAllorReserve()}),
                  (std::vector<DWORD>{1, 1, 1, 0}));
        s.SetCloseTips(0);
        Registry reopened(dir.Path());
        EXPECT_EQ(Stored(reopened, u"12345(3)", u"CloseTips"), 0u) << "the store works again";
    }
}

}  // namespace
