// A web visitor reaches the signed-in agent: through the platform's own tool and through a
// corvane: link opened by the desktop. The real lanyx, marketplace and lanyx-yomi on a private
// session bus and display.
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/SignedInLanyx.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace std::chrono_literals;
using apptest::LanyxProcess;
using apptest::Until;
using apptest::WaitForLog;

namespace {

const std::string kYomi = LANYX_YOMI_PROGRAM;

/// A program started for the whole test, ended with it.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
        g_subprocess_launcher_set_child_setup(launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr,
                                              nullptr);
        m_process = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
        g_object_unref(launcher);
    }
    ~Child() {
        if (!m_process) return;
        g_subprocess_send_signal(m_process, SIGTERM);
        g_subprocess_wait(m_process, nullptr, nullptr);
        g_object_unref(m_process);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool Started() const { return m_process != nullptr; }

private:
    GSubprocess* m_process = nullptr;
};

/// A desktop tool's full path (RunPumping does not search PATH); the bare name when missing.
std::string Tool(const char* name) {
    gchar* path = g_find_program_in_path(name);
    std::string full = path ? path : name;
    g_free(path);
    return full;
}

/// What a person reads in the window: its picture through OCR, with the letter O read as the
/// digit 0 (the hexadecimal signatures have no O, the OCR often sees one in a zero).
std::string TextOnScreen(const std::string& windowId, const std::string& folder) {
    const std::string shot = folder + "/window.png";
    const std::string big = folder + "/window-big.png";
    unlink(shot.c_str());
    apptest::Run({"import", "-window", windowId, shot});
    if (access(shot.c_str(), R_OK) != 0) return {};
    // The case's first line is small grey text: enlarged and made black on white it reads well.
    apptest::Run({"convert", shot, "-resize", "300%", "-colorspace", "Gray", "-threshold", "80%", big});
    std::string text = apptest::Run({"tesseract", big, "-", "--psm", "11"});
    std::replace(text.begin(), text.end(), 'O', '0');
    return text;
}

class WebPresenceGuiTest : public apptest::SignedInLanyxTest {
protected:
    WebPresenceGuiTest() : dataHome(dir.Path() + "/data"), configHome(dir.Path() + "/xdg-config") {
        for (const auto& d : {dataHome, configHome, dir.Path() + "/shots"}) mkdir(d.c_str(), 0700);
        // The module mirrors its link handler into this data folder; the desktop's choice of
        // handler goes into this configuration folder.
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    }
    ~WebPresenceGuiTest() override {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
    }

    /// A session bus of the test's own with the platform's app manager serving on it.
    void StartPlatform() {
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_TRUE(bus->Up());
        platform = std::make_unique<Child>(std::vector<std::string>{kYomi, "serve"});
        ASSERT_TRUE(platform->Started());
        ASSERT_TRUE(PumpUntil([] { return RunPumping({kYomi, "list"}) == 0; }, 10000)) << "the app manager never came up";
    }

    /// Waits until the platform lists this lanyx among its clients; `listed` keeps its last answer.
    bool ListedByPlatform(std::string& listed) {
        return Until(
            [&] {
                RunPumping({kYomi, "list"}, &listed);
                return listed.find("pid=" + std::to_string(lanyx->Pid())) != std::string::npos;
            },
            30s);
    }

    std::string dataHome, configHome;
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<Child> platform;
};

