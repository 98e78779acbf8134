// The lanyx program under a virtual display against the real marketplace on loopback.
#include "tests/support/ProcessTree.h"
#include "tests/support/SignedInLanyx.h"

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>

using namespace std::chrono_literals;
using apptest::LanyxProcess;
using apptest::WaitForLog;

namespace {

// A small static login form that the constructor writes as web/login_desk.htm; the tests that
// start a marketplace with --web-root pointing at that folder serve it as the page the program
// loads first.
constexpr char kLoginPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>登录</title><style>"
    "body{font-family:sans-serif;margin:0;padding:16px}h1{font-size:16px;color:#2f6db5}"
    "input{width:100%;box-sizing:border-box;margin:6px 0;padding:6px}"
    "button{width:100%;padding:8px;background:#2f6db5;color:#fff;border:0}</style></head>"
    "<body><h1>Lanyx 客服登录</h1><input placeholder=\"账号\"><input type=\"password\" placeholder=\"密码\">"
    "<button>登录</button></body></html>";

class LanyxProcessTest : public apptest::SignedInLanyxTest {
protected:
    // Each test gets its own web folder under the fixture's temporary directory, so a marketplace
    // started with --web-root=<dir>/web serves this page without touching shared files.
    LanyxProcessTest() {
        mkdir((dir.Path() + "/web").c_str(), 0700);
        std::ofstream(dir.Path() + "/web/login_desk.htm") << kLoginPage;
    }

    /// A picture of the screen once the window's page area shows something (a load finishes a
    /// little before the web process paints). False when it stayed blank.
    bool Screenshot(const std::string& name, const std::string& windowId) {
        // The directory may already exist from an earlier test, so a failing mkdir is ignored
        // here.
        mkdir(LANYX_SCREENSHOT_DIR, 0755);
        const std::string path = std::string(LANYX_SCREENSHOT_DIR) + "/" + name + ".png";
        // xdotool --shell prints lines such as X=..., Y=..., WIDTH=..., HEIGHT=...; each sscanf
        // below only assigns when its own prefix matches, so the loop picks out the four numbers
        // whatever their order.
        const std::string geometry = apptest::Run({"xdotool", "getwindowgeometry", "--shell", windowId});
        int x = 0, y = 0, w = 0, h = 0;
        std::istringstream lines(geometry);
        for (std::string line; std::getline(lines, line);) {
            std::sscanf(line.c_str(), "X=%d", &x);
            std::sscanf(line.c_str(), "Y=%d", &y);
            std::sscanf(line.c_str(), "WIDTH=%d", &w);
            std::sscanf(line.c_str(), "HEIGHT=%d", &h);
        }
        // The crop drops one pixel at the left, right and bottom edges and 30 rows at the top plus
        // one. For example, a 254x561 window at 10,20 gives 252x530+11+50.
        const std::string page = std::to_string(w - 2) + "x" + std::to_string(h - 31) + "+" + std::to_string(x + 1) +
                                 "+" + std::to_string(y + 30);
        // The root window is grabbed again every 100 ms for up to 10 s, because painting lags a
        // little behind the logged load.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            apptest::Run({"import", "-window", "root", path});
            const std::string spread =
                apptest::Run({"convert", path, "-crop", page, "+repage", "-format", "%[fx:standard_deviation]", "info:"});
            // A uniformly coloured crop has a standard deviation near zero, so anything above 0.01
            // counts as painted; an empty answer means convert failed and the loop tries again.
            if (!spread.empty() && std::atof(spread.c_str()) > 0.01) return true;
            g_usleep(100000);
        }
        return false;
    }

    // Wraps the support helper so tests in this fixture list the process's visible windows in one
    // place.
    static std::vector<std::string> LanyxWindows(const LanyxProcess& lanyx) { return apptest::Windows(lanyx); }
};

// Runs the program directly without a display or marketplace, checking only the exit status and
// the text for each argument.
TEST(LanyxCommandLineTest, VersionHelpAndUnknownArguments) {
    struct Row {
        const char* argument;
        int status;
        const char* says;
    };
    const Row rows[] = {
        {"--version", 0, "lanyx "},
        {"--help", 0, "Usage: lanyx"},
        {"--frobnicate", 2, "unknown argument --frobnicate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        gchar* out = nullptr;
        gchar* err = nullptr;
        gint status = -1;
        const gchar* argv[] = {LANYX_PROGRAM, row.argument, nullptr};
        // g_spawn_sync blocks until the child exits and fills out and err with its captured
        // output.
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                                 &err, &status, nullptr));
        // Output and error text are joined because the expected phrase may appear on either
        // stream.
        const std::string text = std::string(out ? out : "") + (err ? err : "");
        g_free(out);
        g_free(err);
        // g_spawn_check_wait_status succeeds only for a normal exit with status 0, so it must
        // agree with whether the row expects 0.
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr) == (row.status == 0));
        // A child killed by a signal maps to -1, which never equals an expected status.
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, row.status);
        EXPECT_NE(text.find(row.says), std::string::npos) << text;
    }
}

