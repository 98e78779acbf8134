// The workbench as the agent meets it in the real lanyx under a virtual display, against the real
// marketplace on loopback: alert sounds reaching a sound server, the send hotkey, new-window links
// going to the desktop's browser, and the error page of an unreachable host.
#include "tests/support/SignedInLanyx.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

using namespace std::chrono_literals;
using apptest::Compact;
using apptest::Count;
using apptest::LanyxProcess;
using apptest::ReadLog;
using apptest::Until;
using apptest::WaitForLog;

namespace {

/// A sound server of the test's own on a socket in `dir`, playing into a null sink, and a
/// watcher on it that writes down the file every new playback stream plays. Streams are looked
/// at the moment they appear, well within the short sounds they play.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const std::string& dir) : m_server("unix:" + dir + "/pulse.sock") {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
        // Its cookie, runtime and state files stay in the test's folder.
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
            g_subprocess_launcher_setenv(launcher, name, dir.c_str(), TRUE);
        g_subprocess_launcher_set_stderr_file_path(launcher, (dir + "/pulseaudio.log").c_str());
        g_subprocess_launcher_set_child_setup(launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr,
                                              nullptr);
        const std::string socket = "module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/pulse.sock";
        m_process = g_subprocess_launcher_spawn(launcher, nullptr, "pulseaudio", "-n", "--daemonize=no",
                                                "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
                                                "--high-priority=no", "--log-target=stderr", "-L",
                                                "module-null-sink sink_name=lanyx_test", "-L", socket.c_str(), nullptr);
        g_object_unref(launcher);
        if (!m_process) return;
        if (!Until([&] { return !apptest::Run({"pactl", "--server=" + m_server, "info"}).empty(); }, 30s)) return;
        m_ready = Watch();
    }
    ~PrivateSoundServer() {
        if (m_loop) {
            pa_threaded_mainloop_lock(m_loop);
            if (m_context) {
                pa_context_disconnect(m_context);
                pa_context_unref(m_context);
            }
            pa_threaded_mainloop_unlock(m_loop);
            pa_threaded_mainloop_stop(m_loop);
            pa_threaded_mainloop_free(m_loop);
        }
        if (!m_process) return;
        g_subprocess_send_signal(m_process, SIGTERM);
        g_subprocess_wait(m_process, nullptr, nullptr);
        g_object_unref(m_process);
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool Ready() const { return m_ready; }
    /// What clients are given as PULSE_SERVER.
    const std::string& Address() const { return m_server; }

    /// "application: file" of every playback stream seen so far, in the order they appeared.
    std::vector<std::string> Streams() const {
        std::lock_guard lock(m_mutex);
        return m_streams;
    }
    /// How many streams lanyx opened for its sound with that resource id.
    std::size_t StreamsOf(unsigned resourceId) const {
        const auto all = Streams();
        return std::count(all.begin(), all.end(), "Lanyx: lanyx-sound-" + std::to_string(resourceId) + ".wav");
    }
    std::string Describe() const {
        std::string out = "streams:";
        for (const auto& s : Streams()) out += "\n  " + s;
        return out;
    }

private:
    bool Watch() {
        m_loop = pa_threaded_mainloop_new();
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "lanyx-test-watch");
        pa_context_set_state_callback(
            m_context, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            m_loop);
        pa_context_set_subscribe_callback(m_context, &PrivateSoundServer::OnEvent, this);
        if (pa_context_connect(m_context, m_server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        pa_threaded_mainloop_lock(m_loop);
        pa_threaded_mainloop_start(m_loop);
        pa_context_state_t state;
        // Bounded: a server that goes away moves the state to FAILED.
        while ((state = pa_context_get_state(m_context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
            pa_threaded_mainloop_wait(m_loop);
        bool ok = state == PA_CONTEXT_READY;
        if (ok) {
            pa_operation* op = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
            ok = op != nullptr;
            if (op) pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(m_loop);
        return ok;
    }

    static void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* self) {
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW)
            return;
        if (pa_operation* op = pa_context_get_sink_input_info(c, index, &PrivateSoundServer::OnStream, self))
            pa_operation_unref(op);
    }

    static void OnStream(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
        auto* me = static_cast<PrivateSoundServer*>(self);
        std::lock_guard lock(me->m_mutex);
        if (eol < 0) me->m_streams.push_back("(gone before it was seen)");
        if (eol != 0 || !info) return;
        const char* app = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
        const char* file = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_FILENAME);
        const std::string path = file ? file : "";
        me->m_streams.push_back(std::string(app ? app : "?") + ": " + path.substr(path.rfind('/') + 1));
    }

    std::string m_server;
    GSubprocess* m_process = nullptr;
    bool m_ready = false;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_streams;
};

/// A loopback TCP port held bound and never listened on: connections to it are refused, and no
/// other program can take it while this lives.
class ClosedPort {
public:
    ClosedPort() {
        m_socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
        GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* any = g_inet_socket_address_new(lo, 0);
        if (m_socket && g_socket_bind(m_socket, any, FALSE, nullptr)) {
            GSocketAddress* bound = g_socket_get_local_address(m_socket, nullptr);
            port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
            g_object_unref(bound);
        }
        g_object_unref(any);
        g_object_unref(lo);
    }
    ~ClosedPort() {
        if (m_socket) g_object_unref(m_socket);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port = 0;

private:
    GSocket* m_socket = nullptr;
};

/// A window's size as xdotool gives it ("254x561"), or empty.
std::string SizeOf(const std::string& window) {
    const std::string geometry = apptest::Run({"xdotool", "getwindowgeometry", window});
    const auto at = geometry.find("Geometry: ");
    return at == std::string::npos ? std::string() : geometry.substr(at + 10, geometry.find('\n', at) - at - 10);
}

/// The address of the last page the program finished loading.
std::string LastNavigation(const std::string& log) {
    static const std::string kDone = "navigate complete: ";
    const auto at = log.rfind(kDone);
    if (at == std::string::npos) return {};
    const auto from = at + kDone.size();
    return log.substr(from, log.find('\n', from) - from);
}

/// Every X window of the program, shown or not.
std::set<std::string> AllWindows(const LanyxProcess& lanyx) {
    std::set<std::string> ids;
    std::istringstream out(apptest::Run({"xdotool", "search", "--all", "--pid", std::to_string(lanyx.Pid()), "--name", ""}));
    for (std::string id; out >> id;) ids.insert(id);
    return ids;
}

std::set<std::string> VisibleWindows(const LanyxProcess& lanyx) {
    const auto ids = apptest::Windows(lanyx);
    return {ids.begin(), ids.end()};
}

/// Clicks the middle of `window` with the first button.
void ClickMiddle(const std::string& window) {
    const std::string size = SizeOf(window);
    const int w = std::atoi(size.c_str()), h = std::atoi(size.c_str() + size.find('x') + 1);
    apptest::Run({"xdotool", "mousemove", "--window", window, "--sync", std::to_string(w / 2), std::to_string(h / 2)});
    // Through the X server's test extension: a click sent to a window is ignored by the page.
    apptest::Run({"xdotool", "click", "1"});
}

class WorkbenchGuiTest : public apptest::SignedInLanyxTest {
protected:
    ~WorkbenchGuiTest() override {
        for (const char* name : m_setEnv) unsetenv(name);
    }

    /// Sets a variable of the environment the program inherits, for this test only.
    void SetEnv(const char* name, const std::string& value) {
        setenv(name, value.c_str(), 1);
        m_setEnv.push_back(name);
    }

    /// The workbench's window: the one visible window once the login window is gone.
    static std::string Workbench(const LanyxProcess& lanyx) {
        std::vector<std::string> windows;
        if (!Until([&] { return (windows = apptest::Windows(lanyx)).size() == 1; }, 30s)) return {};
        return windows[0];
    }

    static bool Push(mkt::Marketplace& market, const std::string& json) {
        const auto r = market.Post("/control/push", json);
        EXPECT_EQ(r.status, 200u) << json << " -> " << r.body;
        return r.status == 200;
    }

    /// The program's settings file with `url`/`key` set to `value` (the built-in settings with
    /// this run's hosts otherwise).
    void SetUrl(const std::string& key, const std::string& value) {
        const std::string file = folders.config + "/Lanyx.dat";
        std::vector<std::string> argv{LANYX_CONFIG_TOOL, "--file", file, "--set", "url", key, value};
        std::vector<const char*> args;
        for (const auto& a : argv) args.push_back(a.c_str());
        args.push_back(nullptr);
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, "LANYX_WEB_HOST", host.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "LANYX_CGI_HOST", host.c_str(), TRUE);
        GSubprocess* p = g_subprocess_launcher_spawnv(launcher, args.data(), nullptr);
        g_object_unref(launcher);
        ASSERT_TRUE(p);
        g_subprocess_wait(p, nullptr, nullptr);
        EXPECT_TRUE(g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 0);
        g_object_unref(p);
    }

    /// A copy of the demo web application in the test's folder, for pages of the test's own.
    std::string WebRootCopy() {
        const std::string program = LANYX_MARKETPLACE;
        const std::string shipped = program.substr(0, program.rfind('/')) + "/../share/lanyx/web";
        const std::string root = dir.Path() + "/web";
        mkdir(root.c_str(), 0700);
        apptest::Run({"cp", "-R", shipped + "/.", root});
        return root;
    }

    /// The built-in error page shows in `window`, titled as it is, at the size its own script
    /// asks for: 248 x 526 of page inside the frame's border, caption and the browser's margins
    /// (254 x 561 in all, as the login window).
    static void ExpectErrorPageAtItsSize(LanyxProcess& lanyx, const std::string& window) {
        const std::string log = lanyx.LogPath();
        ASSERT_TRUE(Until([&] { return LastNavigation(ReadLog(log)).find("/error_desk.htm") != std::string::npos; }, 30s))
            << ReadLog(log);
        EXPECT_TRUE(WaitForLog(log, "es_getDefaultSize:: nWidth = 248,nHeight= 526", 30s)) << ReadLog(log);
        EXPECT_TRUE(Until([&] { return SizeOf(window) == "254x561"; }, 30s)) << SizeOf(window);
        EXPECT_TRUE(Until([&] { return apptest::Run({"xdotool", "getwindowname", window}) == "Lanyx2.4"; }, 30s))
            << apptest::Run({"xdotool", "getwindowname", window});
        EXPECT_EQ(apptest::Windows(lanyx), std::vector<std::string>{window});
        EXPECT_FALSE(lanyx.Exited());
    }

    /// Kept by the fixture, so that it outlives the lanyx playing on it.
    std::unique_ptr<PrivateSoundServer> sound;

private:
    std::vector<const char*> m_setEnv;
};

TEST_F(WorkbenchGuiTest, NewCaseAndMessagePushesPlayTheirSoundsOnTheSoundServer) {
    sound = std::make_unique<PrivateSoundServer>(dir.Path());
    ASSERT_TRUE(sound->Ready()) << ReadAll(dir.Path() + "/pulseaudio.log");
    SetEnv("PULSE_SERVER", sound->Address());
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_EQ(sound->StreamsOf(162) + sound->StreamsOf(163), 0u) << sound->Describe();

    // A new case rings even though the page is told nothing more than the case id.
    ASSERT_TRUE(Push(*market, R"({"boss":12345,"worker":3,"kind":"newcase","caseId":7,"customerId":88,)"
                              R"("title":"退货","nickName":"买家甲"})"));
    ASSERT_TRUE(Until([&] { return sound->StreamsOf(163) == 1; }, 30s)) << sound->Describe() << ReadLog(log);
    EXPECT_EQ(sound->StreamsOf(162), 0u) << "a new case is not a message";

    // Messages: a system notice ("<y>100</y>" with "<y>2</y>") is silent unless it carries
    // "smt=1". Each row is pushed after the previous one settled, and the sounds keep their
    // order, so a sound that should not have played shows up before the next expected one.
    struct Row {
        const char* text;
        bool sounds;
    };
    const Row rows[] = {
        {"<x><y>100</y><y>2</y></x> 系统通知", false},
        {"<x><y>100</y></x> 买家消息", true},
        {"<x><y>100</y><y>2</y></x> smt=1 提醒", true},
        {"普通文字消息", true},
    };
    std::size_t expected = 0;
    int msgId = 500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::size_t shown = Count(ReadLog(log), "OnRecvPushNewMsg vtResult.lVal = 1");
        ASSERT_TRUE(Push(*market, R"({"boss":12345,"worker":3,"kind":"newmsg","caseId":7,"customerId":88,"msgId":)" +
                                      std::to_string(++msgId) + R"(,"content":")" + row.text + "\"}"));
        ASSERT_TRUE(Until([&] { return Count(ReadLog(log), "OnRecvPushNewMsg vtResult.lVal = 1") > shown; }, 30s))
            << ReadLog(log);
        if (!row.sounds) continue;
        ++expected;
        ASSERT_TRUE(Until([&] { return sound->StreamsOf(162) >= expected; }, 30s)) << sound->Describe();
        EXPECT_EQ(sound->StreamsOf(162), expected) << sound->Describe();
    }
    EXPECT_EQ(sound->StreamsOf(163), 1u);
    // Nothing else played, not even a stream cut short by the next sound before it was seen.
    EXPECT_EQ(sound->Streams().size(), 1 + expected) << sound->Describe();
    EXPECT_EQ(ReadLog(log).find("Sound Log:: sound"), std::string::npos) << "no failed play";
    EXPECT_FALSE(lanyx->Exited());
}

