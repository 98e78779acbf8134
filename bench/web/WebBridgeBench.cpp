// Round trips over the browser bridge, timed with the native monotonic clock (the page's own
// clock has 1 ms resolution): page->native, native->page, a 4-hop nested chain, and the time
// from process start to the first page's load-finished. Needs a display (xvfb-run -a).
#include "platform/web/WebViewGtk.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the startup child runs with this process's environment, including
// whatever tells it which display to use.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Counts load-finished notifications; Env::Open waits until the first one arrives.
class Host : public IWebViewHost {
public:
    void OnNavigateComplete(IWebView&, const std::u16string&) override { ++loads; }
    int loads = 0;
};

// Builds the dispatch table that the page sees as its external object. Each Add gives the next
// DISPID, and since m_id is incremented before use the three methods get 1, 2 and 3. Add returns
// *this so that the calls can be chained.
class Methods : public DispatchObject<IDispatch> {
public:
    Methods& Add(const std::u16string& name, std::vector<VARTYPE> params, DispatchHandler h) {
        Table().Method(name, ++m_id, std::move(params), std::move(h));
        return *this;
    }

private:
    DISPID m_id = 0;
};

// The members are destroyed in reverse order, so the view goes before the host it reports to and
// before the environment that created it.
struct Env {
    std::unique_ptr<WebEnvironment> env;
    Host host;
    std::unique_ptr<IWebView> view;
    GtkWidget* window = nullptr;

    // Opens an ephemeral environment, puts its view in a shown top-level window and loads
    // bench.html from the built-in pages. It then spins the main loop until the first load
    // finishes or 30 s pass, and returns what RunUntil reports.
    bool Open() {
        WebEnvironmentConfig cfg;
        cfg.resourcePrefix = "/lanyx/bench-pages";
        cfg.ephemeral = true;
        env = WebEnvironment::Create(cfg);
        if (!env) return false;
        view = env->CreateView(host);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->NativeWidget()));
        gtk_widget_show_all(window);
        view->Navigate(TextConv::FromUtf8(env->BuiltInUrl("bench.html")));
        return MainLoop::RunUntil([&] { return host.loads > 0; }, std::chrono::seconds(30));
    }
};

