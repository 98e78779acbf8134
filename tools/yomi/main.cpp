// lanyx-yomi: the IM platform stand-in. It owns the app manager's name on the session bus and
// records what clients register; visitors reach the registered client from its command line or
// through "corvane:" links.
//
//   lanyx-yomi serve                 serve in the foreground until interrupted
//   lanyx-yomi start                 serve in the background; returns once the name is owned
//   lanyx-yomi visit --uin N [--service N] [--sigt HEX] [--sigu HEX] | --request TEXT
//   lanyx-yomi open URL              a corvane:visit?... link (see CorvaneUrl.h)
//   lanyx-yomi list | calls          the registered clients, the recorded calls
#include "tools/yomi/CorvaneUrl.h"
#include "api/YomiBus.h"
#include "tools/yomi/YomiService.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// A command-line tool that either serves the app manager's bus name itself or acts as a client of
// a running server. Serve owns the name on the session bus with a CYomiService that prints each
// reported line to stdout, and runs a GLib main loop until SIGINT, SIGTERM or loss of the name.
// Start forks a detached child that runs Serve and waits on a pipe for the child's one-byte
// readiness report. The list, calls, visit and open commands each open the session bus through
// CallService, make one synchronous call to the manager object and print the reply. main
// dispatches on the first argument and returns the exit statuses listed in the usage text.
constexpr int kStartWaitMs = 4500;
// Visit calls may wait 30 seconds, against the 5000 ms that List and Calls allow.
constexpr int kVisitTimeoutMs = 30000;

constexpr char kUsage[] =
    "Usage: lanyx-yomi COMMAND\n"
    "       lanyx-yomi --help | --version\n"
    "\n"
    "The IM platform stand-in: the app manager with which the client's API module registers,\n"
    "on the session bus, and the way visitors' web-presence requests reach the client.\n"
    "\n"
    "Commands:\n"
    "  serve              serve the app manager in the foreground until interrupted\n"
    "  start              serve in the background; returns once the name is owned\n"
    "  list               the registered clients (logged-in: signed in as that uin)\n"
    "  calls              the calls the clients made, oldest first\n"
    "  visit --uin N [--service N] [--sigt HEX] [--sigu HEX]\n"
    "  visit --request TEXT\n"
    "                     a visitor's request to the client that registered last\n"
    "  open URL           the same from a corvane:visit?... link\n"
    "\n"
    "Exit status: 0 done; 1 no session bus or no app manager; 2 bad arguments; 3 the client\n"
    "refused the visit.\n";

// Returns 2, the bad-arguments status, so callers can return its result directly.
int UsageError(const std::string& problem) {
    std::fprintf(stderr, "lanyx-yomi: %s\nTry 'lanyx-yomi --help' for more information.\n", problem.c_str());
    return 2;
}

// On failure prints the error and returns nullptr; on success the caller holds a reference it must
// unref.
GDBusConnection* SessionBus() {
    GError* error = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!c) {
        std::fprintf(stderr, "lanyx-yomi: no session bus: %s\n", error->message);
        g_clear_error(&error);
    }
    return c;
}

// Serve passes a pointer to a stack instance as the name callbacks' user data; those callbacks run
// inside g_main_loop_run, while the object is alive. readyFd is -1 when no starter waits, and
// status goes from 0 to 1 when the name is lost.
struct ServeState {
    GMainLoop* loop;
    int readyFd;
    int status;
};

// Sends at most one byte: the descriptor is then closed and set to -1, so later calls return at
// once.
void SignalReady(ServeState* s, char c) {
    if (s->readyFd < 0) return;
    (void)!write(s->readyFd, &c, 1);
    close(s->readyFd);
    s->readyFd = -1;
}

/// Serves until SIGINT/SIGTERM or until the name is lost. `readyFd` (when >= 0) gets 'a' once
/// the name is ours, or 'x' when another instance has it.
int Serve(int readyFd) {
    GDBusConnection* bus = SessionBus();
    if (!bus) return 1;
    // Without this a closed connection would end the process; here the name-lost callback quits
    // the loop and Serve returns 1.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    CYomiService service(bus, [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    ServeState state{loop, readyFd, 0};
    // DO_NOT_QUEUE makes a second instance get the name-lost callback at once instead of waiting
    // in line for the name.
    guint owner = g_bus_own_name_on_connection(
        bus, YomiBus::kBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer data) { SignalReady(static_cast<ServeState*>(data), 'a'); },
        [](GDBusConnection*, const gchar*, gpointer data) {
            auto* s = static_cast<ServeState*>(data);
            // The message appears only while a starter still waits for its byte; losing the name
            // after acquiring it just ends the loop with status 1.
            if (s->readyFd >= 0) {
                std::fprintf(stderr, "lanyx-yomi: %s is owned by another instance\n", YomiBus::kBusName);
                SignalReady(s, 'x');
            }
            s->status = 1;
            g_main_loop_quit(s->loop);
        },
        &state, nullptr);
    // Each signal source quits the loop and removes itself.
    auto quit = [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    g_object_unref(bus);
    return state.status;
}