TEST_F(WorkbenchGuiTest, AltSSendsTheReplyFromTheFocusedWorkbench) {
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());

    // A buyer's case opens in the workbench and the reply box takes the typing.
    ASSERT_TRUE(Push(*market, R"({"boss":12345,"worker":3,"kind":"newcase","caseId":31,"customerId":99,)"
                              R"("title":"发货","nickName":"买家乙"})"));
    ASSERT_TRUE(WaitForLog(log, "es_onNewCaseComing--Invoke success", 30s)) << ReadLog(log);
    const std::string window = Workbench(*lanyx);
    ASSERT_FALSE(window.empty());
    apptest::Run({"xdotool", "windowfocus", "--sync", window});
    apptest::Run({"xdotool", "type", "--window", window, "--delay", "30", "reply by hotkey 42"});

    // Only Alt+S sends: plain typing left the marketplace without the text.
    ASSERT_EQ(Compact(market->Get("/control/messages").body), "[]");
    // Pressed at once: the browser hands typed keys to the page one at a time, and Alt+S comes
    // back from the page after the last of them, so the reply goes out whole.
    apptest::Run({"xdotool", "key", "--window", window, "alt+s"});
    ASSERT_TRUE(WaitForLog(log, "es_OnClientHotkeyEvt--Invoke success", 30s)) << ReadLog(log);
    ASSERT_TRUE(Until([&] { return market->Get("/control/messages").body.find("reply by hotkey 42") != std::string::npos; },
                      30s))
        << market->Get("/control/messages").body << ReadLog(log);
    const std::string messages = Compact(market->Get("/control/messages").body);
    EXPECT_NE(messages.find("\"caseId\":31"), std::string::npos) << messages;
    EXPECT_EQ(Count(messages, "replybyhotkey42"), 1u) << "sent once: " << messages;
    EXPECT_FALSE(lanyx->Exited());
}

