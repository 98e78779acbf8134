// The real browser view under a (virtual) display: pages from the built-in resources and from
// a loopback HTTP server drive window.external, and the view calls their functions.
#include "tests/support/WebGuiSupport.h"

#include "platform/web/BridgeWire.h"
#include "platform/web/WebEnvironmentImpl.h"
#include "platform/web/WebSandbox.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <glib/gstdio.h>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace WebTest;
using namespace std::chrono_literals;

namespace {

std::string Narrow(std::u16string_view s) { return TextConv::ToUtf8(s); }

static_assert(sizeof(CVariant) == sizeof(VARIANT));
std::span<const VARIANT> AsArgs(const std::vector<CVariant>& v) { return {static_cast<const VARIANT*>(v.data()), v.size()}; }

class WebViewGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = &Environment(server);
        ASSERT_NE(env, nullptr);
        external = MakeComObject<External>();
        external->Add(u"ef_Echo", {VT_VARIANT}, [](DispatchCall& c) { return VariantCopy(c.result, &c.args[0]); })
            .Add(u"ef_Record", {VT_VARIANT}, [this](DispatchCall& c) { recorded.emplace_back(c.args[0]); return S_OK; })
            .Add(u"ef_Typed", {VT_I4}, [this](DispatchCall& c) { return VariantCopy(c.result, &typed.at(c.args[0].lVal)); })
            .Add(u"ef_GetLoginInfo", {VT_BSTR}, [](DispatchCall& c) {
                if (c.args[0].Text() == u"SvrId") CVariant(ULONG{7}).Detach(c.result);
                return S_OK;
            })
            .Add(u"ef_Fail", {VT_BSTR}, [](DispatchCall& c) { return Fail(c, std::u16string(c.args[0].Text())); })
            .Add(u"ef_Chain", {VT_I4}, [this](DispatchCall& c) { return CallBack(c, u"chain", {c.args[0]}); })
            .Add(u"ef_ThrowChain", {VT_I4, VT_I4}, [this](DispatchCall& c) {
                if (c.args[0].lVal == nativeFailAt) return Fail(c, u"native failed");
                return CallBack(c, u"throwAt", {c.args[0], c.args[1]});
            });
        view = env->CreateView(host);
        view->SetExternal(external.Get());
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->NativeWidget()));
    }

    void TearDown() override {
        related.clear();
        view.reset();
        if (window) gtk_widget_destroy(window);
    }

    // Calls the page back from inside a native handler, keeping the nesting going.
    HRESULT CallBack(DispatchCall& c, const char16_t* fn, std::vector<CVariant> args) {
        CVariant out;
        PageCallResult r = view->CallFunction(fn, AsArgs(args), &out);
        if (r.code != kPageCallOk) return Fail(c, r.error.empty() ? u"page call failed" : r.error);
        return VariantCopy(c.result, &out);
    }

    void Load(const std::string& url, bool show = true) {
        if (show) gtk_widget_show_all(window);
        const std::size_t before = host.completed.size();
        view->Navigate(TextConv::FromUtf8(url));
        ASSERT_TRUE(WaitFor([&] { return host.completed.size() > before; })) << url;
    }

    PageCallResult Call(const char16_t* fn, std::vector<CVariant> args, CVariant* out) {
        return view->CallFunction(fn, AsArgs(args), out);
    }

    std::string CallText(const char16_t* fn, std::vector<CVariant> args = {}) {
        CVariant out;
        PageCallResult r = Call(fn, std::move(args), &out);
        EXPECT_EQ(r.code, kPageCallOk) << Narrow(fn) << ": " << Narrow(r.error);
        if (out.vt != VT_BSTR && FAILED(out.ChangeType(VT_BSTR))) return "<not text>";
        return Narrow(out.Text());
    }

    std::string BuiltIn() { return env->BuiltInUrl("bridge.html"); }

    // Same policy and pages, but its web processes load no extension.
    std::unique_ptr<WebEnvironment> EnvironmentWithoutExtension() {
        WebEnvironmentConfig cfg = env->Config();
        cfg.extensionDir = "/nonexistent/web-extension";
        return WebEnvironment::Create(cfg);
    }

    static PageServer server;
    WebEnvironment* env = nullptr;
    RecordingHost host;
    ComPtr<External> external;
    std::unique_ptr<IWebView> view;
    std::vector<std::unique_ptr<IWebView>> related;
    GtkWidget* window = nullptr;
    std::vector<CVariant> recorded;
    std::vector<CVariant> typed;
    LONG nativeFailAt = -1;
};

PageServer WebViewGuiTest::server;

// Tests that click for real get a display of their own.
class WebViewClickTest : public WebViewGuiTest {
protected:
    void SetUp() override {
        static PrivateDisplay display;
        WebViewGuiTest::SetUp();
    }
};

TEST_F(WebViewGuiTest, BuiltInPageGetsExternalTitleAndChineseText) {
    Load(BuiltIn());
    ASSERT_TRUE(WaitFor([&] { return !host.titles.empty(); }));
    EXPECT_EQ(Narrow(host.titles.back()), "桥 bridge");
    EXPECT_EQ(Narrow(view->Url()), BuiltIn());
    EXPECT_EQ(CallText(u"hasExternal"), "function");
    CVariant out;
    ASSERT_EQ(Call(u"echo", {CVariant(u"中文 text")}, &out).code, kPageCallOk);
    EXPECT_EQ(out.Text(), u"中文 text");
}

TEST_F(WebViewGuiTest, ValuesCrossTypedBothWays) {
    Load(server.Url("/bridge.html"));
    struct Case {
        CVariant in;
        const char* seenByPage;
    };
    const std::u16string withNul(u"中文\0x", 4);
    const Case toPage[] = {
        {CVariant(LONG{-5}), "number:-5:"},
        {CVariant(ULONG{4294967295u}), "number:4294967295:"},
        {CVariant(USHORT{65535}), "number:65535:"},
        {CVariant(LONGLONG{9007199254740992LL}), "number:9007199254740992:"},
        {CVariant(ULONGLONG{18446744073709551615ULL}), "bigint:18446744073709551615:"},
        {CVariant(LONGLONG{-9223372036854775807LL - 1}), "bigint:-9223372036854775808:"},
        {CVariant(true), "boolean:true:"},
        {CVariant(std::u16string_view(withNul)), "string"},
        {CVariant(1.5), "number:1.5:"},
        {CVariant(), "undefined:undefined:"},
    };
    for (const Case& c : toPage) {
        SCOPED_TRACE(c.seenByPage);
        CVariant out;
        ASSERT_EQ(Call(u"describe", {c.in}, &out).code, kPageCallOk);
        if (c.in.vt == VT_BSTR)
            EXPECT_EQ(out.Text(), u"string:" + withNul + u":4");
        else
            EXPECT_EQ(Narrow(out.Text()), c.seenByPage);
    }

    // Page values reach Invoke with these types.
    CVariant count;
    ASSERT_EQ(Call(u"sendAll", {}, &count).code, kPageCallOk);
    const VARTYPE types[] = {VT_I4, VT_I4, VT_I8, VT_R8, VT_BOOL, VT_BSTR, VT_NULL, VT_EMPTY, VT_UI8, VT_I8, VT_I8};
    ASSERT_EQ(recorded.size(), std::size(types));
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorded[i].vt, types[i]);
    }
    EXPECT_EQ(recorded[1].lVal, -1);
    EXPECT_EQ(recorded[2].llVal, 4294967295LL);
    EXPECT_EQ(recorded[5].Text(), withNul);
    EXPECT_EQ(recorded[8].ullVal, 18446744073709551615ULL);
    EXPECT_EQ(recorded[9].llVal, -9223372036854775807LL - 1);
    EXPECT_EQ(recorded[10].llVal, 9007199254740992LL);

    // Native results come back typed as the page sees them.
    typed = {CVariant(ULONG{7}), CVariant(LONG{-7}), CVariant(USHORT{80}), CVariant(ULONGLONG{18446744073709551615ULL}),
             CVariant(false), CVariant(u"登录"), CVariant()};
    EXPECT_EQ(CallText(u"receiveAll", {CVariant(LONG{7})}),
              "number:7:|number:-7:|number:80:|bigint:18446744073709551615:|boolean:false:|string:登录:2|undefined:undefined:");
}