TEST_F(WebPresenceGuiTest, VisitorFromThePlatformAndFromALinkComesToTheFrontWorkbench) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ASSERT_NO_FATAL_FAILURE(StartPlatform());
    ASSERT_NO_FATAL_FAILURE(StartSignedIn({}, {.awaitOnline = false}));
    std::vector<std::string> windows;
    ASSERT_TRUE(Until([&] { return (windows = apptest::Windows(*lanyx)).size() == 1; }, 10s));
    const std::string workbench = windows[0];

    // The client is registered with the platform as the one visitors reach.
    std::string listed;
    ASSERT_TRUE(ListedByPlatform(listed)) << listed << apptest::ReadLog(log);

    // The desktop's handler for corvane: links is the entry the module mirrored.
    const std::string entry = dataHome + "/applications/lanyx-yomi.desktop";
    ASSERT_TRUE(Until([&] { return access(entry.c_str(), R_OK) == 0; }, 10s)) << "no " << entry;
    ASSERT_EQ(RunPumping({Tool("xdg-mime"), "default", "lanyx-yomi.desktop", "x-scheme-handler/corvane"}), 0);
    EXPECT_EQ(apptest::Run({"xdg-mime", "query", "default", "x-scheme-handler/corvane"}), "lanyx-yomi.desktop");

    // Another program holds the focus before each visitor comes.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(other), "another program");
    gtk_window_set_default_size(GTK_WINDOW(other), 300, 200);
    gtk_widget_show_all(other);
    auto focused = [] { return apptest::Run({"xdotool", "getwindowfocus"}); };
    auto focusName = [] { return apptest::Run({"xdotool", "getwindowfocus", "getwindowname"}); };
    auto pump = [](const std::function<bool()>& pred, std::chrono::milliseconds limit) {
        return Until(
            [&] {
                while (gtk_events_pending()) gtk_main_iteration();
                return pred();
            },
            limit);
    };
    auto takeFocus = [&] {
        gtk_window_present(GTK_WINDOW(other));
        return pump([&] { return focusName() == "another program"; }, 10s);
    };
    auto invokes = [&] {
        const std::string text = apptest::ReadLog(log);
        std::size_t n = 0;
        for (std::size_t at = text.find("es_onVbzCreateCase--Invoke success"); at != std::string::npos;
             at = text.find("es_onVbzCreateCase--Invoke success", at + 1))
            ++n;
        return n;
    };

    struct Visit {
        const char* how;
        std::vector<std::string> command;
        const char* uin;
    };
    const Visit visits[] = {
        {"lanyx-yomi visit", {kYomi, "visit", "--uin", "40001", "--service", "7", "--sigt", "0A1B", "--sigu", "2C3D"},
         "40001"},
        // xdg-open without a desktop environment cannot start an entry whose Exec program is
        // quoted, as the mirrored one is; GIO is what desktops use to open links.
        {"gio open", {Tool("gio"), "open", "corvane:visit?uin=40002&service=7&sigt=0A1B&sigu=2C3D"}, "40002"},
    };
    for (const Visit& visit : visits) {
        SCOPED_TRACE(visit.how);
        ASSERT_TRUE(takeFocus()) << focusName();
        const std::size_t before = invokes();
        std::string printed;
        ASSERT_EQ(RunPumping(visit.command, &printed), 0) << printed;

        EXPECT_TRUE(pump([&] { return focused() == workbench; }, 10s)) << "focus is on " << focusName();
        EXPECT_TRUE(pump([&] { return invokes() == before + 1; }, 20s)) << apptest::ReadLog(log);
        EXPECT_TRUE(WaitForLog(log, std::string(" URL\xEF\xBC\x9A http://") + host, 1s));

        // The page asked the marketplace for the case and opened it: the visitor and the
        // signatures on one line of its conversation.
        std::string seen;
        EXPECT_TRUE(pump(
            [&] {
                seen = TextOnScreen(workbench, dir.Path() + "/shots");
                std::istringstream lines(seen);
                for (std::string line; std::getline(lines, line);)
                    if (line.find(visit.uin) != std::string::npos && line.find("sigt 0A1B") != std::string::npos &&
                        line.find("sigu 2C3D") != std::string::npos)
                        return true;
                return false;
            },
            20s))
            << seen;
        mkdir(LANYX_SCREENSHOT_DIR, 0755);
        apptest::Run({"cp", dir.Path() + "/shots/window.png",
                      std::string(LANYX_SCREENSHOT_DIR) + "/web-presence-" + visit.uin + ".png"});
    }
    EXPECT_FALSE(lanyx->Exited());
    gtk_widget_destroy(other);
}

/// The page calls the program made, read from its log: for each, its function, and the greatest
/// number of them under way at once (1 when none ever started inside another's wait).
struct PageCallTrace {
    std::vector<std::string> order;
    int deepest = 0;
};

