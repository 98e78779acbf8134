// The real lanyx's tray on a private session bus, seen the way a panel sees it: the item
// registers with the panel's watcher, offers the five-row menu with the tips toggle checked
// from "ShowTips", a click on the toggle turns it off, activating the item brings the
// program's window forward through the page's counter reset, and "退出" ends the program.
#include "tests/support/FakeStatusWatcher.h"
#include "tests/support/MenuLayout.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/SignedInLanyx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>


using namespace std::chrono_literals;

namespace {

constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

using TrayTest::MenuLayout;
using TrayTest::MenuRow;

bool TipsChecked(const MenuRow& row) {
    auto it = row.numbers.find("toggle-state");
    return it != row.numbers.end() && it->second == 1;
}

/// The program's folders and a panel's watcher on the private bus, on a display of its own.
class LanyxTrayTest : public apptest::SignedInLanyxTest {
protected:
    TrayTest::FakeStatusWatcher watcher;
};

TEST_F(LanyxTrayTest, PanelSeesTheMenuTogglesTipsActivatesAndExits) {
    ASSERT_TRUE(watcher.Start());
    // No web application: the login window shows the error page, the tray works all the same.
    apptest::LanyxProcess lanyx(folders, "127.0.0.1:1");
    ASSERT_TRUE(lanyx.Started());
    ASSERT_TRUE(TrayTest::WaitFor([&] { return !watcher.registrations.empty(); }, 30000))
        << apptest::ReadLog(lanyx.LogPath());
    const std::string owner = watcher.registrations[0].sender;
    const std::string item = watcher.registrations[0].service;
    GDBusConnection* panel = TrayTest::Connect();
    ASSERT_NE(panel, nullptr);

    g_autoptr(GVariant) tip = TrayTest::GetProperty(panel, owner, item, kItem, "ToolTip");
    ASSERT_TRUE(tip);
    const gchar* title = nullptr;
    g_variant_get_child(tip, 2, "&s", &title);
    EXPECT_STREQ(title, "Lanyx-未登录");

    std::vector<MenuRow> rows = MenuLayout(panel, owner, item + "/Menu");
    ASSERT_EQ(rows.size(), 6u);
    const char* labels[] = {"打开主窗口(_O)", "弹出交易提醒(_D)", nullptr, "帮助(_H)", "关于(_A)", "退出(_X)"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        if (labels[i]) EXPECT_EQ(rows[i].text["label"], labels[i]);
        else EXPECT_EQ(rows[i].text["type"], "separator");
    }
    EXPECT_TRUE(TipsChecked(rows[1])) << "\"ShowTips\" starts on";

    // The agent turns the trade tips off from the menu; the next look at the menu shows it.
    g_autoptr(GVariant) clicked =
        TrayTest::Call(panel, owner, item + "/Menu", kMenu, "Event",
                       g_variant_new("(isvu)", rows[1].id, "clicked", g_variant_new_int32(0), 0u), "()");
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(TrayTest::WaitFor([&] {
        const auto now = MenuLayout(panel, owner, item + "/Menu");
        return now.size() == 6u && !TipsChecked(now[1]);
    }));

    // A double-click on the icon: the page's message counter is reset on the way forward.
    g_autoptr(GVariant) activated =
        TrayTest::Call(panel, owner, item, kItem, "Activate", g_variant_new("(ii)", 0, 0), "()");
    EXPECT_TRUE(activated);
    EXPECT_TRUE(apptest::WaitForLog(lanyx.LogPath(), "CallJavaScript:es_resetMessageQueueCounter", 10s))
        << apptest::ReadLog(lanyx.LogPath());
    EXPECT_FALSE(lanyx.Exited());

    // "退出(&X)": no conversation is open, so nothing is asked and the program ends a second later.
    g_autoptr(GVariant) exit =
        TrayTest::Call(panel, owner, item + "/Menu", kMenu, "Event",
                       g_variant_new("(isvu)", rows[5].id, "clicked", g_variant_new_int32(0), 0u), "()");
    EXPECT_TRUE(exit);
    EXPECT_EQ(lanyx.WaitExit(15s), 0) << apptest::ReadLog(lanyx.LogPath());
    g_object_unref(panel);
}

/// A signed-in program with one open conversation, reached through its tray on the private bus.
class SignedInTrayTest : public LanyxTrayTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(watcher.Start());
        ASSERT_NO_FATAL_FAILURE(StartSignedIn());
        ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"newcase","caseId":11,"title":"发货","nickName":"买家甲"})")
                      .status,
                  200u);
        ASSERT_TRUE(apptest::WaitForLog(log, "es_onNewCaseComing--Invoke success", 20s)) << apptest::ReadLog(log);
        ASSERT_TRUE(TrayTest::WaitFor([&] { return !watcher.registrations.empty(); }, 10000));
        owner = watcher.registrations[0].sender;
        menu = watcher.registrations[0].service + "/Menu";
        panel = TrayTest::Connect();
        ASSERT_NE(panel, nullptr);
        rows = MenuLayout(panel, owner, menu);
        ASSERT_EQ(rows.size(), 6u);
    }
    void TearDown() override {
        if (panel) g_object_unref(panel);
        LanyxTrayTest::TearDown();
    }

    bool Click(std::size_t row) {
        g_autoptr(GVariant) r = TrayTest::Call(panel, owner, menu, kMenu, "Event",
                                               g_variant_new("(isvu)", rows[row].id, "clicked", g_variant_new_int32(0), 0u), "()");
        return r != nullptr;
    }
    std::string Prompt() { return apptest::WindowOfSize(*lanyx, "360x170"); }
    std::string AboutBox() {
        return apptest::Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(lanyx->Pid()), "--name", "关于 Lanyx"});
    }
    bool LoggedOut() {
        return apptest::Compact(market->Get("/control/agents").body).find("\"state\":\"logged-out\"") != std::string::npos;
    }
    /// SIGTERM; the seconds the program took to end, or -1 when it did not within 10 s.
    double TerminateAndTime() {
        const auto start = std::chrono::steady_clock::now();
        lanyx->Signal(SIGTERM);
        const int status = lanyx->WaitExit(10s);
        if (status < 0) return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::string owner, menu;
    GDBusConnection* panel = nullptr;
    std::vector<MenuRow> rows;
};

