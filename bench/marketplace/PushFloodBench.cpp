// Pushes delivered and acknowledged end to end: the marketplace program pushes new messages as
// fast as acknowledgements come back (a window of unacknowledged pushes), the real client core
// on this process's loop receives and acknowledges them. Reports throughput and the latency
// from the marketplace's send to the sink (both read CLOCK_MONOTONIC of the same machine).
#include "tests/support/MarketplaceHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace mkt;

// The marketplace writes its send stamp into the message text on this same CLOCK_MONOTONIC, so the
// two can be subtracted directly.
std::uint64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

// The index is p·(n−1) rounded to the nearest whole number. For n = 200 and p = 0.99 that is
// 197.51, which truncates to 197.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// For an even count this takes the upper middle value: {1,2,3,4} gives v[2] = 3, not 2.5.
double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

struct Run {
    double pushesPerSec = 0, p50Ms = 0, p99Ms = 0, ackP50Ms = 0, ackP99Ms = 0;
    bool complete = false;
};

Run Flood(Marketplace& m, Core& core, std::uint32_t count, std::uint32_t window) {
    Run run;
    std::vector<double> latencies;
    latencies.reserve(count);
    // The callback holds latencies by reference, so it is cleared before Flood returns.
    core.sink->onDelivered = [&](const PushSink::Got& got) {
        std::uint64_t now = NowNs();
        unsigned long long sent = 0;
        unsigned n = 0;
        // Texts read as "flood <n> <ns at send>". Other texts, and stamps later than now, add no
        // latency.
        if (std::sscanf(got.text.c_str(), "flood %u %llu", &n, &sent) == 2 && now >= sent)
            latencies.push_back(double(now - sent) / 1e6);
    };
    // The sink keeps its deliveries across runs, so the wait below counts only those that come
    // after this point.
    std::size_t before = core.sink->delivered.size();
    HttpResult r = m.Post("/control/flood", "{\"boss\":12345,\"worker\":3,\"count\":" + std::to_string(count) +
                                                ",\"window\":" + std::to_string(window) + "}");
    if (r.status != 200) {
        std::fprintf(stderr, "flood refused: %u %s\n", r.status, r.body.c_str());
        return run;
    }
    // RunUntil drives this process's loop, which is where the core receives and acknowledges the
    // pushes. The wait is capped at 120 s.
    MainLoop::RunUntil([&] { return core.sink->delivered.size() >= before + count; }, 120s);
    // A body that is not a JSON object also ends the poll, just as "active": false does.
    bool done = Poll([&] { return !JsonDoc(m.Get("/control/flood").body).Object() ||
                                  json_object_get_boolean_member(JsonDoc(m.Get("/control/flood").body).Object(), "active") == FALSE; },
                     30s);
    JsonDoc status(m.Get("/control/flood").body);
    JsonObject* s = status.Object();
    core.sink->onDelivered = nullptr;
    // A run is complete only if the flood stopped within 30 s and the marketplace reports all
    // count pushes acknowledged.
    run.complete = done && Int(s, "acked") == count;
    double ms = Num(s, "elapsedMs");
    // The rate comes from the marketplace's own elapsed time, not this process's clock.
    run.pushesPerSec = ms > 0 ? double(Int(s, "acked")) / (ms / 1000.0) : 0;
    run.p50Ms = Percentile(latencies, 0.5);
    run.p99Ms = Percentile(latencies, 0.99);
    run.ackP50Ms = Num(s, "ackRttP50Ms");
    run.ackP99Ms = Num(s, "ackRttP99Ms");
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t count = argc > 1 ? std::uint32_t(std::atoi(argv[1])) : 20000;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    // The last argument 0 keeps any LANYX_TEMP_DIR that is already set.
    setenv("LANYX_TEMP_DIR", "/tmp", 0);
    Marketplace m({"--instances=1", "--push-retry-ms=1000"});
    if (!m.Ready()) {
        std::fprintf(stderr, "the marketplace did not start\n");
        return 0;
    }
    Core core;
    core.UseServers(m);
    // The session key, the ids and the first server id sign the core in before the flood is
    // addressed to worker 3.
    core.logic->StartLogin(u"bench-session-key", 12345, 3, 1, m.serverIds[0]);
    core.logic->SendChatMsg(3, 1, u"hello");  // makes the agent known without waiting for a heartbeat
    Poll([&] { return JsonDoc(m.Get("/control/agents").body).Items().size() == 1; }, 10s);

    struct Mode {
        const char* name;
        std::uint32_t count, window;
    };
    // The window-1 mode sends a tenth of count, but at least 100: a count of 20000 gives 2000, and
    // 500 gives 100.
    const Mode modes[] = {{"one at a time (window 1)", std::max<std::uint32_t>(count / 10, 100), 1},
                          {"window 64", count, 64},
                          {"window 256", count, 256}};
    for (const Mode& mode : modes) {
        std::vector<double> rate, p50, p99, ack50, ack99;
        bool complete = true;
        for (int i = 0; i < repeats; ++i) {
            Run r = Flood(m, core, mode.count, mode.window);
            // A single incomplete repeat marks the whole mode INCOMPLETE.
            complete = complete && r.complete;
            rate.push_back(r.pushesPerSec);
            p50.push_back(r.p50Ms);
            p99.push_back(r.p99Ms);
            ack50.push_back(r.ackP50Ms);
            ack99.push_back(r.ackP99Ms);
        }
        std::printf("%-26s %6u pushes x %d: %9.0f pushes/s acknowledged; send->sink p50 %.3f ms p99 %.3f ms; "
                    "send->ack p50 %.3f ms p99 %.3f ms%s (medians of the runs)\n",
                    mode.name, mode.count, repeats, Median(rate), Median(p50), Median(p99), Median(ack50),
                    Median(ack99), complete ? "" : " [INCOMPLETE]");
    }
    return 0;
}
