/*
 * Starts a headless sway or weston under a fresh runtime folder, waits until its Wayland socket
 * (and, for sway, its IPC) answers, and runs test clients in an environment that points at it.
 * Spawn forks from argument arrays built beforehand, puts the child in its own session, may switch
 * it to a plain user, and routes its output to a shared log. EndAll stops a process group and its
 * descendants. For sway, Windows runs swaymsg get_tree and ParseSwayTree walks the JSON into
 * CompositorWindow records, and grim screenshots are judged painted by counting sampled colours.
 * The destructor ends clients, then the compositor, then removes the folders and the log.
 */
#include "tests/support/HeadlessCompositor.h"

#include "tests/support/ProcessTree.h"

#include <cairo.h>
#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <json-glib/json-glib.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

// The current process environment, which EnvironmentWith copies and edits.
extern char** environ;

namespace apptest {
namespace {

using namespace std::chrono_literals;

// sway refuses to run as root, and CI runs as root: it runs as this plain user then.
constexpr const char* kSwayUser = "lanyx-wl";

/// A program's argument and environment arrays, made before fork: the child may not allocate.
struct Exec {
    std::vector<std::string> argv, envp;
    std::vector<char*> args, env;
    // The pointers point into the strings' own buffers, so argv and envp must not change after
    // Seal. Each array ends in the null that execvpe requires.
    void Seal() {
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : envp) env.push_back(e.data());
        env.push_back(nullptr);
    }
};

/// The process environment with `changes` made (an empty value removes the variable).
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    // For example, {{"DISPLAY",""}} drops DISPLAY and adds nothing, while
    // {{"XDG_RUNTIME_DIR","/tmp/x"}} drops the inherited entry and appends the new one at the end.
    // An entry without '=' is matched by its whole text.
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const auto& [n, v] : changes) changed = changed || n == name;
        if (!changed) out.push_back(entry);
    }
    for (const auto& [n, v] : changes)
        if (!v.empty()) out.push_back(n + "=" + v);
    return out;
}