// With a conversation open the exit asks first: Cancel keeps the program running, and the next
// exit asks again; OK goes on and the agent is logged out.
TEST_F(SignedInTrayTest, ExitWithAnOpenConversationAsksFirst) {
    auto answer = [&](const char* key) {
        const std::string w = Prompt();
        apptest::Run({"xdotool", "windowfocus", "--sync", w});
        apptest::Run({"xdotool", "key", "--window", w, key});
    };

    ASSERT_TRUE(Click(5));
    ASSERT_TRUE(apptest::Until([&] { return !Prompt().empty(); }, 10s)) << apptest::ReadLog(log);
    answer("Escape");
    ASSERT_TRUE(apptest::Until([&] { return Prompt().empty(); }, 10s));

    // Still running: the next exit asks again, and this time goes on.
    ASSERT_TRUE(Click(5));
    ASSERT_TRUE(apptest::Until([&] { return !Prompt().empty(); }, 10s)) << "Cancel allowed a later exit";
    EXPECT_FALSE(lanyx->Exited());
    answer("Return");
    EXPECT_EQ(lanyx->WaitExit(15s), 0) << apptest::ReadLog(log);
    EXPECT_TRUE(apptest::Until([&] { return LoggedOut(); }, 10s)) << market->Get("/control/agents").body;
}

// The agent's exit question does not stop the push road: a message pushed while the close
// prompt waits reaches the workbench, and the prompt stays open.
TEST_F(SignedInTrayTest, APushReachesTheWorkbenchWhileTheClosePromptIsOpen) {
    ASSERT_TRUE(Click(5));
    ASSERT_TRUE(apptest::Until([&] { return !Prompt().empty(); }, 10s)) << apptest::ReadLog(log);
    const std::size_t shownBefore = apptest::Count(apptest::ReadLog(log), "OnRecvPushNewMsg vtResult.lVal = 1");
    const auto pushed = std::chrono::steady_clock::now();
    ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"newmsg","caseId":11,"customerId":88,)"
                                           R"("msgId":501,"content":"提示框开着也能收到"})")
                  .status,
              200u);
    ASSERT_TRUE(apptest::Until(
        [&] { return apptest::Count(apptest::ReadLog(log), "OnRecvPushNewMsg vtResult.lVal = 1") > shownBefore; }, 10s))
        << "the message waited for the prompt: " << apptest::ReadLog(log);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pushed).count();
    RecordProperty("push_to_page_ms_with_prompt_open", std::to_string(static_cast<int>(seconds * 1000)));
    EXPECT_FALSE(Prompt().empty()) << "the prompt is still waiting for the agent";
    EXPECT_FALSE(lanyx->Exited());
}

// A supervisor's SIGTERM ends the program whatever question is open: the agent is signed out
// and the process is gone in about a second.
TEST_F(SignedInTrayTest, SigtermEndsTheProgramWithTheClosePromptOpen) {
    ASSERT_TRUE(Click(5));
    ASSERT_TRUE(apptest::Until([&] { return !Prompt().empty(); }, 10s)) << apptest::ReadLog(log);
    const double took = TerminateAndTime();
    ASSERT_GE(took, 0) << "still running with the prompt open: " << apptest::ReadLog(log);
    RecordProperty("sigterm_exit_ms", std::to_string(static_cast<int>(took * 1000)));
    EXPECT_TRUE(apptest::Until([&] { return LoggedOut(); }, 5s)) << market->Get("/control/agents").body;
    EXPECT_NE(apptest::ReadLog(log).find("signal exit, logout sent"), std::string::npos);
}

TEST_F(SignedInTrayTest, SigtermEndsTheProgramWithTheAboutBoxOpen) {
    ASSERT_TRUE(Click(4));
    ASSERT_TRUE(apptest::Until([&] { return !AboutBox().empty(); }, 10s)) << apptest::ReadLog(log);
    const double took = TerminateAndTime();
    ASSERT_GE(took, 0) << "still running with the About box open: " << apptest::ReadLog(log);
    EXPECT_TRUE(apptest::Until([&] { return LoggedOut(); }, 5s)) << market->Get("/control/agents").body;
}

}  // namespace
