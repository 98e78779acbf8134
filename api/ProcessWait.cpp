/*
 * Starts a program directly with posix_spawn and waits a bounded time for it to end. It waits on a
 * pidfd where the kernel offers one and otherwise polls waitpid every 5 ms. A child that outlives
 * the wait is handed to a GLib child watch, which reaps it once it exits.
 */
#include "api/ProcessWait.h"

#include <glib.h>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    // The pidfd becomes readable when the process exits. Where the syscall is not defined, -1 with
    // ENOSYS sends the caller to polling.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool Reaped(pid_t pid, int* status) {
    pid_t r;
    do {
        // WNOHANG makes this a check that never blocks; EINTR is retried.
        r = waitpid(pid, status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid;
}

/// Without pidfd (old kernels) the wait polls in small steps; still bounded by the deadline.
bool WaitByPolling(pid_t pid, int timeoutMs, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Reaped(pid, status)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ReapLater(pid_t pid) {
    // The callback runs from the default GLib main context, so the reap happens only once that
    // context is iterated.
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace

ProcessOutcome StartAndWait(const std::vector<std::string>& argv, int timeoutMs, int* exitStatus) {
    if (argv.empty()) return ProcessOutcome::NotStarted;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return ProcessOutcome::NotStarted;

    int status = 0;
    bool ended = false;
    int fd = OpenPidFd(pid);
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Rounding up keeps a remainder under 1 ms from becoming a 0 ms poll that would spin.
            // The remaining time is recomputed after each EINTR.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            int r = poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0 || (r < 0 && errno != EINTR)) break;
        }
        close(fd);
        // This is a non-blocking reap whether the poll signalled exit or timed out. A process that
        // exits just after the deadline is still caught here.
        ended = Reaped(pid, &status);
    } else {
        ended = WaitByPolling(pid, timeoutMs, &status);
    }
    if (!ended) {
        ReapLater(pid);
        return ProcessOutcome::StillRunning;
    }
    // A process ended by a signal reports -1.
    if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ProcessOutcome::Exited;
}
