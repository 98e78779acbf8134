#pragma once
// A session bus of the test's own, with the test process and every
// program it starts pointed at it, and helpers that turn the main loop until something holds.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <vector>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

/// Turns the default main context until `done` holds or `ms` pass; returns `done()`.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

/// A bus like the session bus that also lets other users connect, so that tests can check
/// that our services refuse them themselves.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        std::string pattern = ::testing::TempDir() + "/lanyx-bus-XXXXXX";
        m_dir = mkdtemp(pattern.data());
        chmod(m_dir.c_str(), 0755);
        const std::string config = m_dir + "/bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << m_dir
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                              << "<allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
        const std::string configArg = "--config-file=" + config;
        const gchar* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--print-address=1", nullptr};
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                      nullptr, nullptr, &m_pid, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << "dbus-daemon: " << error->message;
            g_clear_error(&error);
            return;
        }
        std::string line;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') line += c;
        close(out);
        m_address = line;
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }
    ~PrivateSessionBus() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& Address() const { return m_address; }
    bool Up() const { return !m_address.empty(); }

private:
    std::string m_dir;
    GPid m_pid = 0;
    std::string m_address;
};

/// Runs a program to its end (bounded) while the main loop keeps turning; its exit status,
/// or -1. `output` gets what it printed.
inline int RunPumping(const std::vector<std::string>& args, std::string* output = nullptr, int ms = 20000) {
    std::vector<gchar*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    gint out = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                  nullptr, &out, nullptr, nullptr))
        return -1;
    struct Result {
        bool done = false;
        int status = -1;
    } result;
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
            auto* r = static_cast<Result*>(data);
            r->done = true;
            r->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            g_spawn_close_pid(child);
        },
        &result);
    GIOChannel* channel = g_io_channel_unix_new(out);
    g_io_channel_set_close_on_unref(channel, TRUE);
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
    std::string text;
    PumpUntil(
        [&] {
            gchar buffer[512];
            gsize got = 0;
            while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL && got)
                text.append(buffer, got);
            return result.done;
        },
        ms);
    gchar buffer[512];
    gsize got = 0;
    while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL && got)
        text.append(buffer, got);
    g_io_channel_unref(channel);
    if (output) *output = text;
    return result.done ? result.status : -1;
}

/// Runs a program to its end as user `uid` (the test's own, or another one when the test runs
/// as root); its exit status, and what it wrote to its error output in *err. Not for programs
/// that need this process's main loop turning.
inline int RunAs(const std::vector<std::string>& args, uid_t uid, std::string* err) {
    int pipeFds[2];
    if (args.empty() || pipe(pipeFds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (uid != getuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(120);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(121);
    }
    close(pipeFds[1]);
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) err->append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
