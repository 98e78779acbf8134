#pragma once
// The real lanyx program as a child process with its own settings, temporary and log folders,
// and what the tests read of it: its log and its exit.
#include <gio/gio.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include "tests/support/SessionTestUtil.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

struct LanyxFolders {
    std::string config;
    std::string temp;
    std::string logs;
    /// The program's current directory (where a crash leaves its dump); empty: the test's.
    std::string cwd;

    /// Settings, temporary and log folders made under `root`.
    static LanyxFolders Under(const std::string& root) {
        LanyxFolders f;
        f.config = root + "/config";
        f.temp = root + "/tmp";
        f.logs = root + "/logs";
        for (const auto& d : {f.config, f.temp, f.logs}) mkdir(d.c_str(), 0700);
        return f;
    }
};

/// What a test changes in the program's environment besides its folders and hosts: a display
/// of another kind (a Wayland compositor's variables), an activation token, a protocol log.
struct LanyxEnvironment {
    /// Set in order; an empty value unsets the variable.
    std::vector<std::pair<std::string, std::string>> vars;
    /// The file that takes the program's standard error; empty: the test's own.
    std::string stderrPath;
};

class LanyxProcess {
public:
    LanyxProcess(const LanyxFolders& folders, const std::string& webHost, const LanyxEnvironment& env = {})
        : m_folders(folders) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        for (const auto& [name, value] : env.vars) {
            if (value.empty()) g_subprocess_launcher_unsetenv(launcher, name.c_str());
            else g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        }
        if (!env.stderrPath.empty()) g_subprocess_launcher_set_stderr_file_path(launcher, env.stderrPath.c_str());
        g_subprocess_launcher_setenv(launcher, "LANYX_WEB_HOST", webHost.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "LANYX_CGI_HOST", webHost.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "LANYX_CONFIG_DIR", folders.config.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "LANYX_TEMP_DIR", folders.temp.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "LANYX_LOG_DIR", folders.logs.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "LANYX_CONFIG_FILE", (folders.config + "/Lanyx.dat").c_str(), TRUE);
        g_subprocess_launcher_set_child_setup(launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr,
                                              nullptr);
        if (!folders.cwd.empty()) g_subprocess_launcher_set_cwd(launcher, folders.cwd.c_str());
        m_process = g_subprocess_launcher_spawn(launcher, nullptr, LANYX_PROGRAM, nullptr);
        g_object_unref(launcher);
    }
    ~LanyxProcess() {
        if (!m_process) return;
        if (!Exited()) {
            g_subprocess_send_signal(m_process, SIGTERM);
            WaitExit(std::chrono::seconds(10));
        }
        if (!Exited()) g_subprocess_force_exit(m_process);
        g_subprocess_wait(m_process, nullptr, nullptr);
        g_object_unref(m_process);
    }
    LanyxProcess(const LanyxProcess&) = delete;
    LanyxProcess& operator=(const LanyxProcess&) = delete;

    bool Started() const { return m_process != nullptr; }
    int Pid() const {
        const char* id = m_process ? g_subprocess_get_identifier(m_process) : nullptr;
        return id ? std::atoi(id) : 0;
    }
    void Terminate() { g_subprocess_send_signal(m_process, SIGTERM); }
    void Signal(int signal) { g_subprocess_send_signal(m_process, signal); }
    bool Exited() {
        // Reaps without blocking: the exit is noticed as the loop turns.
        g_main_context_iteration(nullptr, FALSE);
        return m_exited || (m_exited = PollExit());
    }
    /// Waits up to `limit` for the process to end; its exit status, or -1.
    int WaitExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!Exited() && std::chrono::steady_clock::now() < end) g_usleep(10000);
        if (!m_exited) return -1;
        return g_subprocess_get_if_exited(m_process) ? g_subprocess_get_exit_status(m_process) : -1;
    }

    std::string LogPath() const { return m_folders.logs + "/lanyx.log"; }

private:
    bool PollExit() {
        if (!m_waitStarted) {
            m_waitStarted = true;
            g_subprocess_wait_async(
                m_process, nullptr,
                [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &m_waitDone);
        }
        return m_waitDone;
    }

    LanyxFolders m_folders;
    GSubprocess* m_process = nullptr;
    bool m_exited = false;
    bool m_waitStarted = false;
    bool m_waitDone = false;
};

/// The log's text so far.
inline std::string ReadLog(const std::string& path) { return ReadAll(path); }

/// Times `needle` occurs in `text` (a line in a log, a state in the control API's answer).
inline std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

/// Waits up to `limit` until the log at `path` holds `needle`.
inline bool WaitForLog(const std::string& path, const std::string& needle, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ReadLog(path).find(needle) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(20000);
    }
}

/// A command's standard output, trimmed; empty when it failed.
inline std::string Run(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* p = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!p) {
        g_clear_error(&error);
        return {};
    }
    char* out = nullptr;
    g_subprocess_communicate_utf8(p, nullptr, nullptr, &out, nullptr, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    const bool ok = g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 0;
    g_object_unref(p);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return ok ? text : std::string();
}

/// Visible top-level windows of the program, as X11 ids (their titles follow the pages).
inline std::vector<std::string> Windows(const LanyxProcess& lanyx) {
    std::vector<std::string> ids;
    std::istringstream out(
        Run({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(lanyx.Pid()), "--name", "."}));
    for (std::string id; out >> id;) ids.push_back(id);
    return ids;
}

/// Waits up to `limit` for `pred`, turning the caller's loop meanwhile.
inline bool Until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(50000);
    }
    return true;
}

/// The program's window of that size ("254x561"), or empty.
inline std::string WindowOfSize(const LanyxProcess& lanyx, const std::string& size) {
    for (const auto& w : Windows(lanyx))
        if (Run({"xdotool", "getwindowgeometry", w}).find("Geometry: " + size) != std::string::npos) return w;
    return {};
}

/// Signs in as the demo seller's worker 3 through the demo web application's login form on
/// `host`: types into the login window once its script runs, ticking "记住密码" when `remember`
/// (the submit button then lies past "结束会话后关闭聊天窗口"). True once the workbench loaded.
inline bool SignInAsDemoAgent(const LanyxProcess& lanyx, const std::string& host, bool remember = false) {
    const std::string log = lanyx.LogPath();
    if (!WaitForLog(log, "navigate complete: http://" + host + "/mcs_login.htm", std::chrono::seconds(30))) return false;
    std::vector<std::string> windows;
    if (!Until([&] { return (windows = Windows(lanyx)).size() == 1; }, std::chrono::seconds(10))) return false;
    if (!WaitForLog(log, "es_getDefaultSize--Invoke success", std::chrono::seconds(10))) return false;
    Run({"xdotool", "windowfocus", "--sync", windows[0]});
    Run({"xdotool", "type", "--delay", "30", remember ? "12345\t3\tsecret\t \t\t" : "12345\t3\tsecret"});
    Run({"xdotool", "key", "Return"});
    return WaitForLog(log, "navigate complete: http://" + host + "/home_desk.htm", std::chrono::seconds(30));
}

/// The control API's JSON without its layout blanks (the tests' texts have none).
inline std::string Compact(std::string json) {
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return c == ' ' || c == '\n'; }), json.end());
    return json;
}

/// Whether the marketplace's /control/agents answer has an agent online.
inline bool AnyAgentOnline(const std::string& agents) {
    return Compact(agents).find("\"state\":\"online\"") != std::string::npos;
}

}  // namespace apptest