TEST_F(WebViewGuiTest, NamesResolveThroughTheHostObject) {
    Load(server.Url("/bridge.html"));
    // The table resolves names without regard to case; unknown names are absent, not callable.
    EXPECT_EQ(CallText(u"names"), "function,function,undefined,true,false,5");
    CVariant out;
    PageCallResult r = Call(u"noSuchFunction", {}, &out);
    EXPECT_EQ(r.code, kPageCallFailed);
    EXPECT_EQ(r.hr, DISP_E_UNKNOWNNAME);
    EXPECT_EQ(Narrow(r.url), server.Url("/bridge.html"));
}

TEST_F(WebViewGuiTest, ThreeHundredLevelsOfAlternatingNesting) {
    Load(server.Url("/bridge.html"));
    CVariant out;
    PageCallResult r = Call(u"chain", {CVariant(LONG{300})}, &out);
    ASSERT_EQ(r.code, kPageCallOk) << Narrow(r.error);
    ASSERT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 300);
}

TEST_F(WebViewGuiTest, ChainsStartedByThePageItselfNestToo) {
    Load(server.Url("/bridge.html"));
    CVariant out;
    ASSERT_EQ(Call(u"later", {CVariant(LONG{50})}, &out).code, kPageCallOk);
    ASSERT_TRUE(WaitFor([&] { return !recorded.empty(); }));
    ASSERT_EQ(recorded[0].vt, VT_I4);
    EXPECT_EQ(recorded[0].lVal, 50);
}

TEST_F(WebViewGuiTest, ErrorsInTheMiddleOfANestedChainReachTheCaller) {
    Load(server.Url("/bridge.html"));
    // A page exception at depth 20 fails every level above it, ending as a failed call here.
    CVariant out;
    PageCallResult r = Call(u"throwAt", {CVariant(LONG{40}), CVariant(LONG{20})}, &out);
    EXPECT_EQ(r.code, kPageCallFailed);
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
    EXPECT_NE(Narrow(r.error).find("page failed at 20"), std::string::npos) << Narrow(r.error);

    // A native error at depth 10 becomes an exception in the page above it.
    nativeFailAt = 10;
    r = Call(u"throwAt", {CVariant(LONG{40}), CVariant(LONG{-1})}, &out);
    EXPECT_EQ(r.code, kPageCallFailed);
    EXPECT_NE(Narrow(r.error).find("native failed"), std::string::npos) << Narrow(r.error);
    EXPECT_EQ(CallText(u"catchNative").rfind("caught:native said no", 0), 0u);

    // The view is still fine afterwards.
    nativeFailAt = -1;
    ASSERT_EQ(Call(u"chain", {CVariant(LONG{3})}, &out).code, kPageCallOk);
    EXPECT_EQ(out.lVal, 3);
}

// A timer that fires while a call waits may call the same page; both calls complete, each
// with its own answer, though the inner one is answered after the outer.
TEST_F(WebViewGuiTest, ACallStartedDuringAnotherCallsWaitGetsItsOwnAnswer) {
    Load(server.Url("/bridge.html"));
    struct Inner {
        std::function<void()> run;
        bool ran = false;
    } inner;
    PageCallResult innerResult;
    CVariant innerOut;
    inner.run = [&] {
        inner.ran = true;
        innerResult = Call(u"add", {CVariant(LONG{20}), CVariant(LONG{22})}, &innerOut);
    };
    g_timeout_add(100, [](gpointer p) -> gboolean {
        static_cast<Inner*>(p)->run();
        return G_SOURCE_REMOVE;
    }, &inner);
    CVariant out;
    PageCallResult outer = Call(u"slow", {CVariant(LONG{400})}, &out);
    ASSERT_TRUE(inner.ran);
    ASSERT_EQ(outer.code, kPageCallOk);
    EXPECT_EQ(out.Text(), u"done");
    ASSERT_EQ(innerResult.code, kPageCallOk);
    EXPECT_EQ(innerOut.lVal, 42);
}

TEST_F(WebViewGuiTest, PromiseCallbacksRunWhenAPageCallEnds) {
    Load(server.Url("/bridge.html"));
    EXPECT_EQ(CallText(u"promiseThen"), "before");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].Text(), u"after");
}

TEST_F(WebViewGuiTest, EndlessPageFunctionMeetsTheDeadlineAndTheViewRecovers) {
    Load(server.Url("/bridge.html"));
    view->SetCallDeadline(800ms);
    CVariant out;
    const auto start = std::chrono::steady_clock::now();
    PageCallResult r = Call(u"spin", {}, &out);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, kPageCallFailed);
    EXPECT_EQ(r.hr, WEB_E_TIMEOUT);
    EXPECT_GE(took, 700ms);
    EXPECT_LT(took, 4s);

    const std::size_t loads = host.completed.size();
    ASSERT_TRUE(WaitFor([&] { return !host.terminations.empty() && host.completed.size() > loads; }));
    EXPECT_EQ(host.terminations[0], TerminationReason::Unresponsive);
    ASSERT_EQ(Call(u"add", {CVariant(LONG{2}), CVariant(LONG{3})}, &out).code, kPageCallOk);
    EXPECT_EQ(out.lVal, 5);
}

TEST_F(WebViewGuiTest, SlowAnswerAfterTheDeadlineIsDroppedWithoutRestart) {
    Load(server.Url("/bridge.html"));
    view->SetCallDeadline(300ms);
    CVariant out;
    EXPECT_EQ(Call(u"slow", {CVariant(LONG{500})}, &out).hr, WEB_E_TIMEOUT);
    // The late answer must not be taken for the next call's.
    ASSERT_EQ(Call(u"echo", {CVariant(LONG{42})}, &out).code, kPageCallOk);
    EXPECT_EQ(out.lVal, 42);
    WaitFor([] { return false; }, 600ms);
    EXPECT_TRUE(host.terminations.empty());
}

