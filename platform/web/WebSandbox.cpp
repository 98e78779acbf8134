/*
 * Probes once whether bubblewrap can run a trivial program inside the namespaces the web-process
 * sandbox uses. Check gives up early when LANYX_WEB_SANDBOX is exactly "0", or when bwrap or
 * xdg-dbus-proxy is not on PATH. Otherwise it runs bwrap around "true" and waits for it. Probe
 * keeps the first answer for the rest of the process.
 */
#include "platform/web/WebSandbox.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace WebSandbox {
namespace {

constexpr auto kProbeLimit = std::chrono::seconds(2);

std::string Program(const char* name) {
    // A missing program becomes an empty string.
    gchar* path = g_find_program_in_path(name);
    std::string out = path ? path : "";
    g_free(path);
    return out;
}

// The namespaces the browser's sandbox asks bubblewrap for, around /bin/true.
Status TryBubblewrap(const std::string& bwrap) {
    const gchar* argv[] = {bwrap.c_str(), "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                           "--unshare-user", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
                           "--die-with-parent", "true", nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD leaves the child to the waitpid calls below. Otherwise GLib reaps it and
    // its exit status is lost.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid, &error)) {
        Status s{false, std::string("bubblewrap did not start: ") + (error ? error->message : "?")};
        g_clear_error(&error);
        return s;
    }
    // Bounded: a start-up that hangs here would hold the whole program.
    const auto end = std::chrono::steady_clock::now() + kProbeLimit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        // The blocking wait after the kill reaps the child, so no zombie is left behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        g_spawn_close_pid(pid);
        return {false, "bubblewrap did not finish within 2 s"};
    }
    g_spawn_close_pid(pid);
    // A nonzero exit means bwrap refused one of the unshare options, because "true" itself exits
    // 0.
    if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, "bubblewrap cannot make the namespaces it needs (are user namespaces allowed?)"};
    return {true, {}};
}

Status Check() {
    const char* wanted = g_getenv("LANYX_WEB_SANDBOX");
    if (wanted && std::string(wanted) == "0") return {false, "turned off by LANYX_WEB_SANDBOX=0"};
    const std::string bwrap = Program("bwrap");
    if (bwrap.empty()) return {false, "bubblewrap (bwrap) is not installed"};
    if (Program("xdg-dbus-proxy").empty()) return {false, "xdg-dbus-proxy is not installed"};
    return TryBubblewrap(bwrap);
}

}  // namespace

const Status& Probe() {
    // Check runs only on the first call, so a later change to LANYX_WEB_SANDBOX has no effect.
    static const Status status = Check();
    return status;
}

}  // namespace WebSandbox