// Quantiles are read by index floor(q*(n-1)) into the sorted samples. For n=10000, p50 is element
// 4999 and p99 is element 9899; after the sort, back() is the maximum.
void Report(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    double sum = 0;
    for (double v : us) sum += v;
    std::printf("%-34s n=%-6zu p50=%8.1f us  p99=%8.1f us  mean=%8.1f us  max=%9.1f us\n", what, us.size(), at(0.5),
                at(0.99), sum / static_cast<double>(us.size()), us.back());
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int StartupChild() {
    gtk_init(nullptr, nullptr);
    Env e;
    const bool ok = e.Open();
    std::printf(ok ? "ready\n" : "failed\n");
    // The flush is needed because _exit skips stdio flushing; without it the parent's read would
    // get nothing and the run would not count.
    std::fflush(stdout);
    _exit(ok ? 0 : 1);  // the figure ends here; teardown is not part of it
}

// Spawns this executable five times and times each run from just before the spawn until the
// child's first write reaches the pipe. Only runs that say "ready" are counted. A pipe or spawn
// failure returns without printing anything.
void Startup(const char* self) {
    std::vector<double> ms;
    for (int run = 0; run < 5; ++run) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        char arg0[] = "bench_web", arg1[] = "--startup-child";
        char* argv[] = {arg0, arg1, nullptr};
        pid_t pid = 0;
        const auto t0 = Clock::now();
        if (posix_spawn(&pid, self, &fa, nullptr, argv, environ) != 0) return;
        // The parent closes its copy of the write end so that read sees end-of-file if the child
        // exits without writing, instead of blocking.
        close(out[1]);
        char buf[16] = {};
        // One byte is left unread so buf stays NUL-terminated. The return of this read marks the
        // end of the measured interval.
        const ssize_t n = read(out[0], buf, sizeof buf - 1);
        const auto t1 = Clock::now();
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&fa);
        if (n > 0 && std::strncmp(buf, "ready", 5) == 0) ms.push_back(Micros(t1 - t0) / 1000.0);
    }
    if (ms.empty()) {
        std::printf("start to load-finished: failed\n");
        return;
    }
    std::sort(ms.begin(), ms.end());
    // With all five runs kept, the median is element 2 of the sorted times.
    std::printf("%-34s n=%-6zu median=%6.0f ms  min=%6.0f ms  max=%6.0f ms\n", "start to first load-finished", ms.size(),
                ms[ms.size() / 2], ms.front(), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    // The child branch runs before gtk_init sees the arguments; StartupChild initialises GTK
    // itself.
    if (argc > 1 && std::strcmp(argv[1], "--startup-child") == 0) return StartupChild();
    gtk_init(&argc, &argv);
    Env e;
    std::vector<Clock::time_point> ticks;
    ticks.reserve(20000);
    auto methods = MakeComObject<Methods>();
    // ef_Tick only records arrival times. ef_Hop2 adds one and calls the page's hop3, writing the
    // answer into its own result. ef_Hop4 echoes its argument back.
    methods->Add(u"ef_Tick", {VT_I4}, [&](DispatchCall&) { ticks.push_back(Clock::now()); return S_OK; })
        .Add(u"ef_Hop2", {VT_I4}, [&](DispatchCall& c) {
            CVariant arg(LONG{c.args[0].lVal + 1});
            return e.view->CallFunction(u"hop3", {static_cast<const VARIANT*>(&arg), 1}, c.result).code == kPageCallOk
                       ? S_OK
                       : E_FAIL;
        })
        .Add(u"ef_Hop4", {VT_I4}, [&](DispatchCall& c) { return VariantCopy(c.result, &c.args[0]); });
    if (!e.Open()) {
        std::printf("the bench page did not load\n");
        return 1;
    }
    // The page can reach these methods only from this point on.
    e.view->SetExternal(methods.Get());
    constexpr int kCalls = 10000, kWarm = 500;

    // page -> native: the page calls in a loop; the gap between two arrivals is one round trip.
    CVariant n(LONG{kCalls + kWarm + 1});
    if (e.view->CallFunction(u"ticks", {static_cast<const VARIANT*>(&n), 1}, nullptr).code != kPageCallOk) return 1;
    std::vector<double> pageToNative;
    // The page makes kCalls+kWarm+1 calls, which give kCalls+kWarm gaps, and the first kWarm gaps
    // are dropped. With 10501 ticks, i runs from 501 to 10500, which is 10000 samples.
    for (std::size_t i = kWarm + 1; i < ticks.size(); ++i) pageToNative.push_back(Micros(ticks[i] - ticks[i - 1]));
    Report("page -> native round trip", pageToNative);

    std::vector<double> nativeToPage;
    // The first kWarm calls are timed but discarded. Any failed call ends the program with status
    // 1.
    for (int i = 0; i < kCalls + kWarm; ++i) {
        CVariant arg(LONG{i}), out;
        const auto t0 = Clock::now();
        const int code = e.view->CallFunction(u"ping", {static_cast<const VARIANT*>(&arg), 1}, &out).code;
        const auto t1 = Clock::now();
        if (code != kPageCallOk) return 1;
        if (i >= kWarm) nativeToPage.push_back(Micros(t1 - t0));
    }
    Report("native -> page round trip", nativeToPage);

    std::vector<double> chain;
    for (int i = 0; i < 2000 + kWarm; ++i) {
        CVariant arg(LONG{i}), out;
        const auto t0 = Clock::now();
        const int code = e.view->CallFunction(u"hop1", {static_cast<const VARIANT*>(&arg), 1}, &out).code;
        const auto t1 = Clock::now();
        // The value must come back larger by exactly 3 across the chain. ef_Hop2 adds one of these
        // and ef_Hop4 returns what it is given.
        if (code != kPageCallOk || out.lVal != i + 3) return 1;
        if (i >= kWarm) chain.push_back(Micros(t1 - t0));
    }
    Report("4-hop nested chain", chain);

    // /proc/self/exe lets the child be this same binary however it was launched.
    Startup("/proc/self/exe");
    return 0;
}