pid_t ParentOf(pid_t pid, std::string* name = nullptr) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0;
    if (name) *name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// This process's web processes, whether they are its children or, sandboxed, bubblewrap's.
std::vector<pid_t> WebProcessChildren() {
    std::vector<pid_t> pids;
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        std::string name;
        if (pid <= 0 || !ParentOf(pid, &name) || name != "WebKitWebProces") continue;
        for (pid_t up = ParentOf(pid); up > 1; up = ParentOf(up))
            if (up == getpid()) {
                pids.push_back(pid);
                break;
            }
    }
    closedir(d);
    return pids;
}

// A script may open a window without a click; the host hears of it, told there was no
// gesture, and decides: refused, the page gets null; given a related view, the page loads there.
TEST_F(WebViewGuiTest, AWindowAScriptOpensWithoutAClickReachesTheHost) {
    Load(server.Url("/bridge.html"));
    EXPECT_EQ(CallText(u"openWindow", {CVariant(u"/bridge.html?script")}), "refused");
    ASSERT_EQ(host.newWindows.size(), 1u);
    EXPECT_EQ(Narrow(host.newWindows[0].url), server.Url("/bridge.html?script"));
    EXPECT_FALSE(host.newWindows[0].userGesture);

    RecordingHost popupHost;
    host.onNewWindow = [&](IWebView& opener, const NewWindowRequest&) {
        related.push_back(opener.CreateRelated(popupHost));
        return related.back().get();
    };
    EXPECT_EQ(CallText(u"openWindow", {CVariant(u"/bridge.html?again")}), "opened");
    ASSERT_TRUE(WaitFor([&] { return !popupHost.completed.empty(); }));
    EXPECT_EQ(Narrow(popupHost.completed[0]), server.Url("/bridge.html?again"));
}

// Memory the process holds for itself alone (private pages): unlike its proportional share,
// it does not move when other processes map or drop the same libraries.
long PrivateKb(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long kb = 0;
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            kb += std::atol(line.c_str() + line.find(':') + 1);
    return kb;
}

// Every window a page opens is a view of its own; when its host lets it go, the view and its
// page must go too, or an agent's day of links leaves hundreds of pages in the web process.
TEST_F(WebViewGuiTest, WindowsAPageOpensAreFinalizedWhenTheirHostsLetThemGo) {
    server.Route("/opened.html", {200, "text/html", "<html><body><p>opened</p></body></html>"});
    Load(server.Url("/bridge.html"));
    RecordingHost popupHost;
    int finalized = 0;
    host.onNewWindow = [&](IWebView& opener, const NewWindowRequest&) {
        related.push_back(opener.CreateRelated(popupHost));
        g_object_weak_ref(G_OBJECT(related.back()->NativeWidget()),
                          [](gpointer count, GObject*) { ++*static_cast<int*>(count); }, &finalized);
        return related.back().get();
    };
    auto* webView = WEBKIT_WEB_VIEW(view->NativeWidget());
    // Opens one window as a click would (the API's scripts run with a user gesture), waits for
    // its page, then lets the view go.
    auto openAndClose = [&](int n) {
        const std::size_t before = popupHost.completed.size();
        const std::string script = "window.open('/opened.html?" + std::to_string(n) + "'); 0";
        webkit_web_view_evaluate_javascript(webView, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!WaitFor([&] { return popupHost.completed.size() > before; })) return false;
        related.clear();
        return true;
    };
    // The processes that serve the windows: counted from the warm-up on, so that a spare web
    // process the browser starts ahead of need on a busy machine is not taken for growth.
    std::vector<pid_t> serving;
    // The script heap comes and goes with its collector: the least of a few looks is what the
    // pages really keep.
    auto webProcessKb = [&] {
        long least = 0;
        for (int look = 0; look < 3; ++look) {
            WaitFor([] { return false; }, 400ms);
            long kb = 0;
            for (pid_t pid : serving) kb += PrivateKb(pid);
            if (look == 0 || kb < least) least = kb;
        }
        return least;
    };

    // The first windows fill the web process's caches, and a busy machine may still be
    // settling after them: the second hundred windows must not grow what the first left.
    constexpr int kWarmUp = 50;
    for (int n = 0; n < kWarmUp; ++n) ASSERT_TRUE(openAndClose(n));
    ASSERT_TRUE(WaitFor([&] { return finalized == kWarmUp; })) << finalized << " of " << kWarmUp << " views finalized";
    for (pid_t pid : WebProcessChildren()) serving.push_back(pid);
    const long startKb = webProcessKb();
    ASSERT_GT(startKb, 0);

    constexpr int kBatch = 100;
    for (int n = 0; n < kBatch; ++n) ASSERT_TRUE(openAndClose(kWarmUp + n)) << "window " << n;
    EXPECT_TRUE(WaitFor([&] { return finalized == kWarmUp + kBatch; }))
        << finalized - kWarmUp << " of " << kBatch << " views finalized";
    const long midKb = webProcessKb();
    for (int n = 0; n < kBatch; ++n) ASSERT_TRUE(openAndClose(kWarmUp + kBatch + n)) << "window " << kBatch + n;
    EXPECT_TRUE(WaitFor([&] { return finalized == kWarmUp + 2 * kBatch; }))
        << finalized - kWarmUp << " of " << 2 * kBatch << " views finalized";
    const long endKb = webProcessKb();
    std::printf("web processes' private memory: %ld kB at the start, %ld kB after %d windows, %ld kB after %d\n",
                startKb, midKb, kBatch, endKb, 2 * kBatch);
    // A kept page costs far more than the margin: a hundred of them would pass it many times.
    const long settled = std::max(startKb, midKb);
    EXPECT_LE(endKb, settled + settled * 15 / 100) << "web processes: " << midKb << " kB after " << kBatch
                                                   << " windows, " << endKb << " kB after " << 2 * kBatch;
    EXPECT_EQ(Narrow(view->Url()), server.Url("/bridge.html"));
}

// What the web process sees of the agent's home: a file read through its own root.
bool WebProcessCanRead(pid_t pid, const std::string& path) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/root" + path);
    std::string text;
    return f && std::getline(f, text) && text == "secret";
}