TEST_F(LanyxProcessTest, LoginWindowShowsTheLoginPage) {
    mkt::Marketplace market({"--web-root=" + dir.Path() + "/web"});
    // On failure the marketplace's ready line is printed to show why it did not start.
    ASSERT_TRUE(market.Ready()) << market.ReadyLine();
    const std::string host = "127.0.0.1:" + std::to_string(market.httpPort);
    LanyxProcess lanyx(folders, host);
    ASSERT_TRUE(lanyx.Started());
    // Up to 30 s for the first page to load; the whole log is printed if it never does.
    ASSERT_TRUE(WaitForLog(lanyx.LogPath(), "navigate complete: http://" + host + "/login_desk.htm", 30s))
        << apptest::ReadLog(lanyx.LogPath());
    // Both start-up lines are already written by the time the page has loaded, so a short wait is
    // enough.
    EXPECT_TRUE(WaitForLog(lanyx.LogPath(), "初始化 CRMAPI 成功!", 1s)) << "the API module beside the program";
    EXPECT_TRUE(WaitForLog(lanyx.LogPath(), "启动 vbz 成功!", 1s));

    std::vector<std::string> windows;
    // Polls up to 100 times, 20 ms apart (about 2 s), and stops as soon as any window appears.
    for (int i = 0; i < 100 && windows.empty(); ++i, g_usleep(20000)) windows = LanyxWindows(lanyx);
    ASSERT_EQ(windows.size(), 1u) << "only the login window shows; the main frame stays hidden";
    const std::string geometry = apptest::Run({"xdotool", "getwindowgeometry", windows[0]});
    EXPECT_NE(geometry.find("Geometry: 254x561"), std::string::npos) << geometry;
    EXPECT_NE(apptest::Run({"xprop", "-id", windows[0], "_NET_WM_ICON"}).find("Icon ("), std::string::npos)
        << "the login window carries the program's icon for the taskbar";
    EXPECT_TRUE(Screenshot("lanyx-login", windows[0])) << "the page never painted";
    // The hidden main frame's view and the login window's share one web process.
    std::size_t webProcesses = 0;
    // Linux truncates process names to 15 characters, which is why the comparison uses this
    // shortened name.
    for (const auto& [pid, name] : apptest::ProcessesBelow(lanyx.Pid())) webProcesses += name == "WebKitWebProces";
    EXPECT_EQ(webProcesses, 1u);

    lanyx.Terminate();
    EXPECT_EQ(lanyx.WaitExit(10s), 0);
    struct stat st {};
    // The socket name is built from DISPLAY without its first character, so ":99" gives
    // lanyx-99.sock. A nonzero stat result means the file is gone after a clean exit.
    EXPECT_NE(stat((folders.temp + "/lanyx-" + std::string(g_getenv("DISPLAY")).substr(1) + ".sock").c_str(), &st), 0)
        << "the instance socket goes with the program";
}

