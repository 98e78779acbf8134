// The real lanyx on headless sway against the real marketplace, read through sway's own tree:
// the login window floats at its size and signs in, a second start with the desktop's token
// brings the workbench forward (without one it asks for attention and leaves the focus), the
// compositor's close hides the workbench to the tray, the exit with an open case asks first, and
// the exit leaves nothing running.
#include "tests/support/FakeStatusWatcher.h"
#include "tests/support/MenuLayout.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/RecordingBrowser.h"
#include "tests/support/WaylandLanyx.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>

using namespace std::chrono_literals;
using apptest::CompositorKind;
using apptest::CompositorWindow;
using apptest::Login;

namespace {

class SwayLanyxTest : public apptest::OnHeadlessCompositor<CompositorKind::Sway> {
protected:
    /// The program's only window once sway shows exactly one that `pred` accepts.
    std::optional<CompositorWindow> OnlyWindow(const std::function<bool(const CompositorWindow&)>& pred,
                                               std::chrono::milliseconds limit = 20s) {
        std::optional<CompositorWindow> found;
        apptest::Until(
            [&] {
                const auto windows = Compositor().WindowsOf(lanyx->Pid());
                if (windows.size() == 1 && pred(windows[0])) found = windows[0];
                return found.has_value();
            },
            limit);
        return found;
    }
    std::string Tree() { return Compositor().SwayMsg({"-t", "get_tree"}); }
    bool Screenshot(const std::string& name, const CompositorWindow& w) {
        mkdir(LANYX_SCREENSHOT_DIR, 0755);
        return Compositor().ScreenshotPainted(std::string(LANYX_SCREENSHOT_DIR) + "/" + name + ".png", w);
    }
};

bool IsLogin(const CompositorWindow& w) { return w.title == "Lanyx 登录"; }

TEST_F(SwayLanyxTest, LoginWindowFloatsAtItsSizeAndTheFormSignsIn) {
    ASSERT_NO_FATAL_FAILURE(StartMarketplace());
    ASSERT_NO_FATAL_FAILURE(StartLanyx(Login::ByHand));
    ASSERT_TRUE(apptest::WaitForLog(log, "display: place top-levels 0, keep above 0, raise without token 0", 1s))
        << "the program knows it is on a compositor: " << apptest::ReadLog(log);
    // Only the login window shows (the main frame stays hidden), at its own size: a tiling
    // compositor would stretch it over the whole output unless it floats.
    const auto login = OnlyWindow([](const CompositorWindow& w) { return IsLogin(w) && w.width == 254; });
    ASSERT_TRUE(login) << Tree();
    EXPECT_EQ(login->width, 254);
    EXPECT_EQ(login->height, 561);
    EXPECT_TRUE(login->floating);
    EXPECT_TRUE(login->focused) << "a new window takes the focus";
    EXPECT_TRUE(Screenshot("wayland-sway-login", *login)) << "the login page never painted";
    lanyx->Terminate();
    ASSERT_EQ(lanyx->WaitExit(10s), 0);

    // The login form, submitted by the page itself, reaches the workbench, which tiles.
    ASSERT_NO_FATAL_FAILURE(SignIn());
    const auto workbench = OnlyWindow([](const CompositorWindow& w) { return !IsLogin(w) && w.width > 254; });
    ASSERT_TRUE(workbench) << Tree();
    EXPECT_FALSE(workbench->floating);
    EXPECT_EQ(workbench->width, apptest::HeadlessCompositor::kWidth);
    EXPECT_TRUE(workbench->focused);
    EXPECT_TRUE(Screenshot("wayland-sway-workbench", *workbench)) << "the workbench never painted";
}

TEST_F(SwayLanyxTest, SecondStartWithTheDesktopsTokenBringsTheWorkbenchForward) {
    ASSERT_NO_FATAL_FAILURE(StartMarketplace());
    ASSERT_NO_FATAL_FAILURE(SignIn());
    ASSERT_TRUE(OnlyWindow([](const CompositorWindow& w) { return !IsLogin(w); })) << Tree();

    // Another program takes the focus.
    const int other = Compositor().StartClient({"weston-flower"});
    ASSERT_GT(other, 0);
    auto focusedPid = [&] {
        for (const auto& w : Compositor().Windows())
            if (w.focused) return w.pid;
        return 0;
    };
    ASSERT_TRUE(apptest::Until([&] { return focusedPid() == other; }, 10s)) << Tree();

    // A launcher's token for the second start: the first comes forward with it.
    const std::string token = Compositor().RunClient({LANYX_ACTIVATION_TOKEN_TOOL, "lanyx"});
    ASSERT_FALSE(token.empty());
    {
        apptest::LanyxProcess second(folders, host, EnvironmentFor({{{"XDG_ACTIVATION_TOKEN", token}}, {}}));
        EXPECT_EQ(second.WaitExit(20s), 0) << "the second one leaves";
    }
    EXPECT_TRUE(apptest::WaitForLog(log, "another lanyx asked for the front (with a token)", 5s)) << apptest::ReadLog(log);
    EXPECT_TRUE(apptest::Until([&] { return focusedPid() == lanyx->Pid(); }, 10s)) << Tree();

    // With sway's own default the same request marks the workbench urgent instead.
    ASSERT_FALSE(Compositor().SwayMsg({"focus_on_window_activation", "urgent"}).empty());
    Compositor().SwayMsg({"[pid=" + std::to_string(other) + "]", "focus"});
    ASSERT_TRUE(apptest::Until([&] { return focusedPid() == other; }, 10s)) << Tree();
    {
        const std::string next = Compositor().RunClient({LANYX_ACTIVATION_TOKEN_TOOL, "lanyx"});
        apptest::LanyxProcess second(folders, host, EnvironmentFor({{{"XDG_ACTIVATION_TOKEN", next}}, {}}));
        EXPECT_EQ(second.WaitExit(20s), 0);
    }
    auto urgent = [&] {
        const auto mine = Compositor().WindowsOf(lanyx->Pid());
        return mine.size() == 1 && mine[0].urgent;
    };
    EXPECT_TRUE(apptest::Until(urgent, 10s)) << Tree();
    EXPECT_EQ(focusedPid(), other);
    Compositor().SwayMsg({"focus_on_window_activation", "focus"});

    // Without a token the compositor keeps the focus where it is; the program says so.
    Compositor().SwayMsg({"[pid=" + std::to_string(other) + "]", "focus"});
    ASSERT_TRUE(apptest::Until([&] { return focusedPid() == other; }, 10s)) << Tree();
    {
        apptest::LanyxProcess third(folders, host,
                                    EnvironmentFor({{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", ""}}, {}}));
        EXPECT_EQ(third.WaitExit(20s), 0);
    }
    EXPECT_TRUE(apptest::WaitForLog(log, "no activation token: asking for attention", 5s)) << apptest::ReadLog(log);
    // GTK still asks with a token of its own making, which sway refuses: the focus stays.
    EXPECT_FALSE(apptest::Until([&] { return focusedPid() != other; }, 2s)) << Tree();
}

/// The share of pixels that differ between two pictures of one size (1 when they cannot be read).
double Changed(const std::string& a, const std::string& b) {
    g_autoptr(GdkPixbuf) pa = gdk_pixbuf_new_from_file(a.c_str(), nullptr);
    g_autoptr(GdkPixbuf) pb = gdk_pixbuf_new_from_file(b.c_str(), nullptr);
    if (!pa || !pb || gdk_pixbuf_get_width(pa) != gdk_pixbuf_get_width(pb) ||
        gdk_pixbuf_get_height(pa) != gdk_pixbuf_get_height(pb) || gdk_pixbuf_get_n_channels(pa) != gdk_pixbuf_get_n_channels(pb))
        return 1;
    const int w = gdk_pixbuf_get_width(pa), h = gdk_pixbuf_get_height(pa), n = gdk_pixbuf_get_n_channels(pa);
    long differ = 0;
    for (int y = 0; y < h; ++y) {
        const guchar* ra = gdk_pixbuf_get_pixels(pa) + y * gdk_pixbuf_get_rowstride(pa);
        const guchar* rb = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb);
        for (int x = 0; x < w; ++x)
            if (std::memcmp(ra + x * n, rb + x * n, 3) != 0) ++differ;
    }
    return static_cast<double>(differ) / (static_cast<double>(w) * h);
}

/// The protocol log's lines about the keyboard, for a failure's message.
std::string KeyboardLines(const std::string& protocolLog) {
    std::istringstream in(ReadAll(protocolLog));
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.find("keyboard") != std::string::npos) out += line + "\n";
    return out;
}

// A trade tip on a wlroots compositor: a surface of the overlay layer held to the output's
// bottom-right corner over the workbench, which takes the keyboard only when the agent asks
// for it and is no window of the compositor's tree.
TEST_F(SwayLanyxTest, ATradeTipIsAnOverlayInTheCornerThatTheKeyboardOpens) {
    const apptest::RecordingBrowser browser(dir / "desktop");
    auto vars = browser.Environment();
    vars.emplace_back("WAYLAND_DEBUG", "client");
    const std::string protocolLog = dir / "wayland.log";
    ASSERT_NO_FATAL_FAILURE(StartMarketplace());
    ASSERT_NO_FATAL_FAILURE(SignIn({vars, protocolLog}));
    EXPECT_TRUE(apptest::WaitForLog(log, "notices are shown in the popup window", 1s)) << apptest::ReadLog(log);
    EXPECT_TRUE(apptest::WaitForLog(log, "layer surfaces 1", 1s)) << apptest::ReadLog(log);
    const auto workbench = OnlyWindow([](const CompositorWindow& w) { return !IsLogin(w); });
    ASSERT_TRUE(workbench) << Tree();
    ASSERT_TRUE(Compositor().ScreenshotPainted(dir / "workbench.png", *workbench));

    // The corner as it is before the tip: the workbench's own pixels.
    CompositorWindow corner;
    corner.width = 260;
    corner.height = 160;
    corner.x = apptest::HeadlessCompositor::kWidth - corner.width - 1;
    corner.y = apptest::HeadlessCompositor::kHeight - corner.height - 1;
    ASSERT_TRUE(Compositor().Screenshot(dir / "corner-before.png", corner));

    ASSERT_TRUE(apptest::Until([&] { return apptest::AnyAgentOnline(market->Get("/control/agents").body); }, 60s));
    ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"tips","title":"交易提醒",)"
                                           R"("content":"买家 <b>小林</b> 已付款，请尽快发货。","url":"http://)" +
                                               host + R"(/shop.htm"})")
                  .status,
              200u);
    ASSERT_TRUE(apptest::Until([&] { return ReadAll(protocolLog).find(".get_layer_surface(") != std::string::npos; }, 20s))
        << "no layer surface asked for";
    const std::string wl = ReadAll(protocolLog);
    const std::size_t asked = wl.find(".get_layer_surface(");
    const std::string line = wl.substr(asked, wl.find('\n', asked) - asked);
    EXPECT_NE(line.find(", 3, "), std::string::npos) << "the overlay layer: " << line;
    EXPECT_NE(wl.find(".set_anchor(10)"), std::string::npos) << "bottom and right";
    EXPECT_NE(wl.find(".set_keyboard_interactivity(0)"), std::string::npos);
    EXPECT_EQ(wl.find(".set_keyboard_interactivity(1)"), std::string::npos) << "it took the keyboard by itself";

    // It shows where the corner was, over the workbench, which keeps the focus.
    double changed = 0;
    EXPECT_TRUE(apptest::Until(
        [&] {
            changed = Compositor().Screenshot(dir / "corner-after.png", corner)
                          ? Changed(dir / "corner-before.png", dir / "corner-after.png")
                          : 0;
            return changed > 0.5;
        },
        10s))
        << "share of the corner changed: " << changed;
    mkdir(LANYX_SCREENSHOT_DIR, 0755);
    EXPECT_TRUE(Compositor().Screenshot(std::string(LANYX_SCREENSHOT_DIR) + "/wayland-sway-popup.png"));
    const auto windows = Compositor().WindowsOf(lanyx->Pid());
    ASSERT_EQ(windows.size(), 1u) << "the tip is no window of the tree: " << Tree();
    EXPECT_TRUE(windows[0].focused);

    // The agent opens it by the keyboard (a virtual one: the headless output has none): Alt+N
    // gives the tip the keyboard, Enter is its "查 看", which opens the notice in the browser
    // and gives the keyboard back.
    // One virtual keyboard for both keys, given a moment to reach the workbench first: each new
    // one makes GTK take the seat's keyboard anew.
    Compositor().RunClient({"wtype", "-s", "500", "-M", "alt", "n", "-m", "alt", "-s", "500", "-k", "Return"});
    EXPECT_NE(ReadAll(protocolLog).find(".set_keyboard_interactivity(1)"), std::string::npos) << "Alt+N did not reach the tip";
    const std::string url = "http://" + host + "/shop.htm";
    EXPECT_TRUE(apptest::Until([&] { return browser.Opened().find(url) != std::string::npos; }, 10s))
        << "the browser was given: " << browser.Opened() << apptest::ReadLog(log) << KeyboardLines(protocolLog);
    EXPECT_TRUE(apptest::Until(
        [&] {
            const std::string now = ReadAll(protocolLog);
            return now.rfind(".set_keyboard_interactivity(0)") > now.rfind(".set_keyboard_interactivity(1)");
        },
        10s))
        << "the tip kept the keyboard";
}