// Pages come from the network: their process must not reach the agent's files, which the
// program itself reads. Without the sandbox the same check sees the file (it can fail).
TEST_F(WebViewGuiTest, ASandboxedPageProcessCannotReachAFileInTheAgentsHome) {
    const WebSandbox::Status& sandbox = WebSandbox::Probe();
    if (!sandbox.usable) GTEST_SKIP() << "no sandbox on this machine: " << sandbox.why;
    const std::string path = std::string(g_get_home_dir()) + "/lanyx-sandbox-test-" + std::to_string(getpid());
    ASSERT_TRUE(g_file_set_contents(path.c_str(), "secret\n", -1, nullptr));
    struct Remove {
        std::string path;
        ~Remove() { g_unlink(path.c_str()); }
    } remove{path};
    std::ifstream mine(path);
    std::string text;
    ASSERT_TRUE(std::getline(mine, text) && text == "secret");

    Load(server.Url("/bridge.html"));
    const std::vector<pid_t> sandboxed = WebProcessChildren();
    ASSERT_FALSE(sandboxed.empty());
    for (pid_t pid : sandboxed) EXPECT_FALSE(WebProcessCanRead(pid, path)) << "web process " << pid;

    WebEnvironmentConfig open = env->Config();
    open.sandbox = false;
    std::unique_ptr<WebEnvironment> plain = WebEnvironment::Create(open);
    ASSERT_TRUE(plain);
    RecordingHost plainHost;
    std::unique_ptr<IWebView> plainView = plain->CreateView(plainHost);
    plainView->Navigate(TextConv::FromUtf8(server.Url("/bridge.html")));
    ASSERT_TRUE(WaitFor([&] { return !plainHost.completed.empty(); }));
    bool seen = false;
    for (pid_t pid : WebProcessChildren())
        if (std::find(sandboxed.begin(), sandboxed.end(), pid) == sandboxed.end()) seen |= WebProcessCanRead(pid, path);
    EXPECT_TRUE(seen) << "an unsandboxed web process should see the file";
    plainView.reset();
}

TEST_F(WebViewGuiTest, KilledWebProcessFailsThePendingCallAtOnceAndReloadRecovers) {
    Load(server.Url("/bridge.html"));
    view->SetCallDeadline(15s);
    const std::vector<pid_t> victims = WebProcessChildren();
    ASSERT_FALSE(victims.empty());
    g_timeout_add(300, [](gpointer p) -> gboolean {
        for (pid_t pid : *static_cast<std::vector<pid_t>*>(p)) kill(pid, SIGKILL);
        return G_SOURCE_REMOVE;
    }, const_cast<std::vector<pid_t>*>(&victims));
    CVariant out;
    const auto start = std::chrono::steady_clock::now();
    PageCallResult r = Call(u"spin", {}, &out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(r.code, kPageCallFailed);
    EXPECT_EQ(r.hr, WEB_E_PROCESSGONE);
    ASSERT_TRUE(WaitFor([&] { return !host.terminations.empty(); }));
    EXPECT_EQ(host.terminations[0], TerminationReason::Crashed);
    EXPECT_EQ(Call(u"echo", {CVariant(LONG{1})}, &out).code, kPageCallNoDocument);

    const std::size_t loads = host.completed.size();
    view->Reload();
    ASSERT_TRUE(WaitFor([&] { return host.completed.size() > loads; }));
    PageCallResult again = Call(u"echo", {CVariant(LONG{9})}, &out);
    ASSERT_EQ(again.code, kPageCallOk) << std::hex << again.hr << " " << Narrow(again.error) << " " << Narrow(again.url) << " " << Narrow(host.completed.back());
    EXPECT_EQ(out.lVal, 9);
}

TEST_F(WebViewGuiTest, BeforeNavigateSeesTheRequestAndCanCancelIt) {
    host.cancelIf = [](const NavigationRequest& r) { return Narrow(r.url).find("blocked") != std::string::npos; };
    Load(server.Url("/bridge.html"));
    ASSERT_FALSE(host.navigations.empty());
    EXPECT_EQ(host.navigations.back().flags, 0u);
    EXPECT_TRUE(host.navigations.back().targetFrame.empty());

    const std::size_t loads = host.completed.size();
    const std::size_t requests = server.seen.size();
    view->Navigate(TextConv::FromUtf8(server.Url("/blocked.html")));
    ASSERT_TRUE(WaitFor([&] { return Narrow(host.navigations.back().url).find("blocked") != std::string::npos; }));
    WaitFor([] { return false; }, 500ms);
    EXPECT_EQ(host.completed.size(), loads);
    EXPECT_TRUE(host.failures.empty());
    EXPECT_EQ(server.seen.size(), requests);
    EXPECT_EQ(Narrow(view->Url()), server.Url("/bridge.html"));
    EXPECT_EQ(CallText(u"hasExternal"), "function");
}

TEST_F(WebViewGuiTest, FailedTopFrameLoadGoesToTheHostWhichShowsItsOwnPage) {
    host.onFailure = [this](IWebView& v, const LoadFailure&) {
        v.Navigate(TextConv::FromUtf8(BuiltIn()));
        return true;
    };
    // A closed port on loopback: nothing listens there once the probe socket is gone.
    GSocket* probe = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(lo, 0);
    g_socket_bind(probe, any, FALSE, nullptr);
    GSocketAddress* bound = g_socket_get_local_address(probe, nullptr);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(lo);
    g_object_unref(probe);
    const std::string dead = "http://127.0.0.1:" + std::to_string(port) + "/nothing";

    gtk_widget_show_all(window);
    view->Navigate(TextConv::FromUtf8(dead));
    ASSERT_TRUE(WaitFor([&] { return !host.completed.empty(); }));
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(Narrow(host.failures[0].url), dead);
    EXPECT_EQ(host.failures[0].kind, LoadFailureKind::Connection);
    EXPECT_EQ(Narrow(host.completed.back()), BuiltIn());

    // An HTTP error status is a loaded page, not a failure.
    Load(server.Url("/missing.html"));
    EXPECT_EQ(host.failures.size(), 1u);

    // The host is told why, so that it can tell an unreachable page from one it cannot show.
    host.onFailure = [](IWebView&, const LoadFailure&) { return true; };
    struct Row {
        std::string url;
        LoadFailureKind kind;
    };
    const Row rows[] = {
        {"lanyx-no-such-scheme:anything", LoadFailureKind::UnsupportedScheme},
        {dead, LoadFailureKind::Connection},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        const std::size_t before = host.failures.size();
        view->Navigate(TextConv::FromUtf8(r.url));
        ASSERT_TRUE(WaitFor([&] { return host.failures.size() > before; }));
        EXPECT_EQ(host.failures.back().kind, r.kind) << Narrow(host.failures.back().message);
    }
}

TEST_F(WebViewClickTest, RealClickOnABlankTargetLinkReachesTheNewWindowHook) {
    server.Route("/link.html", {200, "text/html",
                                "<html><body style='margin:0'><a id='l' target='_blank' href='/bridge.html?popup' "
                                "style='display:block;width:400px;height:300px;background:#ccc'>open</a>"
                                "<script>function rect(){const r=document.getElementById('l').getBoundingClientRect();"
                                "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2);}</script>"
                                "</body></html>"});
    RecordingHost popupHost;
    // First a view that WebKit could not use: refused, the page stays as it is.
    host.onNewWindow = [&](IWebView&, const NewWindowRequest&) {
        related.push_back(env->CreateView(popupHost));
        return related.back().get();
    };
    Load(server.Url("/link.html"));
    const std::string at = CallText(u"rect");
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(at.c_str(), "%d,%d", &x, &y), 2);
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view->NativeWidget())), &ox, &oy);
    const std::string cmd = "xdotool mousemove --sync " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " click 1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_TRUE(WaitFor([&] { return host.newWindows.size() == 1; }));
    WaitFor([] { return false; }, 300ms);
    EXPECT_TRUE(popupHost.completed.empty());
    EXPECT_EQ(Narrow(view->Url()), server.Url("/link.html"));

    host.onNewWindow = [&](IWebView& opener, const NewWindowRequest&) {
        related.push_back(opener.CreateRelated(popupHost));
        return related.back().get();
    };
    host.newWindows.clear();
    ASSERT_EQ(std::system("xdotool click 1"), 0);

    ASSERT_TRUE(WaitFor([&] { return !popupHost.completed.empty(); }));
    ASSERT_EQ(host.newWindows.size(), 1u);
    EXPECT_EQ(Narrow(host.newWindows[0].url), server.Url("/bridge.html?popup"));
    EXPECT_TRUE(host.newWindows[0].userGesture);
    EXPECT_EQ(Narrow(popupHost.completed[0]), server.Url("/bridge.html?popup"));
    EXPECT_EQ(Narrow(view->Url()), server.Url("/link.html"));
}

