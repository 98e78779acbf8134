// lanyx-yomi on a private bus that lets every user connect: callers of another user are
// refused, and the service is introspectable under its versioned interface.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kYomi = LANYX_YOMI_PROGRAM;

// Runs a private dbus-daemon whose policy lets every user connect, own any name and send anywhere.
// It listens in a temporary directory open to all users, and DBUS_SESSION_BUS_ADDRESS is pointed
// at it. Up reports whether an address was read.
class OpenBus {
public:
    OpenBus() {
        std::string pattern = ::testing::TempDir() + "/lanyx-yomibus-XXXXXX";
        m_dir = mkdtemp(pattern.data());
        // perms::all opens the directory to every user, so that a caller switched to another uid
        // can reach the socket inside it.
        std::filesystem::permissions(m_dir, std::filesystem::perms::all);
        std::ofstream(m_dir + "/bus.conf") << "<busconfig><type>session</type>"
                                           << "<listen>unix:dir=" << m_dir << "</listen><auth>EXTERNAL</auth>"
                                           << "<policy context=\"default\"><allow user=\"*\"/>"
                                           << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                           << "<allow own=\"*\"/></policy></busconfig>";
        std::string config = "--config-file=" + m_dir + "/bus.conf";
        // --print-address=1 makes the daemon write its address on standard output, which the pipe
        // below reads. --nofork keeps m_pid the daemon itself, so the destructor stops the right
        // process.
        const gchar* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
        gint out = -1;
        // When the daemon cannot start, m_address stays empty, so Up returns false, and m_pid
        // stays 0, so the destructor kills nothing.
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                      nullptr, nullptr, &m_pid, nullptr, &out, nullptr, nullptr))
            return;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') m_address += c;
        close(out);
        // Overwrites any inherited value, so the test's own GDBus calls and every child forked
        // afterwards use this bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }
    ~OpenBus() {
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the daemon for this waitpid to reap after SIGTERM.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    bool Up() const { return !m_address.empty(); }

private:
    std::string m_dir;
    std::string m_address;
    GPid m_pid = 0;
};

/// Runs lanyx-yomi with `args`, as user `uid` when given; its exit status and its error output.
int RunYomi(std::initializer_list<const char*> args, uid_t uid, std::string* err) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The child's standard error becomes the pipe's write end; both original ends are closed
        // so that only fd 2 holds it.
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // setgroups and setgid run before setuid, because giving up root first would forbid them;
        // uid doubles as the group id. A failed switch exits 120 and a failed exec 121, apart from
        // the statuses 0, 1 and 2 the tests expect.
        if (uid != getuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(120);
        std::vector<char*> argv{const_cast<char*>(kYomi.c_str())};
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        execv(kYomi.c_str(), argv.data());
        _exit(121);
    }
    // The parent must close its write end, or the read loop would never see end of file.
    close(pipeFds[1]);
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) err->append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, the same as a failed pipe.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(YomiServiceTest, CallersOfAnotherUserAreRefused) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to run a caller as another user";
    OpenBus bus;
    ASSERT_TRUE(bus.Up());
    std::string err;
    ASSERT_EQ(RunYomi({"start"}, getuid(), &err), 0) << err;

    err.clear();
    EXPECT_EQ(RunYomi({"list"}, getuid(), &err), 0) << err;
    err.clear();
    // Run as another uid, the client exits 1 and passes on the service's refusal text.
    EXPECT_EQ(RunYomi({"visit", "--uin", "5"}, 65534, &err), 1);
    EXPECT_NE(err.find("Only the user who runs this service may call it"), std::string::npos) << err;
    err.clear();
    EXPECT_EQ(RunYomi({"list"}, 65534, &err), 1);
    EXPECT_NE(err.find("Only the user"), std::string::npos) << err;

    // The service is introspectable under its versioned interface.
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    // Otherwise the shared session connection ends the test process when the bus goes away.
    g_dbus_connection_set_exit_on_close(c, FALSE);
    GVariant* xml = g_dbus_connection_call_sync(c, "com.corvane.Yomi", "/com/corvane/Yomi/AppManager",
                                                "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    ASSERT_NE(xml, nullptr);
    const gchar* text = nullptr;
    // text points into xml, so it is read before xml is released.
    g_variant_get(xml, "(&s)", &text);
    EXPECT_NE(std::string(text).find("com.corvane.Yomi.AppManager1"), std::string::npos);
    g_variant_unref(xml);
    // Stop it: the owner's pid comes from the bus.
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "GetConnectionUnixProcessID", g_variant_new("(s)", "com.corvane.Yomi"),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    // The pid of the name's owner is the service that start launched, so this stops it.
    kill(static_cast<pid_t>(pid), SIGTERM);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
}

TEST(YomiServiceTest, BadCommandLinesAndLinksAreRejected) {
    std::string err;
    // Status 2 covers each malformed command line: none at all, a missing --uin value, and visit
    // with only --service.
    EXPECT_EQ(RunYomi({}, getuid(), &err), 2);
    EXPECT_EQ(RunYomi({"visit", "--uin"}, getuid(), &err), 2);
    EXPECT_EQ(RunYomi({"visit", "--service", "1"}, getuid(), &err), 2);
    err.clear();
    // An argument to open that is not a corvane:visit link also gives status 2, and the message
    // says so.
    EXPECT_EQ(RunYomi({"open", "/home/someone/file.lxe"}, getuid(), &err), 2);
    EXPECT_NE(err.find("not a corvane:visit link"), std::string::npos) << err;
}
