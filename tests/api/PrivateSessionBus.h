/*
 * Runs a dbus-daemon of the test's own and points DBUS_SESSION_BUS_ADDRESS at it. This process,
 * and programs started later that inherit the environment, then use that bus. PumpUntil turns the
 * default GLib main context until a condition holds or time runs out. RunPumping uses it to run a
 * program to its end while collecting its output, so bus calls the program makes back to this
 * process still get answered.
 */
#pragma once
// A session bus of the test's own (dbus-daemon --session), with the test process and every
// program it starts pointed at it, and helpers that turn the main loop until something holds.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

/// Turns the default main context until `done` holds or `ms` pass; returns `done()`.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // A do-nothing 20 ms timer wakes the blocking iteration below, so done and the deadline are
    // checked at least that often even when no other source fires.
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        gint out = -1;
        GError* error = nullptr;
        // DO_NOT_REAP_CHILD keeps the daemon's process for the destructor's waitpid; on failure
        // m_pid stays 0 and the destructor does nothing.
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
    }
    const std::string& Address() const { return m_address; }

private:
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
    // Without G_SPAWN_SEARCH_PATH, the first argument is taken as a path to the program.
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
            // A child that did not exit normally reports -1, as a timeout or failed spawn does.
            r->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            g_spawn_close_pid(child);
        },
        &result);
    GIOChannel* channel = g_io_channel_unix_new(out);
    g_io_channel_set_close_on_unref(channel, TRUE);
    // Non-blocking reads let each pump step drain the pipe, so a child that prints much does not
    // stall on a full pipe.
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
    // Takes what the child printed between the last check and its exit.
    while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL && got)
        text.append(buffer, got);
    g_io_channel_unref(channel);
    if (output) *output = text;
    return result.done ? result.status : -1;
}