TEST_F(WebViewClickTest, UserInputDoesNotReachThePageWhileACallWaits) {
    server.Route("/button.html", {200, "text/html",
                                  "<html><body style='margin:0'><button id='b' style='width:400px;height:300px' "
                                  "onclick='window.external.ef_Record(\"clicked\")'>b</button><script>"
                                  "function slow(ms){const e=Date.now()+ms;while(Date.now()<e){}return 1;}</script>"
                                  "</body></html>"});
    Load(server.Url("/button.html"));
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view->NativeWidget())), &ox, &oy);
    const std::string click = "xdotool mousemove --sync " + std::to_string(ox + 200) + " " + std::to_string(oy + 150) + " click 1";

    // While the page is busy in a call, a click is swallowed...
    const std::string later = "sleep 0.3; " + click;
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), const_cast<gchar*>(later.c_str()), nullptr};
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr));
    bool exited = false;
    g_child_watch_add(pid, [](GPid p, gint, gpointer done) { *static_cast<bool*>(done) = true; g_spawn_close_pid(p); }, &exited);
    CVariant out;
    ASSERT_EQ(Call(u"slow", {CVariant(LONG{1500})}, &out).code, kPageCallOk);
    ASSERT_TRUE(WaitFor([&] { return exited; }));
    WaitFor([] { return false; }, 500ms);
    EXPECT_TRUE(recorded.empty());

    // ...and reaches it once the call is over (the pointer is already there).
    ASSERT_EQ(std::system("xdotool click 1"), 0);
    ASSERT_TRUE(WaitFor([&] { return !recorded.empty(); }));
    EXPECT_EQ(recorded[0].Text(), u"clicked");
}

// Alt+S, Alt+C and Alt+A belong to the program: they come back to the host in the order the page
// receives keys, so a call made then finds every letter typed before them, even when the page
// is slow and the view holds keys back. The page never sees them, nor can it forge one.
TEST_F(WebViewClickTest, AltHotkeysComeBackAfterTheLettersTypedBeforeThem) {
    server.Route("/typing.html", {200, "text/html",
                                  "<html><body><textarea id='t' autofocus></textarea><script>"
                                  "window.seen = '';"
                                  "const t = document.getElementById('t');"
                                  "t.addEventListener('keydown', e => {"
                                  "  if (e.altKey && e.key.length === 1) seen += e.key;"
                                  "  const end = Date.now() + 120; while (Date.now() < end) {}"
                                  "});"
                                  "function value() { return t.value; }"
                                  "function seenKeys() { return seen; }"
                                  "function forge() { t.dispatchEvent(new KeyboardEvent('keydown', {key: 's', altKey: true, bubbles: true})); return 1; }"
                                  "</script></body></html>"});
    Load(server.Url("/typing.html"));
    gtk_window_set_title(GTK_WINDOW(window), "typing-test");
    gtk_widget_grab_focus(GTK_WIDGET(view->NativeWidget()));
    WaitFor([] { return false; }, 100ms);
    ASSERT_EQ(std::system("xdotool search --sync --onlyvisible --name '^typing-test$' windowfocus --sync"), 0);
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_has_focus(GTK_WIDGET(view->NativeWidget())); }));

    std::vector<std::string> valuesAtHotkey;
    host.onHotkey = [&](IWebView&, char) {
        // What a program does with the key: a page call at the top level of the loop.
        MainLoop::PostTopLevel([&] { valuesAtHotkey.push_back(CallText(u"value")); });
    };
    ASSERT_EQ(std::system("xdotool type --delay 0 hello; xdotool key alt+s; xdotool type --delay 0 xy; xdotool key alt+c"), 0);
    ASSERT_TRUE(WaitFor([&] { return valuesAtHotkey.size() == 2; }, 15s)) << host.hotkeys;
    EXPECT_EQ(host.hotkeys, "SC");
    EXPECT_EQ(valuesAtHotkey, (std::vector<std::string>{"hello", "helloxy"}));
    EXPECT_EQ(CallText(u"seenKeys"), "") << "the page saw the program's keys";

    CVariant out;
    ASSERT_EQ(Call(u"forge", {}, &out).code, kPageCallOk);
    WaitFor([] { return false; }, 300ms);
    EXPECT_EQ(host.hotkeys, "SC") << "a key the page made up is not the agent's";
}

TEST_F(WebViewGuiTest, HiddenViewRunsItsPage) {
    Load(server.Url("/bridge.html"), /*show=*/false);
    EXPECT_FALSE(gtk_widget_get_visible(window));
    CVariant out;
    ASSERT_EQ(Call(u"chain", {CVariant(LONG{5})}, &out).code, kPageCallOk);
    EXPECT_EQ(out.lVal, 5);
}

TEST_F(WebViewGuiTest, ExternalOnlyForAllowedOriginsAndTheMainFrame) {
    // Same server under a host name the environment does not list.
    Load(server.Url("/bridge.html", "localhost"));
    EXPECT_EQ(CallText(u"hasExternal"), "no external");
    // The host can still call the page's functions.
    CVariant out;
    EXPECT_EQ(Call(u"add", {CVariant(LONG{1}), CVariant(LONG{1})}, &out).code, kPageCallOk);

    server.Route("/framed.html", {200, "text/html",
                                  "<html><body><iframe id='child' src='/bridge.html'></iframe><script>" +
                                      std::string("function frameHasExternal(){const w=document.getElementById('child').contentWindow;"
                                                  "return w.external ? typeof w.external.ef_Echo : 'no external';}") +
                                      "</script></body></html>"});
    Load(server.Url("/framed.html"));
    WaitFor([&] { return false; }, 300ms);
    EXPECT_EQ(CallText(u"frameHasExternal"), "no external");
}