/// A signed-in program with a panel's tray watcher on the private bus and one open case.
class SwayTrayTest : public SwayLanyxTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SwayLanyxTest::SetUp());
        if (IsSkipped()) return;
        ASSERT_TRUE(watcher.Start());
        ASSERT_NO_FATAL_FAILURE(StartMarketplace());
        ASSERT_NO_FATAL_FAILURE(SignIn());
        // The marketplace pushes to an agent it counts online, from the first heartbeat on.
        ASSERT_TRUE(apptest::Until([&] { return apptest::AnyAgentOnline(market->Get("/control/agents").body); }, 60s));
        ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"newcase","caseId":11,"title":"发货","nickName":"买家甲"})")
                      .status,
                  200u);
        ASSERT_TRUE(apptest::WaitForLog(log, "es_onNewCaseComing--Invoke success", 20s)) << apptest::ReadLog(log);
        ASSERT_TRUE(TrayTest::WaitFor([&] { return !watcher.registrations.empty(); }, 10000));
        owner = watcher.registrations[0].sender;
        menu = watcher.registrations[0].service + "/Menu";
        panel = TrayTest::Connect();
        ASSERT_NE(panel, nullptr);
        rows = TrayTest::MenuLayout(panel, owner, menu);
        ASSERT_EQ(rows.size(), 6u);
    }
    void TearDown() override {
        if (panel) g_object_unref(panel);
        SwayLanyxTest::TearDown();
    }
    bool Exit() {
        g_autoptr(GVariant) r =
            TrayTest::Call(panel, owner, menu, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", rows[5].id, "clicked", g_variant_new_int32(0), 0u), "()");
        return r != nullptr;
    }
    /// The program's windows titled `title` in sway's tree.
    std::vector<CompositorWindow> Titled(const std::string& title) {
        std::vector<CompositorWindow> out;
        for (const auto& w : Compositor().WindowsOf(lanyx->Pid()))
            if (w.title == title) out.push_back(w);
        return out;
    }

    TrayTest::FakeStatusWatcher watcher;
    std::string owner, menu;
    GDBusConnection* panel = nullptr;
    std::vector<TrayTest::MenuRow> rows;
};

