// lanyx start-up: process start to the login page's load-finished, and the proportional set
// size of every Lanyx process (UI, web, network) with the login page shown. Runs the real
// program against the marketplace on loopback; needs a display (xvfb-run). Reports figures,
// never fails on them.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/lanyx_startup_bench [RUNS]
#include "tests/support/LanyxProcess.h"
#include "tests/support/MarketplaceProcess.h"

#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// main subtracts this stamp from the log's K ticks, so both must count milliseconds on the same
// monotonic clock. Nanoseconds are truncated: tv_sec 5 and tv_nsec 999999999 give 5999.
std::uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

/// The tick ("K<ms>") of the first log line holding `needle`, or 0.
std::uint64_t TickOf(const std::string& log, const std::string& needle) {
    // Only the first line holding the needle counts. For "I K1234 navigate complete: ..." the
    // result is 1234. It returns 0 when the needle is missing or its line has no tick.
    const std::size_t at = log.find(needle);
    if (at == std::string::npos) return 0;
    // When the needle sits on the log's first line there is no newline before it, so the line
    // starts at 0.
    const std::size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    std::smatch m;
    // Only the text before the needle is searched, so digits after a K inside the needle or later
    // on the line cannot be taken for the tick.
    const std::string line = log.substr(lineStart, at - lineStart);
    // The regex is compiled once for all calls. The spaces on both sides require the tick to stand
    // as a word of its own.
    static const std::regex tick(" K([0-9]+) ");
    return std::regex_search(line, m, tick) ? std::stoull(m[1]) : 0;
}

// Builds a map from pid to parent pid for every process. Entries of /proc such as "self" give 0
// from atoi and are skipped.
std::map<int, int> ParentsOfAll() {
    std::map<int, int> parent;
    DIR* d = opendir("/proc");
    if (!d) return parent;
    while (dirent* e = readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name in parentheses may contain spaces or ')', so the last ')' marks where
        // the state and parent pid fields begin.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        // A process that exits before its stat is read yields empty text, which the rfind check
        // above has already skipped.
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parent[pid] = ppid;
    }
    closedir(d);
    return parent;
}

// Gives the short name from comm, or an empty string when the process is gone.
std::string NameOf(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

/// A field of /proc/<pid>/smaps_rollup in kB ("Pss:", "Private_Dirty:"), or -1.
long RollupKb(int pid, const std::string& field) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    return -1;
}

