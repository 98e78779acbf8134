// lanyx-marketplace: a reference service center and the marketplace's HTTP services on
// 127.0.0.1, for running Lanyx without the real marketplace and as the peer of its tests.
#include "tools/marketplace/HttpSide.h"
#include "tools/marketplace/Scenario.h"
#include "tools/marketplace/ServiceCenter.h"

#include <glib-unix.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Quits the main loop so that main can leave its inner block and tear everything down. Returning
// G_SOURCE_CONTINUE keeps the handler installed until main removes both sources after
// g_main_loop_run returns.
gboolean OnSignal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

// Prints the problem and a pointer to --help on stderr and returns 2, the exit status for bad
// arguments, so callers can write "return UsageError(...)".
int UsageError(const std::string& problem) {
    std::fprintf(stderr, "lanyx-marketplace: %s\nTry 'lanyx-marketplace --help' for more information.\n",
                 problem.c_str());
    return 2;
}

// Inclusive range check. On failure it prints the message through UsageError but drops that
// function's 2, so the caller returns 2 itself; for example --instances 10 prints "--instances
// must lie within 1..9".
bool InRange(gint64 v, gint64 lo, gint64 hi, const char* name) {
    if (v >= lo && v <= hi) return true;
    UsageError("--" + std::string(name) + " must lie within " + std::to_string(lo) + ".." + std::to_string(hi));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // These are the defaults; g_option_context_parse overwrites a variable only when its option is
    // given.
    gint udpPort = 0, instances = 3, httpPort = 18080, heartBeatSec = 20, pushRetryMs = 3000, pushAttempts = 10;
    gint firstId = 1, scenarioMs = 5000;
    gint64 seed = 1;
    gboolean scenario = FALSE, verbose = FALSE, version = FALSE;
    gchar* webRoot = nullptr;
    // The empty entry at the end marks the end of the table for GLib.
    GOptionEntry entries[] = {
        {"udp-port", 'u', 0, G_OPTION_ARG_INT, &udpPort, "UDP port of the first server instance, the others follow (0: free ports)", "PORT"},
        {"instances", 'n', 0, G_OPTION_ARG_INT, &instances, "Number of server instances (1-9, default 3)", "N"},
        {"http-port", 'p', 0, G_OPTION_ARG_INT, &httpPort, "HTTP port (0: a free port; default 18080)", "PORT"},
        {"server-id", 0, 0, G_OPTION_ARG_INT, &firstId, "Server id of the first instance, the others follow (default 1)", "ID"},
        {"heartbeat-sec", 0, 0, G_OPTION_ARG_INT, &heartBeatSec, "Heartbeat interval told to agents (default 20)", "SEC"},
        {"push-retry-ms", 0, 0, G_OPTION_ARG_INT, &pushRetryMs, "Pause before an unacknowledged push is sent again (default 3000)", "MS"},
        {"push-attempts", 0, 0, G_OPTION_ARG_INT, &pushAttempts, "Transmissions before a push is given up (default 10)", "N"},
        {"seed", 0, 0, G_OPTION_ARG_INT64, &seed, "Seed of the fault patterns and the scenario (default 1)", "N"},
        {"scenario", 0, 0, G_OPTION_ARG_NONE, &scenario, "Buyers open cases and write to every online agent", nullptr},
        {"scenario-ms", 0, 0, G_OPTION_ARG_INT, &scenarioMs, "Pause between scenario rounds (default 5000)", "MS"},
        {"web-root", 0, 0, G_OPTION_ARG_FILENAME, &webRoot, "Folder of the web application's pages (default: ../share/lanyx/web beside the program)", "DIR"},
        {"verbose", 'v', 0, G_OPTION_ARG_NONE, &verbose, "Log traffic and agents on stderr", nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and exit", nullptr},
        {},
    };
    g_autoptr(GOptionContext) context = g_option_context_new("- reference marketplace for Lanyx on 127.0.0.1");
    g_option_context_set_summary(context,
        "Serves the service center over UDP (several instances) and, over HTTP, the server list\n"
        "(/cgi-bin/member/getserverlist), failure reports (/cgi-bin/member/badjs), the web pages and\n"
        "a JSON control API under /control/ (see the manual page lanyx-marketplace(1)).\n"
        "Prints one line \"lanyx-marketplace ready http=PORT udp=PORT,... servers=ID,... token=HEX\" when listening;\n"
        "control calls carry \"Authorization: Bearer HEX\" and POST application/json.");
    g_option_context_add_main_entries(context, entries, nullptr);
    GError* error = nullptr;
    // On a parse failure the GError text becomes the usage problem, and the error is freed before
    // the return.
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        std::string problem = error->message;
        g_error_free(error);
        return UsageError(problem);
    }
    if (version) {
        std::printf("lanyx-marketplace %s\n", LANYX_VERSION);
        return 0;
    }
    // Parsing removes the options it recognised from argv, so anything left after argv[0] is a
    // stray argument.
    if (argc > 1) return UsageError(std::string("unexpected argument ") + argv[1]);
    // g_autofree takes over the string GLib allocated for --web-root and frees it at the end of
    // main; pages keeps its own copy.
    g_autofree gchar* root = webRoot;
    std::string pages = root ? root : "";
    // Without --web-root, or with an empty one, the folder is derived from the resolved path of
    // the running program; if /proc/self/exe cannot be read, DefaultWebRoot gets an empty path.
    if (pages.empty()) {
        g_autofree gchar* self = g_file_read_link("/proc/self/exe", nullptr);
        pages = market::DefaultWebRoot(self ? self : "");
    }
    // Every value is checked before anything starts, and the || chain stops at the first failure,
    // so only one message is printed. The last test keeps the highest instance port within range:
    // --udp-port 65534 with 3 instances needs 65536 and fails, while port 0 skips the test. The
    // server-id bound leaves room for the ids of up to nine instances.
    if (!InRange(udpPort, 0, 65535, "udp-port") || !InRange(instances, 1, 9, "instances") ||
        !InRange(httpPort, 0, 65535, "http-port") || !InRange(heartBeatSec, 1, 180, "heartbeat-sec") ||
        !InRange(pushRetryMs, 1, 600000, "push-retry-ms") || !InRange(pushAttempts, 1, 1000, "push-attempts") ||
        !InRange(firstId, 0, G_MAXINT - 9, "server-id") || !InRange(scenarioMs, 10, 3600000, "scenario-ms") ||
        (udpPort && !InRange(udpPort + instances - 1, 1, 65535, "udp-port")))
        return 2;

    // These casts cannot truncate, because each value passed its range check above.
    market::CenterOptions options;
    options.udpBasePort = std::uint16_t(udpPort);
    options.instances = instances;
    options.firstServerId = std::uint32_t(firstId);
    options.heartBeatSec = std::uint32_t(heartBeatSec);
    options.pushRetryMs = std::uint32_t(pushRetryMs);
    options.pushAttempts = std::uint32_t(pushAttempts);
    options.seed = std::uint64_t(seed);
    options.verbose = verbose;

    // The inner block below makes the scenario, http and center destructors run, in that order,
    // before the loop is unreferenced.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int status = 0;
    {
        market::ServiceCenter center(options);
        market::HttpSide http(center, pages);
        std::string why;
        // The || skips starting http when center fails. Either failure leaves its reason in why
        // and ends with exit status 1.
        if (!center.Start(&why) || !http.Start(std::uint16_t(httpPort), &why)) {
            std::fprintf(stderr, "lanyx-marketplace: %s\n", why.c_str());
            status = 1;
        } else {
            std::unique_ptr<market::Scenario> demo;
            if (scenario) demo = std::make_unique<market::Scenario>(center, std::uint32_t(scenarioMs), options.seed);
            std::string ports, ids;
            // Ports and ids are joined with commas in instance order, so with port 0 the ports
            // actually bound are reported. Three instances from port 40000 give
            // "udp=40000,40001,40002 servers=1,2,3".
            for (int i = 0; i < center.InstanceCount(); ++i) {
                ports += (i ? "," : "") + std::to_string(center.Port(i));
                ids += (i ? "," : "") + std::to_string(center.ServerId(i));
            }
            // The ready line is printed only once both sides listen. It is flushed because stdio
            // fully buffers stdout when it is a pipe rather than a terminal.
            std::printf("lanyx-marketplace ready http=%u udp=%s servers=%s token=%s\n", http.Port(), ports.c_str(),
                        ids.c_str(), http.Token().c_str());
            std::fflush(stdout);
            guint term = g_unix_signal_add(SIGTERM, OnSignal, loop);
            guint intr = g_unix_signal_add(SIGINT, OnSignal, loop);
            g_main_loop_run(loop);
            g_source_remove(term);
            g_source_remove(intr);
        }
    }
    g_main_loop_unref(loop);
    return status;
}