// No marketplace is started; the program is pointed at a loopback port that was free a moment ago.
TEST_F(LanyxProcessTest, UnreachableMarketplaceShowsAnErrorPageAndTheProgramStays) {
    // A port nobody listens on: bind one, note it, let it go.
    GSocket* s = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(lo, 0);
    // Port 0 lets the system choose a free port; it is read back from the bound address.
    ASSERT_TRUE(g_socket_bind(s, any, TRUE, nullptr));
    GSocketAddress* bound = g_socket_get_local_address(s, nullptr);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(lo);
    // Releasing the last reference closes the socket, so nothing listens on that port any more.
    g_object_unref(s);

    LanyxProcess lanyx(folders, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(WaitForLog(lanyx.LogPath(), "cannot load http://127.0.0.1:" + std::to_string(port), 30s))
        << apptest::ReadLog(lanyx.LogPath());
    ASSERT_TRUE(WaitForLog(lanyx.LogPath(), "error_desk.htm", 10s)) << "the built-in error page";
    const auto windows = LanyxWindows(lanyx);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(Screenshot("lanyx-unreachable", windows[0])) << "the error page never painted";
    // The error page must not end the program.
    EXPECT_FALSE(lanyx.Exited());
}

// The garbage is written before the program starts, so the program reads the damaged hive at
// start-up.
TEST_F(LanyxProcessTest, CorruptRegistryFileGivesDefaultsAndALogLine) {
    mkt::Marketplace market({"--web-root=" + dir.Path() + "/web"});
    ASSERT_TRUE(market.Ready());
    const std::string hive = Registry(folders.config).HivePath(HKEY_CURRENT_USER);
    std::ofstream(hive, std::ios::binary) << "\x01\x02not a hive at all\xff";
    const std::string host = "127.0.0.1:" + std::to_string(market.httpPort);
    LanyxProcess lanyx(folders, host);
    ASSERT_TRUE(WaitForLog(lanyx.LogPath(), "navigate complete: http://" + host + "/login_desk.htm", 30s))
        << apptest::ReadLog(lanyx.LogPath());
    // The corrupt-hive line is logged before the first page finishes loading, so a short wait
    // suffices once the page is up.
    EXPECT_TRUE(WaitForLog(lanyx.LogPath(), "HKEY_CURRENT_USER.hive is corrupt", 1s)) << apptest::ReadLog(lanyx.LogPath());
    EXPECT_FALSE(lanyx.Exited());
    // The API module's registration may write a fresh hive in its place.
    EXPECT_EQ(ReadAll(hive).find("not a hive at all"), std::string::npos) << "the damaged file was set aside";
}

TEST_F(LanyxProcessTest, SecondLanyxBringsTheFirstToTheFrontAndLeaves) {
    // GTK must be initialised in the test process itself because it opens its own window to take
    // the focus.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    mkt::Marketplace market({"--web-root=" + dir.Path() + "/web"});
    ASSERT_TRUE(market.Ready());
    const std::string host = "127.0.0.1:" + std::to_string(market.httpPort);
    LanyxProcess first(folders, host);
    ASSERT_TRUE(WaitForLog(first.LogPath(), "navigate complete: http://" + host + "/login_desk.htm", 30s))
        << apptest::ReadLog(first.LogPath());

    // Another program takes the focus.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(other), "another program");
    gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
    gtk_widget_show_all(other);
    gtk_window_present(GTK_WINDOW(other));
    auto focusName = [] { return apptest::Run({"xdotool", "getwindowfocus", "getwindowname"}); };
    // Pumps pending GTK events between checks so the test's own window can be mapped and focused.
    // Returns false once the limit passes with the predicate still false.
    auto until = [](const std::function<bool()>& pred, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            while (gtk_events_pending()) gtk_main_iteration();
            g_usleep(20000);
        }
        return true;
    };
    // The focus has to move away first, so that the later focus check shows the first program
    // really came to the front.
    ASSERT_TRUE(until([&] { return focusName() == "another program"; }, 10s)) << focusName();

    LanyxProcess second(folders, host);
    // The second instance hands over to the first and exits on its own with status 0.
    EXPECT_EQ(second.WaitExit(20s), 0) << "the second one leaves";
    EXPECT_TRUE(WaitForLog(first.LogPath(), "another lanyx asked for the front", 5s));
    const auto firstWindows = LanyxWindows(first);
    std::string names;
    // Window names are collected only for the failure message when more than one window shows.
    for (const auto& w : firstWindows) names += apptest::Run({"xdotool", "getwindowname", w}) + "; ";
    ASSERT_EQ(firstWindows.size(), 1u) << "still one login window: " << names;
    auto focused = [] { return apptest::Run({"xdotool", "getwindowfocus"}); };
    // xdotool prints the focused window's id, compared as text with the id listed for the first
    // instance.
    EXPECT_TRUE(until([&] { return focused() == firstWindows[0]; }, 10s)) << "focus is on " << focusName();
    EXPECT_FALSE(first.Exited());
    gtk_widget_destroy(other);
}


using apptest::Compact;
using apptest::Until;