TEST_F(SwayTrayTest, CompositorsCloseHidesToTheTrayExitAsksAndLeavesNothingRunning) {
    const auto workbench = OnlyWindow([](const CompositorWindow& w) { return !IsLogin(w); });
    ASSERT_TRUE(workbench) << Tree();

    // The compositor's close (a keyboard shortcut, a task bar): the workbench goes to the tray.
    Compositor().SwayMsg({"[pid=" + std::to_string(lanyx->Pid()) + "]", "kill"});
    EXPECT_TRUE(apptest::Until([&] { return Compositor().WindowsOf(lanyx->Pid()).empty(); }, 10s)) << Tree();
    EXPECT_FALSE(lanyx->Exited());

    // The tray's exit with a case open asks first; the prompt floats at its size. Closed by
    // the compositor, it is dismissed: the program stays.
    const std::string kPrompt = "关闭提示";
    ASSERT_TRUE(Exit());
    ASSERT_TRUE(apptest::Until([&] { return Titled(kPrompt).size() == 1; }, 10s)) << Tree();
    const CompositorWindow prompt = Titled(kPrompt)[0];
    EXPECT_EQ(prompt.width, 360);
    EXPECT_EQ(prompt.height, 170);
    EXPECT_TRUE(prompt.floating);
    EXPECT_TRUE(prompt.focused) << Tree();
    Compositor().SwayMsg({"[title=\"^" + kPrompt + "$\"]", "kill"});
    ASSERT_TRUE(apptest::Until([&] { return Titled(kPrompt).empty(); }, 10s)) << Tree();
    EXPECT_FALSE(lanyx->Exited()) << "dismissing the prompt keeps the program";

    // The next exit asks again; the program then ends on the agent's signal with everything
    // it started.
    ASSERT_TRUE(Exit());
    ASSERT_TRUE(apptest::Until([&] { return Titled(kPrompt).size() == 1; }, 10s)) << "the second exit asks again";
    const auto started = ProcessesOfLanyx();
    EXPECT_FALSE(started.empty()) << "its web and network processes";
    lanyx->Terminate();
    EXPECT_EQ(lanyx->WaitExit(15s), 0) << apptest::ReadLog(log);
    auto running = [&] { return apptest::StillRunning(started); };
    EXPECT_TRUE(apptest::Until([&] { return running().empty(); }, 10s)) << "still running: " << running();
    const int pid = lanyx->Pid();
    EXPECT_TRUE(Compositor().WindowsOf(pid).empty()) << Tree();
}

}  // namespace