/// Starts `exec` in a process group of its own, as `user` when not null, its output appended
/// to `log` (or discarded); ends with the test process.
pid_t Spawn(Exec& exec, const passwd* user, const std::string& log) {
    exec.Seal();
    // O_APPEND lets the compositor and all its clients write into one log. If the open fails, the
    // child keeps the test's own stdout and stderr.
    const int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // uid and gid are read here because the child only runs async-signal-safe calls after fork.
    const uid_t uid = user ? user->pw_uid : 0;
    const gid_t gid = user ? user->pw_gid : 0;
    const pid_t pid = fork();
    if (pid != 0) {
        if (out >= 0) close(out);
        // A failed fork returns 0, which every caller treats as not started.
        return pid < 0 ? 0 : pid;
    }
    // setsid makes the child the leader of a new process group whose id equals its pid, which
    // EndAll's kill(-pid) relies on.
    setsid();
    // Supplementary groups and the gid are dropped before the uid, because after setuid the
    // process could no longer change them. Exit code 126 marks a failed switch.
    if (user && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    // After the change of user, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    // With stdin on /dev/null, the child reads nothing from the test's terminal.
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    execvpe(exec.args[0], exec.args.data(), exec.env.data());
    // 127 is reached only when execvpe fails, for example when the program is not found.
    _exit(127);
}

// waitpid with WNOHANG returns 0 while the child runs. Once the child has exited, it is reaped and
// later calls fail, so Alive stays false. This works only for this process's own children.
bool Alive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

/// SIGTERM to `pid`'s group and to every process below it, SIGKILL to what is left after 5 s.
void EndAll(pid_t pid) {
    if (pid <= 0) return;
    // The descendants are listed before any signal is sent, and listed again at 141 before
    // SIGKILL.
    auto below = ProcessesBelow(pid);
    kill(-pid, SIGTERM);
    // kill(pid) also reaches a child that has not yet called setsid, when its group does not
    // exist.
    kill(pid, SIGTERM);
    for (const auto& [child, name] : below) kill(child, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (Alive(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    if (Alive(pid)) {
        below = ProcessesBelow(pid);
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        for (const auto& [child, name] : below) kill(child, SIGKILL);
    }
    // If Alive has already reaped the leader, this returns at once with an error.
    waitpid(pid, nullptr, 0);
    // Descendants listed earlier may have outlived their leader, so they get a SIGKILL even when
    // the leader ended in time.
    for (const auto& [child, name] : below) kill(child, SIGKILL);
}

/// Standard output of `argv` run with `env` to its end, trimmed; empty when it failed.
std::string Capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args, envp;
    // Copies are made because g_spawn_sync takes non-const char pointers.
    // G_SPAWN_SEARCH_PATH_FROM_ENVP looks the program up with the PATH in env.
    std::vector<std::string> a = argv, e = env;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    const gboolean ran = g_spawn_sync(nullptr, args.data(), envp.data(), G_SPAWN_SEARCH_PATH_FROM_ENVP, nullptr,
                                      nullptr, &out, nullptr, &status, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    // A nonzero exit or a death by signal gives an empty result even if output was written.
    if (!ran || !g_spawn_check_wait_status(status, nullptr)) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A null result makes Spawn keep the current user. Running as root, the user is created when
// missing. useradd's result is ignored, and the second lookup decides.
const passwd* SwayUser() {
    if (geteuid() != 0) return nullptr;  // a plain user runs it as themselves
    if (const passwd* p = getpwnam(kSwayUser)) return p;
    Capture({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kSwayUser},
            EnvironmentWith({}));
    return getpwnam(kSwayUser);
}

bool Connectable(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address and the size - 1 bound keep sun_path terminated, which truncates paths
    // longer than the field.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A null object or a missing member gives 0, which is what Walk's pid test uses to skip
// containers.
int IntMember(JsonObject* o, const char* name) {
    return o && json_object_has_member(o, name) ? static_cast<int>(json_object_get_int_member(o, name)) : 0;
}

bool BoolMember(JsonObject* o, const char* name) {
    return o && json_object_has_member(o, name) && json_object_get_boolean_member(o, name);
}

std::string StringMember(JsonObject* o, const char* name) {
    if (!o || !json_object_has_member(o, name)) return {};
    JsonNode* n = json_object_get_member(o, name);
    // A JSON null or a non-string value gives an empty string.
    const char* text = JSON_NODE_HOLDS_VALUE(n) ? json_node_get_string(n) : nullptr;
    return text ? text : "";
}

JsonObject* ObjectMember(JsonObject* o, const char* name) {
    if (!o || !json_object_has_member(o, name)) return nullptr;
    JsonNode* n = json_object_get_member(o, name);
    return JSON_NODE_HOLDS_OBJECT(n) ? json_node_get_object(n) : nullptr;
}

// Walks depth first. A node with a pid is recorded and still descended. The floating flag is
// inherited: for example, a workspace's floating_nodes holding a container with pid 42 yields a
// window 42 with floating true, as do all nodes below it.
void Walk(JsonObject* node, bool floating, std::vector<CompositorWindow>& out) {
    if (!node) return;
    if (IntMember(node, "pid") > 0) {
        CompositorWindow w;
        w.pid = IntMember(node, "pid");
        w.title = StringMember(node, "name");
        w.appId = StringMember(node, "app_id");
        JsonObject* rect = ObjectMember(node, "rect");
        w.x = IntMember(rect, "x");
        w.y = IntMember(rect, "y");
        w.width = IntMember(rect, "width");
        w.height = IntMember(rect, "height");
        JsonObject* geometry = ObjectMember(node, "geometry");
        w.askedWidth = IntMember(geometry, "width");
        w.askedHeight = IntMember(geometry, "height");
        w.focused = BoolMember(node, "focused");
        w.urgent = BoolMember(node, "urgent");
        w.floating = floating;
        out.push_back(w);
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        if (!json_object_has_member(node, children)) continue;
        JsonNode* list = json_object_get_member(node, children);
        if (!JSON_NODE_HOLDS_ARRAY(list)) continue;
        JsonArray* a = json_node_get_array(list);
        for (guint i = 0; i < json_array_get_length(a); ++i) {
            JsonNode* child = json_array_get_element(a, i);
            if (JSON_NODE_HOLDS_OBJECT(child))
                Walk(json_node_get_object(child), floating || std::strcmp(children, "floating_nodes") == 0, out);
        }
    }
}

}  // namespace

// Invalid or empty JSON, such as a failed SwayMsg, yields an empty list. The parser owns every
// node, so Walk copies strings out before the unref.
std::vector<CompositorWindow> ParseSwayTree(const std::string& json) {
    std::vector<CompositorWindow> out;
    JsonParser* parser = json_parser_new();
    if (json_parser_load_from_data(parser, json.data(), static_cast<gssize>(json.size()), nullptr)) {
        JsonNode* root = json_parser_get_root(parser);
        if (root && JSON_NODE_HOLDS_OBJECT(root)) Walk(json_node_get_object(root), false, out);
    }
    g_object_unref(parser);
    return out;
}

const char* HeadlessCompositor::Program(CompositorKind kind) { return kind == CompositorKind::Sway ? "sway" : "weston"; }

bool HeadlessCompositor::Installed(CompositorKind kind) {
    // The returned path is newly allocated, so it is freed after the null check.
    gchar* path = g_find_program_in_path(Program(kind));
    const bool found = path != nullptr;
    g_free(path);
    return found;
}

HeadlessCompositor::HeadlessCompositor(CompositorKind kind) : m_kind(kind) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/lanyx-wayland-XXXXXX";
    // If mkdtemp fails, m_runtimeDir stays empty and m_ready false.
    if (!mkdtemp(pattern.data())) return;
    m_runtimeDir = pattern;
    std::string clients = m_runtimeDir + "-clients";
    // If this mkdir fails, m_clientRuntimeDir stays empty, and ClientEnvironment's empty
    // XDG_RUNTIME_DIR then removes the variable.
    if (mkdir(clients.c_str(), 0700) == 0) m_clientRuntimeDir = clients;
    m_log = m_runtimeDir + ".log";  // beside the folder: its owner may not let us in
    const bool started = kind == CompositorKind::Sway ? StartSway() : StartWeston();
    // WaitReady runs only when the spawn succeeded.
    m_ready = started && WaitReady();
}

HeadlessCompositor::~HeadlessCompositor() {
    // Clients end before the compositor. Removal errors are caught in ec and ignored.
    for (pid_t client : m_clients) EndAll(client);
    EndAll(m_pid);
    std::error_code ec;
    if (!m_runtimeDir.empty()) std::filesystem::remove_all(m_runtimeDir, ec);
    if (!m_clientRuntimeDir.empty()) std::filesystem::remove_all(m_clientRuntimeDir, ec);
    if (!m_log.empty()) std::filesystem::remove(m_log, ec);
}

bool HeadlessCompositor::StartSway() {
    const passwd* user = SwayUser();
    if (geteuid() == 0 && !user) return false;
    // A fixed output of the test's size, no bar, no X server, no borders (the tree's sizes are
    // then the windows' own), and an activation request with a valid token focuses.
    const std::string config = m_runtimeDir + "/config";
    // With kWidth and kHeight this writes "resolution 1280x900".
    std::ofstream(config) << "output HEADLESS-1 resolution " << kWidth << "x" << kHeight << " position 0 0\n"
                          << "xwayland disable\n"
                          << "default_border none\n"
                          << "default_floating_border none\n"
                          << "focus_on_window_activation focus\n";
    // sway, running as the plain user, must own its 0700 runtime folder and read its config.
    if (user && chown(m_runtimeDir.c_str(), user->pw_uid, user->pw_gid) != 0) return false;
    if (user && chown(config.c_str(), user->pw_uid, user->pw_gid) != 0) return false;
    chmod(m_runtimeDir.c_str(), 0700);
    Exec exec;
    exec.argv = {"sway", "--config", config};
    // sway gets an environment built from scratch, so none of the test's other variables reach it.
    // HOME is the runtime folder because the plain user is created without a home.
    exec.envp = {"PATH=" + std::string(g_getenv("PATH") ? g_getenv("PATH") : "/usr/bin:/bin"),
                 "HOME=" + m_runtimeDir,
                 "XDG_RUNTIME_DIR=" + m_runtimeDir,
                 "WLR_BACKENDS=headless",
                 "WLR_LIBINPUT_NO_DEVICES=1",
                 "WLR_RENDERER=pixman",
                 "WLR_HEADLESS_OUTPUTS=1"};
    m_pid = Spawn(exec, user, m_log);
    return m_pid > 0;
}

bool HeadlessCompositor::StartWeston() {
    chmod(m_runtimeDir.c_str(), 0700);
    Exec exec;
    exec.argv = {"weston",
                 "--backend=headless-backend.so",
                 "--use-pixman",
                 "--socket=wayland-lanyx",
                 "--width=" + std::to_string(kWidth),
                 "--height=" + std::to_string(kHeight),
                 "--idle-time=0",
                 "--no-config"};
    // weston inherits the test's environment without DISPLAY and WAYLAND_DISPLAY, and runs as the
    // test's user even under root.
    exec.envp = EnvironmentWith({{"XDG_RUNTIME_DIR", m_runtimeDir}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    m_pid = Spawn(exec, nullptr, m_log);
    return m_pid > 0;
}

bool HeadlessCompositor::WaitReady() {
    // Polls every 20 ms for up to 20 s, and gives up at once if the compositor has died.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (!Alive(m_pid)) return false;
        if (m_kind == CompositorKind::Weston) {
            const std::string socket = m_runtimeDir + "/wayland-lanyx";
            if (Connectable(socket)) {
                m_socket = socket;
                return true;
            }
        } else {
            // sway names its sockets itself: the first free display and its pid.
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(m_runtimeDir, ec)) {
                const std::string name = entry.path().filename();
                // Lock files such as wayland-1.lock are skipped. When several names match, the
                // last one listed wins.
                if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) m_socket = entry.path();
                if (name.rfind("sway-ipc.", 0) == 0) m_ipc = entry.path();
            }
            // Readiness needs both sockets found, a connect to the Wayland one, and a non-empty
            // get_outputs answer.
            if (!m_socket.empty() && !m_ipc.empty() && Connectable(m_socket) &&
                !SwayMsg({"-t", "get_outputs"}).empty())
                return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string HeadlessCompositor::Failure() const {
    std::string log;
    std::ifstream in(m_log);
    std::stringstream s;
    s << in.rdbuf();
    log = s.str();
    // Only the last 3000 bytes are kept, with an ellipsis in front. A missing log gives an empty
    // tail.
    if (log.size() > 3000) log = "…" + log.substr(log.size() - 3000);
    return std::string(Program(m_kind)) + " did not come up in " + m_runtimeDir + "; its log:\n" + log;
}

std::vector<std::pair<std::string, std::string>> HeadlessCompositor::ClientEnvironment() const {
    return {{"WAYLAND_DISPLAY", m_socket},
            {"GDK_BACKEND", "wayland"},
            {"DISPLAY", ""},
            {"XDG_RUNTIME_DIR", m_clientRuntimeDir}};
}

// The pid is recorded so the destructor ends the client. A failed spawn returns 0 and records
// nothing.
int HeadlessCompositor::StartClient(const std::vector<std::string>& argv) {
    Exec exec;
    exec.argv = argv;
    exec.envp = EnvironmentWith(ClientEnvironment());
    const pid_t pid = Spawn(exec, nullptr, m_log);
    if (pid > 0) m_clients.push_back(pid);
    return pid;
}

std::string HeadlessCompositor::RunClient(const std::vector<std::string>& argv) const {
    return Capture(argv, EnvironmentWith(ClientEnvironment()));
}

std::string HeadlessCompositor::SwayMsg(const std::vector<std::string>& args) const {
    // Empty under weston, or before WaitReady found the IPC socket. --raw asks for unformatted
    // JSON.
    if (m_ipc.empty()) return {};
    std::vector<std::string> argv{"swaymsg", "--socket", m_ipc, "--raw"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Capture(argv, EnvironmentWith({}));
}

// Under weston SwayMsg is empty, so the list is empty.
std::vector<CompositorWindow> HeadlessCompositor::Windows() const { return ParseSwayTree(SwayMsg({"-t", "get_tree"})); }

std::vector<CompositorWindow> HeadlessCompositor::WindowsOf(int pid) const {
    std::vector<CompositorWindow> out;
    for (const auto& w : Windows())
        if (w.pid == pid) out.push_back(w);
    return out;
}

bool HeadlessCompositor::Screenshot(const std::string& png) const {
    std::error_code ec;
    // The old file is removed first, so its existence afterwards proves that grim wrote it. grim's
    // output is ignored.
    std::filesystem::remove(png, ec);
    RunClient({"grim", png});
    return std::filesystem::exists(png);
}

bool HeadlessCompositor::Screenshot(const std::string& png, const CompositorWindow& w) const {
    // grim's geometry is "x,y wxh": a window at 0,0 of 640x480 gives "0,0 640x480".
    const std::string box = std::to_string(w.x) + "," + std::to_string(w.y) + " " + std::to_string(w.width) + "x" +
                            std::to_string(w.height);
    std::error_code ec;
    std::filesystem::remove(png, ec);
    RunClient({"grim", "-g", box, png});
    return std::filesystem::exists(png);
}

namespace {

/// Distinct colours in a PNG, counted on a grid of samples; 0 when it cannot be read.
std::size_t Colours(const std::string& png) {
    // On failure cairo returns an error surface rather than null, so it is destroyed either way.
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    std::set<std::uint32_t> seen;
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        // The surface is flushed before its pixels are read directly. Every third pixel in each
        // direction is sampled as a 32-bit word, so a 300x300 image gives 10,000 samples.
        cairo_surface_flush(image);
        const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        for (int y = 0; y < h; y += 3)
            for (int x = 0; x < w; x += 3) seen.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
    }
    cairo_surface_destroy(image);
    return seen.size();
}

}  // namespace

bool HeadlessCompositor::ScreenshotPainted(const std::string& png, const CompositorWindow& window) const {
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The do-while tries at least once, then retries every 200 ms. The window's rectangle is the
    // caller's and is never refreshed.
    do {
        // A page's text gives dozens of shades; an unpainted surface one or two.
        if (Screenshot(png, window) && Colours(png) > 32) return true;
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace apptest
