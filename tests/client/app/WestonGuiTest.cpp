// The real lanyx on headless weston against the real marketplace. Weston tells a test nothing of
// its windows and offers neither activation nor layer surfaces, so what the program asks of it
// is read from the program's own Wayland protocol log (WAYLAND_DEBUG): the login window's size,
// the close prompt's window; the rest from its log and its processes.
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/FakeStatusWatcher.h"
#include "tests/support/MenuLayout.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/RecordingBrowser.h"
#include "tests/support/WaylandLanyx.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

using namespace std::chrono_literals;
using apptest::CompositorKind;
using apptest::Login;

namespace {

class WestonLanyxTest : public apptest::OnHeadlessCompositor<CompositorKind::Weston> {
protected:
    /// The environment of a lanyx whose requests to the compositor go to protocolLog.
    apptest::LanyxEnvironment Traced(std::vector<std::pair<std::string, std::string>> vars = {}) {
        vars.emplace_back("WAYLAND_DEBUG", "client");
        return {std::move(vars), protocolLog};
    }
    /// Waits up to `limit` for the protocol log to hold `request`.
    bool Requested(const std::string& request, std::chrono::milliseconds limit = 20s) {
        return apptest::Until([&] { return ReadAll(protocolLog).find(request) != std::string::npos; }, limit);
    }

