// The real lanyx as a screen reader meets it: the accessibility bridge on, an accessibility bus
// on the test's private session bus, and every window read and operated over AT-SPI by
// tests/support/atspi_tree.py, as an assistive technology outside the program does.
#include "tests/support/FakeStatusWatcher.h"
#include "tests/support/MenuLayout.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/SignedInLanyx.h"

#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr const char* kMenu = "com.canonical.dbusmenu";
constexpr const char16_t* kAgent = u"12345(3)";

/// What the reader says of one top-level window.
struct WindowCount {
    std::string name;
    int actionable = 0;
    int named = 0;
    int unnamed = 0;
    std::vector<std::string> unnamedNodes;  // "role @path"
};

std::vector<WindowCount> Counts(const std::string& dump) {
    static const std::regex window(R"(^WINDOW '(.*)' actionable=(\d+) named=(\d+) unnamed=(\d+)$)");
    static const std::regex unnamed(R"(^UNNAMED (.*)$)");
    std::vector<WindowCount> counts;
    std::istringstream in(dump);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, window))
            counts.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), {}});
        else if (std::regex_match(line, m, unnamed) && !counts.empty())
            counts.back().unnamedNodes.push_back(m[1]);
    }
    return counts;
}

/// The lanyx of the test on the test's private session bus, with the accessibility bridge on:
/// the bus's own launcher gives it (and its web processes) an accessibility bus.
class AccessibilityGuiTest : public apptest::SignedInLanyxTest {
protected:
    void SetUp() override {
        // The private bus's set-up turns the bridge off for every other test of the program.
        g_unsetenv("NO_AT_BRIDGE");
        g_unsetenv("GTK_A11Y");
        ASSERT_TRUE(StartAccessibilityBus());
        ASSERT_TRUE(watcher.Start());
    }
    void TearDown() override {
        if (panel) g_object_unref(panel);
        SignedInLanyxTest::TearDown();
        if (m_launcher > 0) {
            kill(m_launcher, SIGTERM);
            waitpid(m_launcher, nullptr, 0);
        }
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
    }