// v is taken by value, so the caller's vector stays unsorted. An even count averages the two
// middle values: {1,2,3,4} gives 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // A missing argument gives 7 runs. A non-numeric or zero argument gives 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (!g_getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display: xvfb-run -a -s \"-screen 0 1280x1024x24\" %s [RUNS]\n", argv[0]);
        return 2;
    }
    char pattern[] = "/tmp/lanyx-startbench-XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place, so pattern then holds the created folder's
    // path.
    const std::string root = mkdtemp(pattern) ? pattern : "";
    if (root.empty()) return 1;
    // The marketplace serves this folder as its web root, so the login page comes from loopback.
    mkdir((root + "/web").c_str(), 0700);
    std::ofstream(root + "/web/login_desk.htm")
        << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>登录</title></head><body>"
           "<h1>Lanyx 客服登录</h1><input><input type=\"password\"><button>登录</button></body></html>";

    mkt::Marketplace market({"--web-root=" + root + "/web"});
    if (!market.Ready()) {
        std::fprintf(stderr, "marketplace did not start\n");
        return 1;
    }
    const std::string host = "127.0.0.1:" + std::to_string(market.httpPort);
    // The host and port are part of the needle, so only the load of this marketplace's login page
    // matches.
    const std::string needle = "navigate complete: http://" + host + "/login_desk.htm";

    std::vector<double> startMs, toInitMs, toLoopMs;
    std::map<std::string, std::vector<double>> pssMb;
    std::vector<double> totalMb, privateMb;
    for (int run = 0; run < runs; ++run) {
        // Each run gets its own config, temp and logs folders, so no run starts from another run's
        // state.
        apptest::LanyxFolders f{root + "/config" + std::to_string(run), root + "/tmp" + std::to_string(run),
                                root + "/logs" + std::to_string(run), {}};
        for (const auto& d : {f.config, f.temp, f.logs}) mkdir(d.c_str(), 0700);
        // The stamp is taken before the process object is built, so the measured time includes the
        // spawn.
        const std::uint64_t spawned = MonotonicMs();
        apptest::LanyxProcess lanyx(f, host);
        if (!apptest::WaitForLog(lanyx.LogPath(), needle, 60s)) {
            std::fprintf(stderr, "run %d: the login page did not load\n", run);
            // A run that times out adds nothing, so startMs.size() counts only the runs that
            // loaded the page.
            continue;
        }
        const std::string log = apptest::ReadLog(lanyx.LogPath());
        const std::uint64_t loaded = TickOf(log, needle);
        startMs.push_back(static_cast<double>(loaded - spawned));
        toInitMs.push_back(static_cast<double>(TickOf(log, "before InitBugReport()") - spawned));
        toLoopMs.push_back(static_cast<double>(TickOf(log, "lanyx running") - spawned));

        // Let the page paint and the processes settle, then sum the tree's PSS.
        g_usleep(1500000);
        const auto parents = ParentsOfAll();
        std::vector<int> tree{lanyx.Pid()};
        // The tree grows while it is walked, which is why an index is used: push_back would
        // invalidate an iterator. Walking by index also reaches grandchildren and deeper
        // descendants.
        for (std::size_t i = 0; i < tree.size(); ++i)
            for (const auto& [pid, ppid] : parents)
                if (ppid == tree[i]) tree.push_back(pid);
        double total = 0, privateDirty = 0;
        for (int pid : tree) {
            const long kb = RollupKb(pid, "Pss:");
            if (kb < 0) continue;
            // A missing Private_Dirty field gives -1, which max turns into 0 so it cannot lower
            // the sum.
            privateDirty += std::max(0L, RollupKb(pid, "Private_Dirty:")) / 1024.0;
            // Processes other than the UI are keyed by name, so processes that share a name add
            // their values to one list.
            const std::string name = pid == lanyx.Pid() ? "lanyx (UI)" : NameOf(pid);
            pssMb[name].push_back(kb / 1024.0);
            total += kb / 1024.0;
        }
        totalMb.push_back(total);
        privateMb.push_back(privateDirty);
    }

    std::printf("lanyx start-up, %zu runs (process start -> login page load-finished)\n", startMs.size());
    if (!startMs.empty())
        std::printf("  start to login page   median %6.0f ms   min %6.0f ms   max %6.0f ms   (goal: median <= 600 ms)\n",
                    Median(startMs), *std::min_element(startMs.begin(), startMs.end()),
                    *std::max_element(startMs.begin(), startMs.end()));
    if (!startMs.empty())
        std::printf("  phases (median)       to start-up %4.0f ms, to the main loop %4.0f ms, to the page %4.0f ms\n",
                    Median(toInitMs), Median(toLoopMs), Median(startMs));
    std::printf("PSS with the login page shown (median over runs)\n");
    // The map is ordered by name, so the rows print alphabetically.
    for (const auto& [name, values] : pssMb) std::printf("  %-22s %7.1f MB\n", name.c_str(), Median(values));
    if (!totalMb.empty()) {
        std::printf("  %-22s %7.1f MB   (goal: <= 200 MB)\n", "all Lanyx processes", Median(totalMb));
        // PSS splits shared libraries among every process that maps them, so it drops when
        // other WebKit programs run; the private dirty part is ours alone.
        std::printf("  %-22s %7.1f MB\n", "of which private dirty", Median(privateMb));
    }

    std::error_code ec;
    // The error_code form keeps a failed removal from throwing.
    std::filesystem::remove_all(root, ec);
    return 0;
}