// StartSignedIn (from the fixture) brings up the marketplace and a signed-in program and sets
// market, lanyx, log and host.
TEST_F(LanyxProcessTest, AgentSignsInWorksTakesAPushAndIsForcedOut) {
    // The demo web application the marketplace serves by default.
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    EXPECT_NE(Compact(market->Get("/control/agents").body).find("\"worker\":3"), std::string::npos);
    ASSERT_TRUE(Until([&] { return LanyxWindows(*lanyx).size() == 1; }, 10s));
    const std::string geometry = apptest::Run({"xdotool", "getwindowgeometry", LanyxWindows(*lanyx)[0]});
    // The window must no longer have the login window's size, which shows the workbench has
    // replaced it.
    EXPECT_EQ(geometry.find("Geometry: 254x561"), std::string::npos) << "the workbench, not the login window: " << geometry;
    EXPECT_NE(apptest::Run({"xprop", "-id", LanyxWindows(*lanyx)[0], "_NET_WM_ICON"}).find("Icon ("),
              std::string::npos)
        << "the workbench frame carries the program's icon for the taskbar";
    EXPECT_TRUE(Screenshot("lanyx-workbench", LanyxWindows(*lanyx)[0]));

    // A buyer's message reaches the workbench page and is acknowledged.
    const auto pushed = market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"newmsg","caseId":7,"content":"你好"})");
    ASSERT_EQ(pushed.status, 200u) << pushed.body;
    EXPECT_TRUE(WaitForLog(log, "es_appendMsgs--Invoke success", 20s)) << apptest::ReadLog(log);
    // The marketplace records each push's state; the wait ends once the client's acknowledgement
    // has marked one as acked.
    EXPECT_TRUE(Until([&] { return Compact(market->Get("/control/pushes").body).find("\"state\":\"acked\"") != std::string::npos; },
                      20s))
        << market->Get("/control/pushes").body;

    // A trade tip comes up in the notification popup beside the workbench, without the focus.
    const std::string focusBefore = apptest::Run({"xdotool", "getwindowfocus"});
    ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"tips","title":"新订单","content":"<b>订单</b> 已付款","url":"http://127.0.0.1/order"})")
                  .status,
              200u);
    // The popup is found by its size among the program's windows.
    EXPECT_TRUE(Until([&] { return !apptest::WindowOfSize(*lanyx, "260x160").empty(); }, 20s))
        << "no popup among " << LanyxWindows(*lanyx).size() << " windows";
    EXPECT_EQ(apptest::Run({"xdotool", "getwindowfocus"}), focusBefore) << "the popup never takes the focus";

    // The marketplace signs the agent out: the logout page shows in the login window.
    ASSERT_EQ(market->Post("/control/push", R"({"boss":12345,"worker":3,"kind":"forcelogout","reason":1})").status, 200u);
    EXPECT_TRUE(WaitForLog(log, "navigate complete: http://" + host + "/logout_desk.htm", 30s)) << apptest::ReadLog(log);
    EXPECT_FALSE(lanyx->Exited());
}

TEST_F(LanyxProcessTest, CrashLeavesADumpAndExitStatus52) {
    mkt::Marketplace market({"--web-root=" + dir.Path() + "/web"});
    ASSERT_TRUE(market.Ready());
    // The working folder is set to the temporary directory so that the crash dump is written where
    // the loop below looks for it.
    folders.cwd = dir.Path();
    const std::string host = "127.0.0.1:" + std::to_string(market.httpPort);
    LanyxProcess lanyx(folders, host);
    ASSERT_TRUE(WaitForLog(lanyx.LogPath(), "navigate complete: http://" + host + "/login_desk.htm", 30s))
        << apptest::ReadLog(lanyx.LogPath());
    const std::string log = apptest::ReadLog(lanyx.LogPath());
    // The "after" line is searched for from the "before" line's position, so it must come later in
    // the log.
    const auto before = log.find("before InitBugReport()");
    ASSERT_NE(before, std::string::npos);
    EXPECT_NE(log.find("after InitBugReport()", before), std::string::npos);
    EXPECT_TRUE(WaitForLog(lanyx.LogPath(), "crash handlers checked after the first page", 5s));

    // The pid is read before the signal because the dump's name starts with it.
    const int pid = lanyx.Pid();
    lanyx.Signal(SIGSEGV);
    EXPECT_EQ(lanyx.WaitExit(30s), 52);
    const std::string prefix = "Lanyx" + std::to_string(pid) + "-";
    bool found = false;
    GDir* d = g_dir_open(dir.Path().c_str(), 0, nullptr);
    ASSERT_NE(d, nullptr);
    while (const char* name = g_dir_read_name(d)) {
        const std::string n = name;
        // rfind with position 0 checks only the start, and the size check guards the ".dmp" suffix
        // test on short names.
        if (n.rfind(prefix, 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".dmp") found = true;
    }
    g_dir_close(d);
    EXPECT_TRUE(found) << "no " << prefix << "*.dmp in " << dir.Path();
}

}  // namespace

TEST_F(LanyxProcessTest, CtrlCSignsTheAgentOutBeforeTheProgramEnds) {
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());

    // No prompt is asked (nobody may be at the terminal); the stored choice goes as the reason.
    lanyx->Signal(SIGINT);
    EXPECT_EQ(lanyx->WaitExit(20s), 0);
    const std::string agents = Compact(market->Get("/control/agents").body);
    EXPECT_NE(agents.find("\"state\":\"logged-out\""), std::string::npos) << agents;
    // The logout reason sent without a prompt is expected to be 0.
    EXPECT_NE(agents.find("\"logoutReason\":0"), std::string::npos) << agents;
}