    /// The accessibility bus's launcher on the private session bus, as the session bus would
    /// start it for the first program that asks for org.a11y.Bus.
    bool StartAccessibilityBus() {
        const gchar* argv[] = {"/usr/libexec/at-spi-bus-launcher", nullptr};
        if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                           &m_launcher, nullptr))
            return false;
        GDBusConnection* bus = TrayTest::Connect();
        if (!bus) return false;
        g_autoptr(GVariant) address = nullptr;
        TrayTest::WaitFor(
            [&] {
                address = TrayTest::Call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
                return address != nullptr;
            },
            10000);
        g_object_unref(bus);
        return address != nullptr;
    }

    /// The reader's answer (its standard output), empty when it failed or found nothing.
    std::string Reader(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/python3", ATSPI_TREE});
        args.insert(args.begin() + 3, {"--pid", std::to_string(lanyx->Pid())});
        return apptest::Run(args);
    }
    bool Wait(const std::string& name, const std::string& role, const std::string& state = {}, int seconds = 20) {
        std::vector<std::string> args = {"wait", "--name", name, "--role", role, "--timeout", std::to_string(seconds)};
        if (!state.empty()) args.insert(args.end(), {"--state", state});
        return !Reader(args).empty();
    }
    bool Do(const std::string& name, const std::string& role) {
        return !Reader({"do", "--name", name, "--role", role, "--action", "click"}).empty();
    }

    /// Reads every window of the program; fails for each actionable node without a name. None
    /// comes from inside GTK or WebKit today: the engine's nameless nodes (sections, labels,
    /// live regions) offer no action, so they are not counted.
    std::vector<WindowCount> CheckWindows(const std::string& when) {
        const std::string dump = Reader({"dump"});
        const std::vector<WindowCount> counts = Counts(dump);
        EXPECT_FALSE(counts.empty()) << when << ": no window read\n" << dump;
        for (const WindowCount& w : counts) {
            std::cout << "[ a11y     ] " << when << ": WINDOW '" << w.name << "' actionable=" << w.actionable
                      << " named=" << w.named << " unnamed=" << w.unnamed << "\n";
            for (const std::string& node : w.unnamedNodes)
                ADD_FAILURE() << when << ": in '" << w.name << "' an unnamed " << node << "\n" << dump;
        }
        return counts;
    }

    /// The program's own controls in window `title` against the golden file `file`
    /// (tests/client/app/a11y): a renamed, dropped or re-roled control shows as a changed line.
    /// LANYX_UPDATE_GOLDEN=1 writes the files from the program instead.
    void ExpectGolden(const std::string& file, const std::string& title) {
        const std::string actual = Reader({"dump", "--stable", "--window", title}) + "\n";
        ASSERT_NE(actual, "\n") << "no window '" << title << "'";
        const std::string path = std::string(A11Y_GOLDEN_DIR) + "/" + file;
        if (g_getenv("LANYX_UPDATE_GOLDEN")) {
            ASSERT_TRUE(g_file_set_contents(path.c_str(), actual.c_str(), -1, nullptr)) << path;
            return;
        }
        g_autofree gchar* expected = nullptr;
        ASSERT_TRUE(g_file_get_contents(path.c_str(), &expected, nullptr, nullptr)) << path;
        EXPECT_EQ(expected, actual) << "the accessible tree of '" << title << "' differs from " << path
                                    << " (LANYX_UPDATE_GOLDEN=1 rewrites it)";
    }

    void StartProgram() {
        lanyx = std::make_unique<apptest::LanyxProcess>(folders, host);
        log = lanyx->LogPath();
        ASSERT_TRUE(apptest::WaitForLog(log, "navigate complete: http://" + host + "/mcs_login.htm", 30s))
            << apptest::ReadLog(log);
    }

    void PushNewCase() {
        ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"newcase","caseId":11,"title":"发货","nickName":"买家甲"})")
                      .status,
                  200u);
        ASSERT_TRUE(apptest::WaitForLog(log, "es_onNewCaseComing--Invoke success", 20s)) << apptest::ReadLog(log);
    }

    /// Clicks row `row` of the tray menu, as a panel does.
    void TrayClick(std::size_t row) {
        if (!panel) {
            ASSERT_TRUE(TrayTest::WaitFor([&] { return !watcher.registrations.empty(); }, 20000));
            owner = watcher.registrations[0].sender;
            menu = watcher.registrations[0].service + "/Menu";
            panel = TrayTest::Connect();
            ASSERT_NE(panel, nullptr);
        }
        const auto rows = TrayTest::MenuLayout(panel, owner, menu);
        ASSERT_EQ(rows.size(), 6u);
        g_autoptr(GVariant) r =
            TrayTest::Call(panel, owner, menu, kMenu, "Event",
                           g_variant_new("(isvu)", rows[row].id, "clicked", g_variant_new_int32(0), 0u), "()");
        ASSERT_TRUE(r);
    }

    TrayTest::FakeStatusWatcher watcher;
    GDBusConnection* panel = nullptr;
    std::string owner, menu;

private:
    GPid m_launcher = 0;
};