TEST_F(WorkbenchGuiTest, BlankTargetLinkOpensInTheDefaultBrowserWithoutAWindow) {
    // A browser the desktop records as the default for web links: it writes down what it got.
    const std::string data = dir.Path() + "/data", config = dir.Path() + "/xdg-config";
    const std::string opened = dir.Path() + "/opened.txt", script = dir.Path() + "/browser.sh";
    for (const auto& d : {data, data + "/applications", config}) mkdir(d.c_str(), 0700);
    WriteAll(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened + "'\n");
    chmod(script.c_str(), 0755);
    WriteAll(data + "/applications/lanyx-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + script +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    WriteAll(config + "/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=lanyx-test-browser.desktop\n"
             "x-scheme-handler/https=lanyx-test-browser.desktop\n");
    SetEnv("XDG_DATA_HOME", data);
    SetEnv("XDG_CONFIG_HOME", config);

    // The workbench with a link covering it that asks for a new window.
    const std::string root = WebRootCopy();
    std::string home = ReadAll(root + "/home_desk.htm");
    const auto body = home.rfind("</body>");
    ASSERT_NE(body, std::string::npos);
    ASSERT_NO_FATAL_FAILURE(StartMarketplace({"--web-root=" + root}));
    const std::string target = "http://127.0.0.1:" + std::to_string(market->httpPort) + "/shop.htm?from=blank";
    home.insert(body, "<a id=\"blankLink\" href=\"" + target +
                          "\" target=\"_blank\" style=\"position:fixed;left:0;top:0;width:100%;height:100%;"
                          "z-index:2147483647\"></a>");
    WriteAll(root + "/home_desk.htm", home);

    ASSERT_NO_FATAL_FAILURE(SignIn());
    const std::string window = Workbench(*lanyx);
    ASSERT_FALSE(window.empty());
    const std::set<std::string> visible = VisibleWindows(*lanyx), all = AllWindows(*lanyx);

    ClickMiddle(window);
    // Until the browser was started and the hidden capture window is gone, no other window of
    // the program shows.
    std::set<std::string> seen;
    const bool settled = Until(
        [&] {
            for (const auto& w : VisibleWindows(*lanyx)) seen.insert(w);
            return ReadAll(opened).find(target) != std::string::npos && AllWindows(*lanyx) == all;
        },
        30s);
    EXPECT_TRUE(settled) << "opened: " << ReadAll(opened) << "\n" << ReadLog(log);
    EXPECT_EQ(ReadAll(opened), target + "\n") << "the browser got the link once";
    EXPECT_EQ(seen, visible) << "no window of lanyx showed";
    EXPECT_EQ(apptest::Windows(*lanyx), std::vector<std::string>{window});
    EXPECT_FALSE(lanyx->Exited());
}