/// Forks a server that outlives us; returns once it owns the name (or another one does).
int Start() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 1;
    pid_t pid = fork();
    if (pid < 0) return 1;
    // In the child: setsid puts the server in a new session, apart from the caller's terminal and
    // process group.
    if (pid == 0) {
        close(pipeFds[0]);
        setsid();
        // The server must not hold our caller's output open: whoever reads it would wait on us.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2) close(null);
        }
        // Nor any other descriptor of the caller's: only the ready pipe stays.
        if (pipeFds[1] > 3) close_range(3, static_cast<unsigned>(pipeFds[1]) - 1, 0);
        close_range(static_cast<unsigned>(pipeFds[1]) + 1, ~0U, 0);
        // _exit keeps the child from running the parent's exit handlers or flushing stdio buffers
        // copied from it.
        _exit(Serve(pipeFds[1]));
    }
    close(pipeFds[1]);
    pollfd p{pipeFds[0], POLLIN, 0};
    char c = 0;
    int r;
    // Each retry after EINTR waits up to kStartWaitMs again.
    do {
        r = poll(&p, 1, kStartWaitMs);
    } while (r < 0 && errno == EINTR);
    // 'x' also counts as success, since a manager is then running. A child that dies before
    // writing gives EOF, a read of 0, and a timeout gives r == 0; both return 1.
    bool ok = r > 0 && read(pipeFds[0], &c, 1) == 1 && (c == 'a' || c == 'x');
    close(pipeFds[0]);
    return ok ? 0 : 1;
}

// NO_AUTO_START makes the call fail when no server owns the name rather than having the bus start
// one. A reply whose type differs from replyType is reported as an error, so callers can unpack it
// without checking.
GVariant* CallService(const char* method, GVariant* args, const char* replyType, int timeoutMs) {
    GDBusConnection* bus = SessionBus();
    if (!bus) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, YomiBus::kBusName, YomiBus::kManagerPath,
                                                  YomiBus::kManagerInterface, method, args,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  timeoutMs, nullptr, &error);
    if (!reply) {
        g_dbus_error_strip_remote_error(error);
        std::fprintf(stderr, "lanyx-yomi: %s: %s\n", method, error->message);
        g_clear_error(&error);
    }
    g_object_unref(bus);
    return reply;
}

int SendVisit(const std::string& request) {
    GVariant* reply = CallService("Visit", g_variant_new("(s)", request.c_str()), "(i)", kVisitTimeoutMs);
    if (!reply) return 1;
    gint32 hr = 0;
    g_variant_get(reply, "(i)", &hr);
    g_variant_unref(reply);
    // Prints the 32-bit result in hex, e.g. -1 as 0xFFFFFFFF; negative values give status 3.
    std::printf("0x%08X\n", static_cast<unsigned>(hr));
    return hr >= 0 ? 0 : 3;
}

int Visit(int argc, char** argv) {
    std::map<std::string, std::string> options;
    // Options come in key/value pairs from argv[2]; a repeated key keeps its last value, stored
    // without the leading dashes.
    for (int i = 2; i < argc; ++i) {
        std::string key = argv[i];
        if (key != "--uin" && key != "--service" && key != "--sigt" && key != "--sigu" && key != "--request")
            return UsageError("visit: unknown option " + key);
        if (i + 1 >= argc) return UsageError("visit: " + key + " needs a value");
        options[key.substr(2)] = argv[++i];
    }
    // --request wins over every other option. Options left out reach MakeRequest as empty strings,
    // because operator[] inserts them.
    if (options.count("request")) return SendVisit(options["request"]);
    if (!options.count("uin")) return UsageError("visit needs --uin or --request");
    return SendVisit(CorvaneUrl::MakeRequest(options["uin"], options["service"], options["sigt"], options["sigu"]));
}

int Open(const char* url) {
    std::string request;
    if (!CorvaneUrl::RequestFromUrl(url, &request)) return UsageError(std::string("not a corvane:visit link: ") + url);
    return SendVisit(request);
}

int List() {
    GVariant* reply = CallService("ListApps", nullptr, "(a(sosuub))", 5000);
    if (!reply) return 1;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(sosuub))", &iter);
    const gchar *sender, *path, *uinText;
    guint32 uin, pid;
    gboolean loggedIn;
    // The borrowed strings stay valid only until the next iteration; uinText is read but not
    // printed.
    while (g_variant_iter_loop(iter, "(&s&o&suub)", &sender, &path, &uinText, &uin, &pid, &loggedIn))
        std::printf("%s %s pid=%u uin=%u%s\n", sender, path, pid, uin, loggedIn ? " logged-in" : "");
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return 0;
}

int Calls() {
    GVariant* reply = CallService("Calls", nullptr, "(as)", 5000);
    if (!reply) return 1;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const gchar* line;
    while (g_variant_iter_loop(iter, "&s", &line)) std::printf("%s\n", line);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command");
    std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("lanyx-yomi %s\n", LANYX_VERSION);
        return 0;
    }
    // visit and open are checked before the argument-count rule, since they take arguments; every
    // other command needs exactly two.
    if (command == "visit") return Visit(argc, argv);
    bool known = command == "serve" || command == "start" || command == "list" || command == "calls";
    if (command == "open") {
        if (argc != 3) return UsageError("open needs one link");
        return Open(argv[2]);
    }
    if (!known) return UsageError("unknown command " + command);
    if (argc != 2) return UsageError(command + " takes no arguments");
    if (command == "serve") return Serve(-1);
    if (command == "start") return Start();
    if (command == "list") return List();
    return Calls();
}