TEST_F(WebViewGuiTest, ScriptErrorsAreLoggedWhenSilentOrGoToTheHandler) {
    Load(server.Url("/bridge.html"));
    CVariant out;
    // Silent (the default): nothing reaches the host.
    ASSERT_EQ(Call(u"throwUncaught", {}, &out).code, kPageCallOk);
    WaitFor([] { return false; }, 300ms);
    EXPECT_TRUE(host.scriptErrors.empty());

    view->SetSilent(false);
    ASSERT_EQ(Call(u"throwUncaught", {}, &out).code, kPageCallOk);
    ASSERT_TRUE(WaitFor([&] { return !host.scriptErrors.empty(); }));
    EXPECT_NE(Narrow(host.scriptErrors[0]).find("null"), std::string::npos) << Narrow(host.scriptErrors[0]);

    // A handler answers window.onerror for the page: it sees message, URL and line.
    std::vector<std::u16string> seen;
    auto handler = MakeComObject<External>();
    handler->AddDefault({VT_BSTR, VT_BSTR, VT_I4}, [&](DispatchCall& c) {
        seen.push_back(std::u16string(c.args[0].Text()) + u"@" + std::u16string(c.args[1].Text()) + u":" +
                       TextConv::FromUtf8(std::to_string(c.args[2].lVal)));
        CVariant(true).Detach(c.result);
        return S_OK;
    });
    view->SetErrorHandler(handler.Get());
    const std::size_t before = host.scriptErrors.size();
    PageCallResult r = Call(u"throwUncaught", {}, &out);
    ASSERT_EQ(r.code, kPageCallOk) << std::hex << r.hr;
    ASSERT_TRUE(WaitFor([&] { return !seen.empty(); }));
    EXPECT_NE(Narrow(seen[0]).find("@" + server.Url("/bridge.html") + ":"), std::string::npos) << Narrow(seen[0]);
    WaitFor([] { return false; }, 200ms);
    EXPECT_EQ(host.scriptErrors.size(), before);
}

TEST_F(WebViewGuiTest, NavigateSendsHeadersAndPostData) {
    Load(server.Url("/bridge.html"));
    view->Navigate(TextConv::FromUtf8(server.Url("/bridge.html?h")), {}, {{"X-Lanyx-Test", "yes"}});
    ASSERT_TRUE(WaitFor([&] { return !server.seen.empty() && server.seen.back().path == "/bridge.html" && server.seen.back().header == "yes"; }));

    server.Route("/post", {200, "text/html", "<html><head><title>posted</title></head></html>"});
    const std::size_t loads = host.completed.size();
    view->Navigate(TextConv::FromUtf8(server.Url("/post")), "a=1&b=%E4%B8%AD+x");
    ASSERT_TRUE(WaitFor([&] { return host.completed.size() > loads && Narrow(host.completed.back()) == server.Url("/post"); }));
    ASSERT_EQ(server.seen.back().method, "POST");
    EXPECT_EQ(server.seen.back().body, "a=1&b=%E4%B8%AD+x");
    ASSERT_TRUE(WaitFor([&] { return Narrow(host.titles.back()) == "posted"; }));
    // The form page in between never reaches the host.
    for (const NavigationRequest& n : host.navigations) EXPECT_NE(Narrow(n.url), "about:blank");
}

TEST_F(WebViewGuiTest, CallsWithoutADocumentOrScriptFailWithTheirCodes) {
    CVariant out;
    EXPECT_EQ(Call(u"echo", {}, &out).code, kPageCallNoDocument);
    Load(server.Url("/bridge.html"));
    EXPECT_EQ(Call(u"echo", {CVariant(LONG{1})}, &out).code, kPageCallOk);

    // Without its extension a web process binds no script context: the page shows, calls say so.
    std::unique_ptr<WebEnvironment> bare = EnvironmentWithoutExtension();
    ASSERT_TRUE(bare);
    RecordingHost bareHost;
    std::unique_ptr<IWebView> bareView = bare->CreateView(bareHost);
    bareView->Navigate(TextConv::FromUtf8(server.Url("/bridge.html")));
    ASSERT_TRUE(WaitFor([&] { return !bareHost.completed.empty(); }));
    std::vector<CVariant> none;
    PageCallResult r = bareView->CallFunction(u"echo", AsArgs(none), &out);
    EXPECT_EQ(r.code, kPageCallNoScript);
    EXPECT_EQ(Narrow(r.url), server.Url("/bridge.html"));
    bareView.reset();
}

int ConnectUnix(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(WebViewGuiTest, BridgeSocketIsPrivateAndRefusesStrangers) {
    Load(server.Url("/bridge.html"));
    const std::string path = env->Internal().SocketPath();
    struct stat folder{};
    ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, getuid());

    using namespace WebWire;
    Frame wrongToken;
    wrongToken.type = FrameType::Hello;
    wrongToken.values = {Value::Text("not the token"), Value::Int(Tag::I8, 1)};
    Frame noHello;
    noHello.type = FrameType::CallExternal;
    noHello.page = 1;
    noHello.values = {Value::Text("ef_Echo"), Value::Int(Tag::I4, 1)};
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"wrong token", Encode(wrongToken)},
        {"a call before proving itself", Encode(noHello)},
        {"garbage", std::string(64, '\xee')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = ConnectUnix(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        // The view closes the connection without answering.
        bool closed = false;
        ASSERT_TRUE(WaitFor([&] {
            char buf[64];
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            closed = n == 0;
            return n >= 0;
        }, 5s));
        EXPECT_TRUE(closed);
        close(fd);
    }
    CVariant out;
    ASSERT_EQ(Call(u"chain", {CVariant(LONG{4})}, &out).code, kPageCallOk);
    EXPECT_EQ(out.lVal, 4);
}

// The dialogs a page opens itself (ours, answered later), shown on the screen now.
std::vector<GtkWidget*> ScriptDialogs() {
    std::vector<GtkWidget*> found;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found.push_back(GTK_WIDGET(w->data));
    g_list_free(all);
    return found;
}

// Answers every dialog a page shows with OK, from the loop, while the test waits in a call.
struct DialogAnswerer {
    int answered = 0;
    guint source = g_timeout_add(20, [](gpointer self) -> gboolean {
        for (GtkWidget* d : ScriptDialogs()) {
            ++static_cast<DialogAnswerer*>(self)->answered;
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
        }
        return G_SOURCE_CONTINUE;
    }, this);
    ~DialogAnswerer() { g_source_remove(source); }
};