TEST_F(WorkbenchGuiTest, UnreachableLoginHostShowsTheErrorPageAtItsOwnSize) {
    const ClosedPort closed;
    ASSERT_NE(closed.port, 0);
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed.port) + "/login_desk.htm";
    host = "127.0.0.1:" + std::to_string(closed.port);
    SetUrl("login", dead);
    LanyxProcess lanyx(folders, host);
    const std::string log = lanyx.LogPath();
    std::vector<std::string> windows;
    ASSERT_TRUE(Until([&] { return (windows = apptest::Windows(lanyx)).size() == 1; }, 30s)) << ReadLog(log);
    ASSERT_TRUE(WaitForLog(log, "cannot load " + dead, 30s)) << ReadLog(log);
    ExpectErrorPageAtItsSize(lanyx, windows[0]);
}

// A page that made the window larger, then the error page: the frame shrinks back in one go
// (the hosted view's size request used to hold the window at its size, a pixel per round).
TEST_F(WorkbenchGuiTest, ErrorPageBringsALargerLoginWindowBackToItsSize) {
    const ClosedPort closed;
    ASSERT_NE(closed.port, 0);
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed.port) + "/login_desk.htm";
    // A sign-in page that makes the window larger and goes to the unreachable host when clicked.
    const std::string root = dir.Path() + "/web";
    mkdir(root.c_str(), 0700);
    WriteAll(root + "/wide.htm",
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>wide</title></head>"
             "<body style=\"margin:0\"><a id=\"go\" href=\"" + dead +
                 "\" style=\"display:block;width:100%;height:100vh\">go</a><script>"
                 "window.external.ef_SetWebSize(500, 600);</script></body></html>");
    ASSERT_NO_FATAL_FAILURE(StartMarketplace({"--web-root=" + root}));
    SetUrl("login", "http://" + host + "/wide.htm");
    LanyxProcess lanyx(folders, host);
    const std::string log = lanyx.LogPath();
    std::vector<std::string> windows;
    ASSERT_TRUE(Until([&] { return (windows = apptest::Windows(lanyx)).size() == 1; }, 30s)) << ReadLog(log);
    ASSERT_TRUE(Until([&] { return SizeOf(windows[0]) == "506x635"; }, 30s)) << SizeOf(windows[0]) << ReadLog(log);
    ClickMiddle(windows[0]);
    ASSERT_TRUE(WaitForLog(log, "cannot load " + dead, 30s)) << ReadLog(log);
    ExpectErrorPageAtItsSize(lanyx, windows[0]);
}

}  // namespace