PageCallTrace TracePageCalls(const std::string& log) {
    static const std::string kHead = "CLanyxView::CallJavaScript:";
    PageCallTrace t;
    int depth = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(kHead);
        const bool noDocument = line.find("-- CLanyxView::CallJavaScript lpDisp  == NULL") != std::string::npos ||
                                line.find("-- CLanyxView::CallJavaScript pScript  == NULL") != std::string::npos;
        if (at != std::string::npos) {
            const std::string rest = line.substr(at + kHead.size());
            const std::string name = rest.substr(0, rest.find(' '));
            if (rest.find(" enter") != std::string::npos) {
                t.order.push_back(name);
                t.deepest = std::max(t.deepest, ++depth);
            } else if (rest.find(" leave") != std::string::npos) {
                --depth;
            }
        } else if (noDocument) {
            --depth;
        }
    }
    return t;
}

// Visitors from the platform and a second lanyx arrive while the page is kept busy by a flood
// of pushes: their page calls wait behind the call under way and run after it, each visit's
// counter reset before its case, never one call inside another's wait.
TEST_F(WebPresenceGuiTest, VisitsAndActivationsDuringAFloodRunAfterThePageCallUnderWayNeverInsideIt) {
    ASSERT_NO_FATAL_FAILURE(StartPlatform());
    // This process's own link to the bus must outlive the bus going down at the end.
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    g_dbus_connection_set_exit_on_close(own, FALSE);
    ASSERT_NO_FATAL_FAILURE(StartSignedIn({}, {.awaitOnline = false}));
    std::string listed;
    ASSERT_TRUE(ListedByPlatform(listed)) << listed;
    ASSERT_TRUE(apptest::WaitAgentOnline(*market)) << market->Get("/control/agents").body;
    const std::size_t from = apptest::ReadLog(log).size();

    ASSERT_EQ(market->Post("/control/flood", R"({"boss":12345,"worker":3,"count":400,"window":64})").status, 200u);
    ASSERT_TRUE(WaitForLog(log, "es_appendMsgs--Invoke success", 20s)) << apptest::ReadLog(log);
    constexpr int kVisits = 3;
    for (int i = 0; i < kVisits; ++i) {
        std::string printed;
        ASSERT_EQ(RunPumping({kYomi, "visit", "--uin", std::to_string(40010 + i), "--service", "7", "--sigt", "0A1B",
                              "--sigu", "2C3D"},
                             &printed),
                  0)
            << printed;
    }
    // A second lanyx on the desktop asks the running one to the front (message 2024).
    LanyxProcess second(folders, host);
    EXPECT_EQ(second.WaitExit(20s), 0);
    ASSERT_TRUE(Until(
        [&] {
            return apptest::Compact(market->Get("/control/flood").body).find("\"active\":false") != std::string::npos;
        },
        120s));
    ASSERT_TRUE(Until(
        [&] {
            const PageCallTrace t = TracePageCalls(apptest::ReadLog(log).substr(from));
            return std::count(t.order.begin(), t.order.end(), "es_onVbzCreateCase") == kVisits &&
                   std::count(t.order.begin(), t.order.end(), "es_resetMessageQueueCounter") >= kVisits + 1;
        },
        30s))
        << apptest::ReadLog(log).substr(from);

    const PageCallTrace t = TracePageCalls(apptest::ReadLog(log).substr(from));
    EXPECT_EQ(t.deepest, 1) << "a page call started inside another's wait";
    // Each visit brings the frame forward (its counter reset) before the page hears of the case.
    int resetsSeen = 0, casesSeen = 0;
    for (const std::string& name : t.order) {
        if (name == "es_resetMessageQueueCounter") ++resetsSeen;
        if (name == "es_onVbzCreateCase") {
            EXPECT_GT(resetsSeen, casesSeen++) << "a case before its visit's reset";
        }
    }
    EXPECT_GT(std::count(t.order.begin(), t.order.end(), "es_appendMsgs"), 0);
    EXPECT_FALSE(lanyx->Exited());
    g_object_unref(own);
}

}  // namespace