// While a call into the page waits, the loop runs: the page may use features that need a
// synchronous answer from this process (dialogs, window.open, history) without a deadlock.
TEST_F(WebViewGuiTest, PageFunctionsMayUseSynchronousBrowserFeatures) {
    Load(server.Url("/bridge.html"));
    DialogAnswerer user;
    view->SetCallDeadline(3s);
    EXPECT_EQ(CallText(u"syncFeatures"), "true,true,true");
    EXPECT_EQ(user.answered, 1);
}

// A call whose page asks its user waits for the answer however long it takes: the deadline
// counts neither that time nor the watchdog, and the answer reaches the page.
TEST_F(WebViewGuiTest, ACallWhosePageAsksItsUserWaitsForTheAnswerPastItsDeadline) {
    Load(server.Url("/bridge.html"));
    view->SetCallDeadline(1s);
    // The user answers three deadlines after the question shows.
    struct User {
        gint64 shownAt = 0;
        bool answered = false;
    } user;
    const guint watch = g_timeout_add(50, [](gpointer p) -> gboolean {
        auto* u = static_cast<User*>(p);
        const std::vector<GtkWidget*> dialogs = ScriptDialogs();
        if (dialogs.empty() || u->answered) return G_SOURCE_CONTINUE;
        if (!u->shownAt) u->shownAt = g_get_monotonic_time();
        if (g_get_monotonic_time() - u->shownAt < 3 * G_USEC_PER_SEC) return G_SOURCE_CONTINUE;
        u->answered = true;
        gtk_dialog_response(GTK_DIALOG(dialogs[0]), GTK_RESPONSE_CANCEL);
        return G_SOURCE_CONTINUE;
    }, &user);
    EXPECT_EQ(CallText(u"confirmNow"), "no");
    g_source_remove(watch);
    EXPECT_TRUE(user.answered);
    WaitFor([] { return false; }, 1500ms);
    EXPECT_TRUE(host.terminations.empty()) << "the page was taken for hung";
}

// A page asks its user on its own: the program's page-call steps wait in their queue instead
// of timing out against a process that cannot answer, nothing is killed or reloaded, the
// user's click reaches the dialog, and the waiting steps then run in order.
TEST_F(WebViewClickTest, WhileAPageAsksItsUserStepsWaitAndRunInOrderAfterTheAnswer) {
    Load(server.Url("/bridge.html"));
    view->SetCallDeadline(500ms);
    const std::size_t loads = host.completed.size();
    ASSERT_EQ(CallText(u"confirmLater"), "1");
    ASSERT_TRUE(WaitFor([&] { return ScriptDialogs().size() == 1; }));
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded[0].Text(), u"asked");

    std::vector<std::string> answers;
    for (int i = 1; i <= 5; ++i)
        MainLoop::PostTopLevel([this, &answers, i] { answers.push_back(CallText(u"echo", {CVariant(LONG{i})})); });
    WaitFor([] { return false; }, 3s);  // six deadlines
    EXPECT_TRUE(answers.empty()) << "a step ran against the blocked page";
    EXPECT_TRUE(host.terminations.empty()) << "the page was taken for hung";
    ASSERT_EQ(ScriptDialogs().size(), 1u);

    // The agent clicks OK.
    GtkWidget* dialog = ScriptDialogs()[0];
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    ASSERT_NE(ok, nullptr);
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(ok), &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(ok, &a);
    const std::string click = "xdotool mousemove --sync " + std::to_string(ox + a.x + a.width / 2) + " " +
                              std::to_string(oy + a.y + a.height / 2) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0) << click;

    ASSERT_TRUE(WaitFor([&] { return answers.size() == 5; })) << answers.size();
    EXPECT_EQ(answers, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].Text(), u"yes");
    EXPECT_TRUE(ScriptDialogs().empty());
    EXPECT_TRUE(host.terminations.empty());
    EXPECT_EQ(host.completed.size(), loads) << "the page was reloaded";
}

// A page that stops reading its socket must not stall this thread: a call far larger than the
// socket's queue fails at its deadline, and timers keep running meanwhile.
TEST_F(WebViewGuiTest, LargeCallIntoABusyPageFailsAtItsDeadlineWhileTheLoopRuns) {
    Load(server.Url("/bridge.html"));
    CVariant out;
    ASSERT_EQ(Call(u"busyFor", {CVariant(LONG{10000})}, &out).code, kPageCallOk);
    ASSERT_TRUE(WaitFor([&] { return !recorded.empty(); }));  // the page is spinning now

    int ticks = 0;
    const guint ticker = g_timeout_add(20, [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_CONTINUE;
    }, &ticks);
    view->SetCallDeadline(1s);
    const std::u16string big(1 << 20, u'x');
    const auto start = std::chrono::steady_clock::now();
    PageCallResult r = Call(u"echo", {CVariant(std::u16string_view(big))}, &out);
    const auto took = std::chrono::steady_clock::now() - start;
    const int ticksDuringCall = ticks;
    g_source_remove(ticker);
    EXPECT_EQ(r.code, kPageCallFailed);
    EXPECT_EQ(r.hr, WEB_E_TIMEOUT);
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 4s);
    // 50 at 20 ms over the second; a loaded machine delays some, a blocked thread runs none.
    EXPECT_GE(ticksDuringCall, 10);

    // The stuck process is replaced, and the half-written frame of the dead one is gone with it.
    const std::size_t loads = host.completed.size();
    ASSERT_TRUE(WaitFor([&] { return !host.terminations.empty() && host.completed.size() > loads; }));
    EXPECT_EQ(host.terminations[0], TerminationReason::Unresponsive);
    view->SetCallDeadline(10s);
    ASSERT_EQ(Call(u"echo", {CVariant(std::u16string_view(big))}, &out).code, kPageCallOk);
    EXPECT_EQ(out.Text().size(), big.size());
}

TEST_F(WebViewGuiTest, MegabyteValuesCrossBothWaysAndNested) {
    Load(server.Url("/bridge.html"));
    std::u16string big;
    for (int i = 0; big.size() < (1u << 20); ++i) big += i % 7 ? u"中" : u"a";
    CVariant out;
    ASSERT_EQ(Call(u"echo", {CVariant(std::u16string_view(big))}, &out).code, kPageCallOk);
    EXPECT_TRUE(out.Text() == big);
    // The page sends 2 MB to the host inside a call, and gets them back.
    ASSERT_EQ(Call(u"bounce", {CVariant(std::u16string_view(big))}, &out).code, kPageCallOk);
    ASSERT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, static_cast<LONG>(2 * big.size()));
}

