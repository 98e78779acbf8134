#pragma once
// A real Wayland compositor without a screen, for the tests of the real lanyx on Wayland:
// headless sway (wlroots: layer surfaces, activation, an IPC that tells windows' sizes, focus
// and urgency, screenshots with grim) or headless weston (none of those). Started once per test
// file; its clients get its socket by absolute path and no X display.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace apptest {

enum class CompositorKind { Sway, Weston };

/// A top-level window as sway's tree shows it.
struct CompositorWindow {
    int pid = 0;
    std::string title;
    std::string appId;
    int x = 0, y = 0, width = 0, height = 0;  // where the compositor put it, and its size there
    int askedWidth = 0, askedHeight = 0;      // the size the client gave its surface
    bool focused = false;
    bool urgent = false;
    bool floating = false;
};

class HeadlessCompositor {
public:
    static constexpr int kWidth = 1280, kHeight = 900;

    explicit HeadlessCompositor(CompositorKind kind);
    ~HeadlessCompositor();
    HeadlessCompositor(const HeadlessCompositor&) = delete;
    HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

    /// "sway" or "weston".
    static const char* Program(CompositorKind kind);
    /// Whether the compositor's program is on the PATH (a test file skips only when it is not).
    static bool Installed(CompositorKind kind);

    CompositorKind Kind() const { return m_kind; }
    /// True once the compositor answers on its socket (and, for sway, on its IPC).
    bool Ready() const { return m_ready; }
    /// Why it is not ready, with the end of the compositor's log.
    std::string Failure() const;
    /// The Wayland socket's absolute path.
    const std::string& Socket() const { return m_socket; }
    int Pid() const { return m_pid; }

    /// What a client of this compositor needs in its environment: WAYLAND_DISPLAY as an
    /// absolute path, GDK_BACKEND=wayland, no DISPLAY (an empty value unsets) and a runtime
    /// folder of their own (GTK 3 opens no Wayland display without one), in the form
    /// LanyxEnvironment takes.
    std::vector<std::pair<std::string, std::string>> ClientEnvironment() const;

    /// Starts `argv` as a client of the compositor (a window that takes the focus, say); it
    /// ends with the compositor at the latest. Its pid, or 0.
    int StartClient(const std::vector<std::string>& argv);
    /// Runs `argv` as a client of the compositor to its end; its standard output, trimmed, or
    /// empty when it failed.
    std::string RunClient(const std::vector<std::string>& argv) const;

    // sway only: its IPC and its screen.
    /// swaymsg with `args` on this compositor's IPC socket; its output, or empty on failure.
    std::string SwayMsg(const std::vector<std::string>& args) const;
    /// The top-level windows in sway's tree (get_tree), floating ones included.
    std::vector<CompositorWindow> Windows() const;
    /// The windows of process `pid`.
    std::vector<CompositorWindow> WindowsOf(int pid) const;
    /// A PNG of the whole output, or of one window's rectangle, taken with grim.
    bool Screenshot(const std::string& png) const;
    bool Screenshot(const std::string& png, const CompositorWindow& window) const;
    /// Takes screenshots of `window` for up to 10 s until one shows a painted page (many
    /// colours, not a blank surface); true when it did, with that one left at `png`.
    bool ScreenshotPainted(const std::string& png, const CompositorWindow& window) const;

private:
    bool StartSway();
    bool StartWeston();
    bool WaitReady();

    CompositorKind m_kind;
    std::string m_runtimeDir;  // the compositor's XDG_RUNTIME_DIR, mode 0700
    std::string m_clientRuntimeDir;  // its clients' (GTK wants one), ours
    std::string m_log;
    std::string m_socket;
    std::string m_ipc;  // sway's IPC socket
    pid_t m_pid = 0;
    bool m_ready = false;
    std::vector<pid_t> m_clients;
};

/// Parses sway's get_tree answer into its top-level windows (those with a pid).
std::vector<CompositorWindow> ParseSwayTree(const std::string& json);

}  // namespace apptest
