// The push road in the real lanyx: the marketplace floods the signed-in workbench with new
// messages; prints the latency from the marketplace's send to the page's es_appendMsgs having
// taken the message (p50, p99), the pushes per second the page took in that run and whether any
// was lost or shown twice, and the PSS of every Lanyx process with the workbench and the
// messages shown. Reports figures, never fails on them.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/lanyx_push_road_bench [COUNT] [WINDOW]
// (LANYX_BENCH_KEEP=1 keeps the client's log for a look at where the time goes)
// The page's answer is stamped when its log line is read (a thread follows the log with
// inotify), on the clock the marketplace stamps its sends with: finer than the log's whole
// milliseconds, and never earlier than the answer itself.
#include "tests/support/LanyxProcess.h"
#include "LogTail.h"
#include "tests/support/MarketplaceProcess.h"
#include "tests/support/ProcessTree.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

/// A field of /proc/<pid>/smaps_rollup in kB ("Pss:"), or -1.
long RollupKb(int pid, const std::string& field) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    return -1;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

/// One flood message as the page took it.
struct Arrival {
    double sentMs = 0;   // the marketplace's CLOCK_MONOTONIC at the send
    double receivedMs = 0;  // CLOCK_MONOTONIC when the client logged the push
    double shownMs = 0;     // CLOCK_MONOTONIC when the page's answer was logged
    int shown = 0;       // times the page added it
};

/// Messages "<kind> <n> <ns at send>" by number: "OnRecvPushNewMsg bstrVal= <text>" opens a
/// delivery, "OnRecvPushNewMsg vtResult.lVal = 1" is the page having added it.
std::map<long, Arrival> ReadArrivals(const std::vector<bench::LogTail::Line>& lines, const std::string& kind) {
    const std::regex text("OnRecvPushNewMsg bstrVal= " + kind + " ([0-9]+) ([0-9]+)");
    std::map<long, Arrival> out;
    long current = -1;
    std::smatch m;
    for (const auto& line : lines) {
        if (line.text.find("OnRecvPushNewMsg bstrVal= ") != std::string::npos) {
            current = std::regex_search(line.text, m, text) ? std::stol(m[1]) : -1;
            if (current >= 0 && out[current].shown == 0) {
                out[current].sentMs = std::stod(m[2]) / 1e6;
                out[current].receivedMs = line.ms;
            }
        } else if (current >= 0 && line.text.find("OnRecvPushNewMsg vtResult.lVal = 1") != std::string::npos) {
            Arrival& a = out[current];
            if (++a.shown == 1) a.shownMs = line.ms;
            current = -1;
        }
    }
    return out;
}

/// Latencies of the page's arrivals (ms), and how many were shown once and more than once.
struct Summary {
    std::vector<double> latency;
    std::vector<double> toClient;  // send -> the client has decoded and logged the push
    std::vector<double> pageCall;  // that -> the page's answer
    int shown = 0, twice = 0;
    double firstSent = 0, lastShown = 0;
};

Summary Summarise(const std::map<long, Arrival>& arrivals) {
    Summary s;
    for (const auto& [n, a] : arrivals) {
        if (a.shown == 0) continue;
        ++s.shown;
        s.twice += a.shown > 1;
        s.latency.push_back(a.shownMs - a.sentMs);
        s.toClient.push_back(a.receivedMs - a.sentMs);
        s.pageCall.push_back(a.shownMs - a.receivedMs);
        s.firstSent = s.firstSent == 0 ? a.sentMs : std::min(s.firstSent, a.sentMs);
        s.lastShown = std::max(s.lastShown, a.shownMs);
    }
    return s;
}