// Pages where external must not be reached, with a same-origin frame on an allowed page as the
// case that must keep working.
TEST_F(WebViewGuiTest, ExternalGoesAwayWhenTheViewLeavesAnAllowedOrigin) {
    server.Route("/parent.html", {200, "text/html",
                                  "<html><body><iframe id='child' src='/child.html'></iframe><script>"
                                  "function viaChild(){return document.getElementById('child').contentWindow.probe();}"
                                  "</script></body></html>"});
    server.Route("/child.html", {200, "text/html",
                                 "<html><body><script>function probe(){try{return parent.external ? "
                                 "String(parent.external.ef_Echo(3)) : 'none';}catch(e){return 'threw';}}"
                                 "</script></body></html>"});
    struct Case {
        std::string url;
        const char* viaChild;
    };
    const Case cases[] = {
        {server.Url("/parent.html"), "3"},
        {server.Url("/parent.html", "localhost"), "none"},
        {server.Url("/parent.html"), "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Load(c.url);
        ASSERT_TRUE(WaitFor([&] {
            CVariant out;
            return Call(u"viaChild", {}, &out).code == kPageCallOk;
        }, 5s));
        EXPECT_EQ(CallText(u"viaChild"), c.viaChild);
    }
    // Straight from an allowed document to one that is not.
    Load(server.Url("/bridge.html"));
    EXPECT_EQ(CallText(u"hasExternal"), "function");
    Load(server.Url("/bridge.html", "localhost"));
    EXPECT_EQ(CallText(u"hasExternal"), "no external");
}

// Plays a web process on the bridge socket, to say what a compromised one could.
class FakeWebProcess {
public:
    explicit FakeWebProcess(WebEnvironment& env) {
        m_channel = std::make_unique<WebWire::Channel>(ConnectUnix(env.Internal().SocketPath()));
        WebWire::Frame hello;
        hello.type = WebWire::FrameType::Hello;
        hello.values = {WebWire::Value::Text(env.Internal().Token()), WebWire::Value::Int(WebWire::Tag::I8, getpid())};
        m_channel->Send(hello);
    }

    std::optional<WebWire::Frame> Request(WebWire::FrameType type, std::uint64_t page,
                                          std::vector<WebWire::Value> values) {
        WebWire::Frame f;
        f.type = type;
        f.id = m_nextId++;
        f.page = page;
        f.values = std::move(values);
        if (!m_channel->Send(f)) return std::nullopt;
        std::optional<WebWire::Frame> reply;
        WaitFor([&] {
            m_channel->Flush();
            m_channel->ReadAvailable();
            if (!reply) reply = m_channel->Pop();
            return reply.has_value() || m_channel->Broken();
        }, 5s);
        return reply;
    }

    std::optional<WebWire::Frame> Opened(std::uint64_t page, const std::string& url) {
        return Request(WebWire::FrameType::PageOpened, page, {WebWire::Value::Text(url)});
    }
    std::optional<WebWire::Frame> Echo(std::uint64_t page, int v) {
        return Request(WebWire::FrameType::CallExternal, page,
                       {WebWire::Value::Text("ef_Echo"), WebWire::Value::Int(WebWire::Tag::I4, v)});
    }

private:
    std::unique_ptr<WebWire::Channel> m_channel;
    std::uint32_t m_nextId = 1;
};

TEST_F(WebViewGuiTest, TheWebProcessCannotClaimExternalForADocumentTheViewDoesNotShow) {
    using namespace WebWire;
    // Web processes of this environment have no extension: the page's only speaker is the fake.
    std::unique_ptr<WebEnvironment> bare = EnvironmentWithoutExtension();
    ASSERT_TRUE(bare);
    RecordingHost bareHost;
    std::unique_ptr<IWebView> bareView = bare->CreateView(bareHost);
    bareView->SetExternal(external.Get());
    const std::uint64_t page = webkit_web_view_get_page_id(WEBKIT_WEB_VIEW(bareView->NativeWidget()));
    auto load = [&](const std::string& url) {
        const std::size_t before = bareHost.completed.size();
        bareView->Navigate(TextConv::FromUtf8(url));
        return WaitFor([&] { return bareHost.completed.size() > before; });
    };
    const std::string allowed = server.Url("/bridge.html");
    ASSERT_TRUE(load(allowed));
    FakeWebProcess liar(*bare);

    // Telling the truth works: the fake is a fair stand-in for the extension.
    std::optional<Frame> r = liar.Opened(page, allowed);
    ASSERT_TRUE(r);
    EXPECT_TRUE(ReplyValue(*r) == Value::Bool(true));
    r = liar.Echo(page, 5);
    ASSERT_TRUE(r);
    ASSERT_EQ(ReplyStatus(*r), kStatusOk);
    EXPECT_EQ(ReplyValue(*r).i, 5);

    // The view moves to an origin that may not use external; the process keeps quiet about it.
    ASSERT_TRUE(load(server.Url("/bridge.html", "localhost")));
    r = liar.Echo(page, 6);
    ASSERT_TRUE(r);
    EXPECT_EQ(ReplyStatus(*r), kStatusRefused);

    // ...or claims the allowed URL for the new document.
    r = liar.Opened(page, allowed);
    ASSERT_TRUE(r);
    EXPECT_TRUE(ReplyValue(*r) == Value::Bool(false));
    r = liar.Echo(page, 7);
    ASSERT_TRUE(r);
    EXPECT_EQ(ReplyStatus(*r), kStatusRefused);
    EXPECT_TRUE(recorded.empty());
    bareView.reset();
}

// Related views share one web process, so a hang kill ends every one of them: all come back.
TEST_F(WebViewGuiTest, HangKillRecoversEveryViewOfTheProcess) {
    Load(server.Url("/bridge.html"));
    RecordingHost otherHost;
    std::unique_ptr<IWebView> other = view->CreateRelated(otherHost);
    GtkWidget* otherWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(otherWindow), GTK_WIDGET(other->NativeWidget()));
    other->Navigate(TextConv::FromUtf8(server.Url("/bridge.html?other")));
    ASSERT_TRUE(WaitFor([&] { return !otherHost.completed.empty(); }));
    std::vector<CVariant> args{CVariant(LONG{4})};
    CVariant out;
    ASSERT_EQ(other->CallFunction(u"echo", AsArgs(args), &out).code, kPageCallOk);

    view->SetCallDeadline(500ms);
    EXPECT_EQ(Call(u"spin", {}, &out).hr, WEB_E_TIMEOUT);
    const std::size_t loads = host.completed.size(), otherLoads = otherHost.completed.size();
    ASSERT_TRUE(WaitFor([&] {
        return host.completed.size() > loads && otherHost.completed.size() > otherLoads;
    }));
    ASSERT_EQ(host.terminations.size(), 1u);
    ASSERT_EQ(otherHost.terminations.size(), 1u);
    EXPECT_EQ(host.terminations[0], TerminationReason::Unresponsive);
    EXPECT_EQ(otherHost.terminations[0], TerminationReason::Unresponsive);
    EXPECT_EQ(Narrow(otherHost.completed.back()), server.Url("/bridge.html?other"));

    ASSERT_EQ(Call(u"echo", {CVariant(LONG{8})}, &out).code, kPageCallOk);
    EXPECT_EQ(out.lVal, 8);
    ASSERT_EQ(other->CallFunction(u"echo", AsArgs(args), &out).code, kPageCallOk);
    EXPECT_EQ(out.lVal, 4);
    other.reset();
    gtk_widget_destroy(otherWindow);
}

}  // namespace