// Each window the agent meets, read as a screen reader reads it: every control the agent can
// operate has a role and a name.
TEST_F(AccessibilityGuiTest, EveryWindowNamesWhatTheAgentOperates) {
    ASSERT_NO_FATAL_FAILURE(StartMarketplace());
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(Wait("商家账号", "entry")) << "the login page's tree is not reachable";
    CheckWindows("login");
    ExpectGolden("login.txt", "Lanyx 登录");

    ASSERT_TRUE(apptest::SignInAsDemoAgent(*lanyx, host)) << apptest::ReadLog(log);
    ASSERT_TRUE(apptest::WaitAgentOnline(*market)) << market->Get("/control/agents").body;
    ASSERT_NO_FATAL_FAILURE(PushNewCase());
    ASSERT_TRUE(Wait("*买家甲*", "list item")) << Reader({"dump"});
    CheckWindows("workbench");
    ExpectGolden("workbench.txt", "Lanyx 工作台");

    const std::size_t windows = Counts(Reader({"dump"})).size();
    ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"tips","title":"交易提醒",)"
                                           R"("content":"买家 <b>小林</b> 已付款，请尽快发货。","url":"http://)" +
                                               host + R"(/shop.htm"})")
                  .status,
              200u);
    ASSERT_TRUE(apptest::Until([&] { return Counts(Reader({"dump"})).size() > windows; }, 20s))
        << "no popup: " << Reader({"dump"});
    CheckWindows("notice popup");
    ExpectGolden("popup.txt", "交易提醒");

    ASSERT_NO_FATAL_FAILURE(TrayClick(4));
    ASSERT_TRUE(Wait("关于 Lanyx", "")) << Reader({"dump"});
    CheckWindows("about box");
    ExpectGolden("about.txt", "关于 Lanyx");

    ASSERT_NO_FATAL_FAILURE(TrayClick(5));
    ASSERT_TRUE(Wait("退出但保留所有会话", "radio button")) << Reader({"dump"});
    CheckWindows("close prompt");
    ExpectGolden("close-prompt.txt", "关闭提示");
}

// The close prompt answered by accessible actions alone: "keep all" chosen, OK pressed, the
// choice stored for the agent and the program ended.
TEST_F(AccessibilityGuiTest, TheClosePromptAnswersThroughAccessibleActionsAlone) {
    {
        // The agent's earlier answer was "end all": keeping them must be stored over it.
        Registry registry(folders.config);
        ASSERT_TRUE(Profile(registry).WriteInt(kAgent, u"CloseAllorReserve", 1));
    }
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_NO_FATAL_FAILURE(PushNewCase());
    ASSERT_NO_FATAL_FAILURE(TrayClick(5));
    ASSERT_TRUE(Wait("退出但保留所有会话", "radio button")) << Reader({"dump"});
    EXPECT_FALSE(Wait("退出但保留所有会话", "radio button", "checked", 0)) << "opened with the stored choice";

    ASSERT_TRUE(Do("退出但保留所有会话", "radio button"));
    ASSERT_TRUE(Wait("退出但保留所有会话", "radio button", "checked")) << Reader({"dump"});
    EXPECT_FALSE(lanyx->Exited()) << "choosing is not answering";
    ASSERT_TRUE(Do("确 定", "push button")) << Reader({"dump"});

    ASSERT_EQ(lanyx->WaitExit(20s), 0) << apptest::ReadLog(log);
    Registry registry(folders.config);
    EXPECT_EQ(Profile(registry).GetInt(kAgent, u"CloseAllorReserve", 9), 0u);
}

// A pushed case is said by the workbench's polite live region, which names the buyer.
TEST_F(AccessibilityGuiTest, ANewCaseIsAnnouncedPolitely) {
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_NO_FATAL_FAILURE(PushNewCase());
    std::string said;
    ASSERT_TRUE(apptest::Until(
        [&] {
            said = Reader({"text", "--attr", "id=announce", "--timeout", "1"});
            return said.find("买家甲") != std::string::npos;
        },
        20s))
        << "the live region says: " << said << "\n"
        << Reader({"dump"});
    EXPECT_NE(said.find("新会话"), std::string::npos) << said;
    EXPECT_NE(said.find("container-live=polite"), std::string::npos) << said;
    EXPECT_NE(said.find(" live=polite"), std::string::npos) << said;
}