    std::string protocolLog = dir / "wayland.log";
};

TEST_F(WestonLanyxTest, LoginWindowAsksForItsSizeAndTheFormSignsIn) {
    ASSERT_NO_FATAL_FAILURE(StartMarketplace());
    ASSERT_NO_FATAL_FAILURE(StartLanyx(Login::ByHand, Traced()));
    ASSERT_TRUE(apptest::WaitForLog(log, "display: place top-levels 0, keep above 0, raise without token 0", 1s))
        << apptest::ReadLog(log);
    // One top-level: the login window with its title and a fixed size of its own.
    ASSERT_TRUE(Requested("set_title(\"Lanyx 登录\")"));
    EXPECT_TRUE(Requested("set_window_geometry(0, 0, 254, 561)"));
    EXPECT_TRUE(Requested("set_min_size(254, 561)"));
    EXPECT_TRUE(Requested("set_max_size(254, 561)"));
    EXPECT_EQ(apptest::Count(ReadAll(protocolLog), ".get_toplevel("), 1u) << "the main frame stays hidden";
    lanyx->Terminate();
    ASSERT_EQ(lanyx->WaitExit(10s), 0);

    ASSERT_NO_FATAL_FAILURE(SignIn());
}

TEST_F(WestonLanyxTest, SecondStartWithoutATokenAsksForAttention) {
    ASSERT_NO_FATAL_FAILURE(StartMarketplace());
    ASSERT_NO_FATAL_FAILURE(SignIn());
    {
        apptest::LanyxProcess second(folders, host,
                                     EnvironmentFor({{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", ""}}, {}}));
        EXPECT_EQ(second.WaitExit(20s), 0) << "the second one leaves";
    }
    EXPECT_TRUE(apptest::WaitForLog(log, "another lanyx asked for the front (no token)", 5s)) << apptest::ReadLog(log);
    EXPECT_TRUE(apptest::WaitForLog(log, "no activation token: asking for attention", 5s)) << apptest::ReadLog(log);
    EXPECT_FALSE(lanyx->Exited());
}

TEST_F(WestonLanyxTest, ExitWithAnOpenCaseAsksAndLeavesNothingRunning) {
    TrayTest::FakeStatusWatcher watcher;
    ASSERT_TRUE(watcher.Start());
    ASSERT_NO_FATAL_FAILURE(StartMarketplace());
    ASSERT_NO_FATAL_FAILURE(SignIn(Traced()));
    ASSERT_TRUE(apptest::Until([&] { return apptest::AnyAgentOnline(market->Get("/control/agents").body); }, 60s));
    ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"newcase","caseId":11,"title":"发货","nickName":"买家甲"})")
                  .status,
              200u);
    ASSERT_TRUE(apptest::WaitForLog(log, "es_onNewCaseComing--Invoke success", 20s)) << apptest::ReadLog(log);
    ASSERT_TRUE(TrayTest::WaitFor([&] { return !watcher.registrations.empty(); }, 10000));
    GDBusConnection* panel = TrayTest::Connect();
    ASSERT_NE(panel, nullptr);
    const std::string owner = watcher.registrations[0].sender, menu = watcher.registrations[0].service + "/Menu";
    const auto rows = TrayTest::MenuLayout(panel, owner, menu);
    ASSERT_EQ(rows.size(), 6u);

    // The tray's exit with a case open asks first: the prompt's window, of its size.
    g_autoptr(GVariant) clicked =
        TrayTest::Call(panel, owner, menu, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", rows[5].id, "clicked", g_variant_new_int32(0), 0u), "()");
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(Requested("set_title(\"关闭提示\")", 10s)) << "no prompt";
    EXPECT_TRUE(Requested("set_min_size(360, 170)", 1s));
    EXPECT_FALSE(lanyx->Exited()) << "the program waits for the answer";

    // The agent's signal ends it, with everything it started.
    const auto started = ProcessesOfLanyx();
    EXPECT_FALSE(started.empty());
    lanyx->Terminate();
    EXPECT_EQ(lanyx->WaitExit(15s), 0) << apptest::ReadLog(log);
    auto running = [&] { return apptest::StillRunning(started); };
    EXPECT_TRUE(apptest::Until([&] { return running().empty(); }, 10s)) << "still running: " << running();
    g_object_unref(panel);
}

// A trade tip where the compositor lets a program neither place a window nor hold one to a
// corner: a desktop notification with the notice's text, without its markup, and where it stands
// in the queue; its "查 看" opens the notice in the desktop's browser.
TEST_F(WestonLanyxTest, ATradeTipIsADesktopNotificationWhoseViewOpensIt) {
    const apptest::RecordingBrowser browser(dir / "desktop");
    TrayTest::FakeNotificationServer notices;
    ASSERT_TRUE(notices.Start());
    ASSERT_NO_FATAL_FAILURE(StartMarketplace());
    ASSERT_NO_FATAL_FAILURE(SignIn({browser.Environment(), {}}));
    EXPECT_TRUE(apptest::WaitForLog(log, "notices are shown as desktop notifications", 1s)) << apptest::ReadLog(log);
    ASSERT_TRUE(apptest::Until([&] { return apptest::AnyAgentOnline(market->Get("/control/agents").body); }, 60s));

    const std::string url = "http://" + host + "/shop.htm";
    ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"tips","title":"交易提醒",)"
                                           R"("content":"买家 <b>小林</b> 已付款<script>x()</script>，请尽快发货。","url":")" +
                                               url + R"("})")
                  .status,
              200u);
    ASSERT_TRUE(TrayTest::WaitFor([&] { return !notices.notified.empty(); }, 20000)) << apptest::ReadLog(log);
    const auto shown = notices.notified.back();
    EXPECT_EQ(shown.summary, "交易提醒");
    EXPECT_NE(shown.body.find("买家 小林 已付款，请尽快发货。"), std::string::npos) << shown.body;
    EXPECT_EQ(shown.body.find('<'), std::string::npos) << "markup reached the desktop: " << shown.body;
    EXPECT_NE(shown.body.find("1/1"), std::string::npos) << shown.body;
    EXPECT_EQ(shown.Label("view"), "查 看");

    notices.Invoke(shown.id, "view");
    EXPECT_TRUE(apptest::Until([&] { return browser.Opened().find(url) != std::string::npos; }, 10s))
        << "the browser was given: " << browser.Opened() << apptest::ReadLog(log);
    EXPECT_FALSE(lanyx->Exited());
}

}  // namespace