std::string Field(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "?";
    const auto from = at + key.size() + 3;
    return json.substr(from, json.find_first_of(",}", from) - from);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int window = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;
    if (!g_getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display: xvfb-run -a -s \"-screen 0 1280x1024x24\" %s [COUNT] [WINDOW]\n",
                     argv[0]);
        return 2;
    }
    char pattern[] = "/tmp/lanyx-pushbench-XXXXXX";
    const std::string root = mkdtemp(pattern) ? pattern : "";
    if (root.empty()) return 1;
    const apptest::LanyxFolders folders = apptest::LanyxFolders::Under(root);

    mkt::Marketplace market({});
    if (!market.Ready()) {
        std::fprintf(stderr, "marketplace did not start\n");
        return 1;
    }
    const std::string host = "127.0.0.1:" + std::to_string(market.httpPort);
    int status = 0;
    {
        apptest::LanyxProcess lanyx(folders, host);
        const bench::LogTail tail(lanyx.LogPath(), "OnRecvPushNewMsg ");
        // The page's answers from `from` on, once `expected` have come (or 60 s have passed).
        auto arrivalsSince = [&tail](std::size_t from, int expected) {
            std::map<long, Arrival> arrivals;
            apptest::Until(
                [&] {
                    arrivals = ReadArrivals(tail.Since(from), "flood");
                    return std::count_if(arrivals.begin(), arrivals.end(),
                                         [](const auto& a) { return a.second.shown > 0; }) >= expected;
                },
                60s);
            return arrivals;
        };
        if (!apptest::SignInAsDemoAgent(lanyx, host) ||
            !apptest::Until(
                [&] {
                    return apptest::AnyAgentOnline(market.Get("/control/agents").body);
                },
                60s)) {
            std::fprintf(stderr, "the agent did not come online\n");
            status = 1;
        } else {
            const auto started = market.Post("/control/flood", "{\"boss\":12345,\"worker\":3,\"count\":" +
                                                                   std::to_string(count) +
                                                                   ",\"window\":" + std::to_string(window) + "}");
            std::string flood;
            apptest::Until(
                [&] {
                    flood = apptest::Compact(market.Get("/control/flood").body);
                    return flood.find("\"active\":false") != std::string::npos;
                },
                300s);
            const Summary flooded = Summarise(arrivalsSince(0, count));
            const std::vector<double>& latency = flooded.latency;
            const double firstSent = flooded.firstSent, lastShown = flooded.lastShown;
            const int shown = flooded.shown, twice = flooded.twice;
            const double seconds = (lastShown - firstSent) / 1000.0;
            std::printf("lanyx push road: %d new-message pushes, at most %d unacknowledged (status %u)\n", count,
                        window, started.status);
            std::printf("  flood: send -> page es_appendMsgs  p50 %7.1f ms   p99 %7.1f ms   (stamped as logged)\n",
                        Percentile(latency, 0.5), Percentile(latency, 0.99));
            std::printf("  page absorbed               %7.0f pushes/s   (first send to last shown, %.2f s)\n",
                        seconds > 0 ? shown / seconds : 0.0, seconds);
            std::printf("  shown %d of %d, lost %d, shown twice %d%s\n", shown, count, count - shown, twice,
                        shown == count && twice == 0 ? "   (zero loss)" : "");
            std::printf("  marketplace: sent %s acked %s expired %s in %s ms, ack rtt p50 %s ms p99 %s ms\n",
                        Field(flood, "sent").c_str(), Field(flood, "acked").c_str(), Field(flood, "expired").c_str(),
                        Field(flood, "elapsedMs").c_str(), Field(flood, "ackRttP50Ms").c_str(),
                        Field(flood, "ackRttP99Ms").c_str());

            // Paced pushes: the latency of one message on a quiet road, each sent 20 ms after the
            // last was acknowledged and stamped by the marketplace as it goes out.
            constexpr int kPaced = 200;
            const std::size_t pacedFrom = tail.Size();
            market.Post("/control/flood", "{\"boss\":12345,\"worker\":3,\"count\":" + std::to_string(kPaced) +
                                              ",\"gapMs\":20}");
            const Summary paced = Summarise(arrivalsSince(pacedFrom, kPaced));
            std::printf("  paced, 20 ms apart: send -> page es_appendMsgs  p50 %6.1f ms   p99 %6.1f ms   (shown %d of %d)\n",
                        Percentile(paced.latency, 0.5), Percentile(paced.latency, 0.99), paced.shown, kPaced);
            std::printf("    of which send -> client     p50 %6.2f ms   p99 %6.2f ms\n", Percentile(paced.toClient, 0.5),
                        Percentile(paced.toClient, 0.99));
            std::printf("    and the page call            p50 %6.2f ms   p99 %6.2f ms\n", Percentile(paced.pageCall, 0.5),
                        Percentile(paced.pageCall, 0.99));

            // The deferred repaint runs every 40 ms; give it and the web process a moment.
            g_usleep(2000000);
            double total = 0;
            std::printf("PSS with the workbench and %d messages shown\n", shown + paced.shown);
            auto tree = apptest::ProcessesBelow(lanyx.Pid());
            tree[lanyx.Pid()] = "lanyx (UI)";
            for (const auto& [pid, name] : tree) {
                const long kb = RollupKb(pid, "Pss:");
                if (kb < 0) continue;
                std::printf("  %-22s %7.1f MB\n", name.c_str(), kb / 1024.0);
                total += kb / 1024.0;
            }
            std::printf("  %-22s %7.1f MB\n", "all Lanyx processes", total);
        }
    }
    // LANYX_BENCH_KEEP=1 keeps the run's folder (the client's log shows each stage's tick).
    if (g_getenv("LANYX_BENCH_KEEP")) {
        std::printf("logs kept in %s\n", folders.logs.c_str());
    } else {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return status;
}