// A screen reader user's day, by the keyboard and the reader alone: from the login window's
// first field to the workbench (Tab walks the form in the order it is read), a pushed case
// found in the list by its buyer, opened, its message read and answered, then the program
// left through the close prompt.
TEST_F(AccessibilityGuiTest, TheKeyboardAloneSignsInAnswersACaseAndExits) {
    {
        Registry registry(folders.config);
        ASSERT_TRUE(Profile(registry).WriteInt(kAgent, u"CloseAllorReserve", 1));
    }
    ASSERT_NO_FATAL_FAILURE(StartMarketplace());
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    std::vector<std::string> windows;
    ASSERT_TRUE(apptest::Until([&] { return (windows = apptest::Windows(*lanyx)).size() == 1; }, 10s));
    apptest::Run({"xdotool", "windowfocus", "--sync", windows[0]});
    ASSERT_TRUE(Wait("商家账号", "entry", "focused")) << Reader({"dump"});

    const struct {
        const char* text;
        const char* next;  // the field Tab leads to, as read
        const char* nextRole;
    } fields[] = {{"12345", "客服编号", "entry"}, {"3", "密码", "password text"}, {"secret", nullptr, nullptr}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.text);
        apptest::Run({"xdotool", "type", "--delay", "30", f.text});
        if (!f.next) break;
        apptest::Run({"xdotool", "key", "Tab"});
        ASSERT_TRUE(Wait(f.next, f.nextRole, "focused")) << Reader({"dump"});
    }
    apptest::Run({"xdotool", "key", "Return"});
    ASSERT_TRUE(apptest::WaitForLog(log, "navigate complete: http://" + host + "/home_desk.htm", 30s))
        << apptest::ReadLog(log);

    ASSERT_TRUE(apptest::WaitAgentOnline(*market)) << market->Get("/control/agents").body;
    ASSERT_NO_FATAL_FAILURE(PushNewCase());
    ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"newmsg","caseId":11,"msgId":5,)"
                                           R"("content":"请问今天能发货吗？"})")
                  .status,
              200u);
    ASSERT_TRUE(Wait("*买家甲*", "list item")) << Reader({"dump"});

    // Tab from wherever the page left the focus until the reader says the case has it.
    std::string focused, walked;
    for (int tabs = 0; tabs < 30 && focused.find("买家甲") == std::string::npos; ++tabs) {
        apptest::Run({"xdotool", "key", "Tab"});
        focused = Reader({"focus", "--timeout", "2"});
        walked += focused;
    }
    ASSERT_NE(focused.find("list item"), std::string::npos) << "Tab never reached the case; it went through\n"
                                                            << walked << Reader({"dump"});
    apptest::Run({"xdotool", "key", "Return"});
    ASSERT_TRUE(Wait("回复", "entry", "focused")) << "opening a case leads to its reply\n" << Reader({"dump"});
    std::string said;
    EXPECT_TRUE(apptest::Until(
        [&] {
            said = Reader({"text", "--name", "消息", "--timeout", "1"});
            return said.find("请问今天能发货吗？") != std::string::npos;
        },
        10s))
        << "the conversation reads: " << said;

    apptest::Run({"xdotool", "type", "--delay", "30", "shipping today"});
    apptest::Run({"xdotool", "key", "Return"});
    EXPECT_TRUE(apptest::Until(
        [&] { return market->Get("/control/messages").body.find("shipping today") != std::string::npos; }, 15s))
        << market->Get("/control/messages").body << apptest::ReadLog(log);

    // The panel's menu opens the prompt, which takes the keyboard: Down chooses "keep all",
    // Enter answers.
    ASSERT_NO_FATAL_FAILURE(TrayClick(5));
    ASSERT_TRUE(Wait("关闭所有会话并退出", "radio button", "focused")) << Reader({"dump"});
    apptest::Run({"xdotool", "key", "Down"});
    ASSERT_TRUE(Wait("退出但保留所有会话", "radio button", "checked")) << Reader({"dump"});
    apptest::Run({"xdotool", "key", "Return"});
    ASSERT_EQ(lanyx->WaitExit(20s), 0) << apptest::ReadLog(log);
    Registry registry(folders.config);
    EXPECT_EQ(Profile(registry).GetInt(kAgent, u"CloseAllorReserve", 9), 0u);
}

}  // namespace
