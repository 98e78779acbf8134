// The web application's pages in the real browser engine (WebKitGTK, through the client's own
// bridge), served by the real marketplace. A stand-in for the client's window.external records
// what the pages ask of the client and answers like the client would; the test calls the pages'
// es_ functions the way the client does and reads the result off the page.
#include "tests/support/MarketplaceProcess.h"

#include "com/Dispatch.h"
#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "platform/web/WebViewGtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Call and ef_StartClientLogin pass a vector<CVariant>'s data as an array of VARIANT, which holds
// only while both types have the same size.
static_assert(sizeof(CVariant) == sizeof(VARIANT));

// Turns each argument into the text the call log keeps and tests compare. A BSTR becomes UTF-8, a
// bool true or false, an empty value "". Anything else goes through a copy changed to BSTR, so
// ULONG 12345 becomes "12345"; "?" marks a type that will not convert.
std::string ArgText(const CVariant& v) {
    switch (v.vt) {
    case VT_BSTR: return TextConv::ToUtf8(v.Text());
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_EMPTY: return "";
    default: {
        // Converted on a copy so the caller's argument stays as it was.
        CVariant copy(v);
        if (copy.ChangeType(VT_BSTR) != S_OK) return "?";
        return TextConv::ToUtf8(copy.Text());
    }
    }
}

/// window.external as the client offers it, reduced to recording and plain answers.
class ClientStandIn : public DispatchObject<IDispatch> {
public:
    // One recorded call: the method's UTF-8 name and each argument as ArgText rendered it.
    struct Call {
        std::string name;
        std::vector<std::string> args;
    };

    // Registers each method the pages may call on window.external. The answers are fixed values
    // the tests later look for, such as server 2, boss 12345 and worker 3.
    ClientStandIn() {
        // Answers per key; any other key returns S_OK with the result left as it came.
        Answer(u"ef_GetLoginInfo", {VT_BSTR}, [](DispatchCall& c) {
            auto key = c.args[0].Text();
            if (key == u"SvrId") CVariant(ULONG{2}).Detach(c.result);
            if (key == u"LUTC") CVariant(ULONG(std::time(nullptr))).Detach(c.result);
            if (key == u"NetIp") CVariant(ULONG{0x7F000001}).Detach(c.result);
            if (key == u"NetPort") CVariant(USHORT{41234}).Detach(c.result);
            return S_OK;
        });
        // Server 2 is the one the sign-in page reports as ready and hands back in
        // ef_OnWebLoginDone.
        Answer(u"ef_GetServerID", {VT_BSTR}, [](DispatchCall& c) { return Put(c, LONG{2}); });
        Answer(u"ef_SetAutoLoginInfo", {VT_UI4, VT_UI4, VT_BSTR}, [](DispatchCall& c) { return Put(c, LONG{0}); });
        Answer(u"ef_OnWebLoginDone", {VT_UI4, VT_UI4, VT_BSTR, VT_UI8, VT_BSTR}, [](DispatchCall& c) { return Put(c, LONG{0}); });
        Answer(u"ef_OnReloginSuccess", {VT_UI4, VT_UI4, VT_UI4, VT_UI4, VT_BSTR, VT_UI8, VT_BSTR},
               [](DispatchCall& c) { return Put(c, LONG{0}); });
        // Calls es_getOnClientLogin(1) from inside this call, before returning 1, so the page
        // learns of the session while its own call is still running. The view check skips this
        // when no view is attached.
        Answer(u"ef_StartClientLogin", {VT_BOOL, VT_BSTR}, [this](DispatchCall& c) {
            // The client starts the session and tells the page from inside this call.
            if (view) {
                std::vector<CVariant> args{CVariant(ULONG{1})};
                view->CallFunction(u"es_getOnClientLogin", {static_cast<const VARIANT*>(args.data()), args.size()}, nullptr);
            }
            return Put(c, LONG{1});
        });
        // Only the isForeground style depends on the foreground field; every other style answers
        // 0.
        Answer(u"ef_GetShowStyle", {VT_BSTR}, [this](DispatchCall& c) {
            return Put(c, LONG(c.args[0].Text() == u"isForeground" ? foreground : 0));
        });
        // Milliseconds from the monotonic clock, cut to LONG.
        Answer(u"ef_GetTickCount", {}, [](DispatchCall& c) { return Put(c, LONG(g_get_monotonic_time() / 1000)); });
        Answer(u"ef_GetLoginURL", {}, [this](DispatchCall& c) { return Put(c, loginUrl); });
        Answer(u"ef_GetBossId", {}, [](DispatchCall& c) { return Put(c, ULONG{12345}); });
        Answer(u"ef_GetWorkId", {}, [](DispatchCall& c) { return Put(c, ULONG{3}); });
        // Empty unless a test sets it, as ReloginWithARememberedPasswordSignsInAtOnce does.
        Answer(u"ef_GetPassword", {}, [this](DispatchCall& c) { return Put(c, password); });
        for (const char16_t* name : {u"ef_GetShowTips", u"ef_GetCloseTips", u"ef_GetAlertAudio"})
            Answer(name, {}, [](DispatchCall& c) { return Put(c, true); });
        Answer(u"ef_GetCloseAllorReserver", {}, [](DispatchCall& c) { return Put(c, false); });
        Answer(u"ef_OpenInNewWindow", {VT_BSTR, VT_UI4, VT_UI4}, [](DispatchCall& c) { return Put(c, true); });
        Answer(u"ef_OpenInBackWindow", {VT_BSTR, VT_UI4, VT_UI4, VT_BSTR}, [](DispatchCall& c) { return Put(c, true); });
        Answer(u"ef_BalloonTips", {VT_BSTR, VT_BSTR, VT_UI4, VT_BOOL}, [](DispatchCall& c) { return Put(c, true); });
        // Returns S_OK with the result left empty.
        Answer(u"ef_GetValueByParameter", {VT_BSTR}, [](DispatchCall&) { return S_OK; });
        // These and the methods below answer nothing, so the pages' calls succeed and are logged.
        // Tests look for ef_FlashWindow, ef_StopFlashWindow and ef_StartRelogin in the log.
        for (const char16_t* name : {u"ef_SetForegroundWindow", u"ef_FlashWindow", u"ef_StopFlashWindow",
                                     u"ef_StartRelogin", u"ef_ShowCalc"})
            Answer(name, {}, [](DispatchCall&) { return S_OK; });
        Answer(u"ef_SetWebSize", {VT_UI4, VT_UI4}, [](DispatchCall&) { return S_OK; });
        Answer(u"ef_OnWebForceLogout", {VT_BOOL}, [](DispatchCall&) { return S_OK; });
        Answer(u"ef_OnYomiClientForceLogout", {VT_BOOL}, [](DispatchCall&) { return S_OK; });
        Answer(u"ef_Log", {VT_UI4, VT_UI4, VT_UI4, VT_BSTR}, [](DispatchCall&) { return S_OK; });
        Answer(u"ef_OnCGIReturnFormServer", {VT_I4, VT_I4, VT_BSTR, VT_BSTR}, [](DispatchCall&) { return S_OK; });
        Answer(u"ef_SendChatMsg", {VT_UI4, VT_UI4, VT_BSTR}, [](DispatchCall&) { return S_OK; });
        Answer(u"ef_SetAlertAudio", {VT_BOOL}, [](DispatchCall&) { return S_OK; });
        Answer(u"ef_SetLocalConfig", {VT_BOOL, VT_BOOL, VT_BOOL, VT_BOOL}, [](DispatchCall&) { return S_OK; });
    }

    // Copies of the matching calls, in the order they were made.
    std::vector<Call> Calls(const std::string& name) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.name == name) out.push_back(c);
        return out;
    }
    /// Position of the first call of `name`, or -1.
    int IndexOf(const std::string& name) const {
        // Tests compare two such positions to check order, as with ef_SetAutoLoginInfo before
        // ef_OnWebLoginDone.
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].name == name) return int(i);
        return -1;
    }

    // Every call since this object was made, oldest first. SetUp makes a new one per test, so the
    // log starts empty.
    std::vector<Call> calls;
    // Not owned. Open sets it, and TearDown and the forced-logout test clear it before the view is
    // destroyed, so ef_StartClientLogin finds no view rather than a destroyed one.
    IWebView* view = nullptr;
    int foreground = 1;
    std::u16string loginUrl;
    std::u16string password;  // the remembered one, if any

private:
    template <typename T>
    static HRESULT Put(DispatchCall& c, T value) {
        CVariant(value).Detach(c.result);
        return S_OK;
    }
    // Registers name under the next DISPID, starting at 1. The handler is wrapped so the call is
    // logged before it is answered: a call whose handler fails is still logged, and a call made
    // from inside a handler lands after the outer one.
    void Answer(const char16_t* name, std::vector<VARTYPE> params, DispatchHandler handler) {
        std::string narrow = TextConv::ToUtf8(name);
        Table().Method(name, ++m_nextId, std::move(params), [this, narrow, handler](DispatchCall& c) {
            Call call{narrow, {}};
            for (const auto& a : c.args) call.args.push_back(ArgText(a));
            calls.push_back(std::move(call));
            return handler(c);
        });
    }
    DISPID m_nextId = 0;
};

// Records every navigation the view announces and every URL it finishes loading, leaving the bool
// it is handed unchanged. Load and several tests wait on completed growing.
class Host : public IWebViewHost {
public:
    void OnBeforeNavigate(IWebView&, const NavigationRequest& r, bool&) override { navigations.push_back(r); }
    void OnNavigateComplete(IWebView&, const std::u16string& url) override { completed.push_back(TextConv::ToUtf8(url)); }
    std::vector<NavigationRequest> navigations;
    std::vector<std::string> completed;
};

class WebAppPageTest : public ::testing::Test {
protected:
    // Builds the display, the marketplace and the web environment once for all tests. A step that
    // fails leaves the later pointers null, and SetUp then fails each test with the matching
    // message.
    static void SetUpTestSuite() {
        // A shared virtual display refuses clients for a moment while it resets: try again.
        bool display = false;
        // Up to 101 attempts, 50 ms apart, about five seconds; the loop stops at the first
        // success.
        for (int attempt = 0; !(display = gtk_init_check(nullptr, nullptr)) && attempt < 100; ++attempt) g_usleep(50000);
        if (!display) return;  // no browser without a display; SetUp says so
        s_market = new mkt::Marketplace({"--instances=1"});
        if (!s_market->Ready()) return;
        WebEnvironmentConfig cfg;
        cfg.external.hosts = {"127.0.0.1:" + std::to_string(s_market->httpPort)};
        cfg.ephemeral = true;
        // Released to a raw pointer that TearDownTestSuite deletes before the marketplace.
        s_env = WebEnvironment::Create(cfg).release();
    }
    static void TearDownTestSuite() {
        delete s_env;
        s_env = nullptr;
        delete s_market;
        s_market = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(s_market, nullptr) << "no display (run under xvfb-run)";
        ASSERT_TRUE(s_market->Ready()) << "the marketplace did not start";
        ASSERT_NE(s_env, nullptr);
        // A fresh ClientStandIn per test, so call logs and settings such as foreground and
        // password do not carry between tests.
        client = MakeComObject<ClientStandIn>();
        // What ef_GetLoginURL answers; the logout page follows it back to sign-in.
        client->loginUrl = TextConv::FromUtf8(Url("/login_desk.htm?v=1.0.5560"));
    }

    // The client drops its pointer first, so nothing reaches the view being destroyed. The view
    // goes before the window that holds its widget.
    void TearDown() override {
        if (client) client->view = nullptr;
        view.reset();
        if (window) gtk_widget_destroy(window);
    }

    static std::string Url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(s_market->httpPort) + path;
    }

    /// A window whose page area is width x height, showing `path`.
    void Open(const std::string& path, int width, int height) {
        // Each Open makes a new view. Its window.external is set to the client before anything is
        // loaded, then a window of the given default size shows it and Load waits for the page.
        view = s_env->CreateView(host);
        view->SetExternal(client.Get());
        // Lets ef_StartClientLogin call back into this view.
        client->view = view.get();
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->NativeWidget()));
        gtk_widget_show_all(window);
        Load(path);
    }

    void Load(const std::string& path) {
        // Counted before navigating, so a completion from an earlier page cannot end the wait.
        std::size_t before = host.completed.size();
        view->Navigate(TextConv::FromUtf8(Url(path)));
        // Waits up to 20 s for one more completed navigation.
        ASSERT_TRUE(MainLoop::RunUntil([&] { return host.completed.size() > before; }, 20s)) << path;
    }

    WebKitWebView* Web() { return WEBKIT_WEB_VIEW(view->NativeWidget()); }

    /// Runs `script` in the page and returns its value as text ("ERROR: ..." on failure).
    std::string Eval(const std::string& script) {
        struct Result {
            bool done = false;
            std::string text;
        };
        // The callback owns the extra heap copy of the shared_ptr and frees it when it runs. If
        // the 10 s wait gives up first, the Result stays alive until the late answer arrives.
        auto result = std::make_shared<Result>();
        auto* keep = new std::shared_ptr<Result>(result);
        webkit_web_view_evaluate_javascript(
            Web(), script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::shared_ptr<Result>> r(static_cast<std::shared_ptr<Result>*>(data));
                GError* error = nullptr;
                // A script error comes back as text starting with ERROR:, which never equals an
                // expected value.
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), res, &error);
                if (value) {
                    // Booleans become true or false and numbers their digits, which is why tests
                    // compare against "2" or "true".
                    g_autofree char* text = jsc_value_to_string(value);
                    (*r)->text = text ? text : "";
                    g_object_unref(value);
                } else {
                    (*r)->text = std::string("ERROR: ") + (error ? error->message : "");
                    g_clear_error(&error);
                }
                (*r)->done = true;
            },
            keep);
        MainLoop::RunUntil([&] { return result->done; }, 10s);
        return result->done ? result->text : "ERROR: no answer";
    }

    /// Waits until `script` evaluates to `expected`.
    bool EvalUntil(const std::string& script, const std::string& expected, std::chrono::milliseconds limit = 10s) {
        // Evaluates about every 50 ms until the text matches or limit passes. Each Eval can take
        // up to 10 s by itself, so the total may exceed limit.
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Eval(script) == expected) return true;
            MainLoop::RunUntil([] { return false; }, 50ms);
        }
        return false;
    }

    /// Calls a page function as the client does, the arguments in the page's order.
    CVariant Call(const char16_t* name, std::vector<CVariant> args) {
        CVariant result;
        // Calls the page synchronously through the view. A failing code fails the test, but the
        // result is still returned.
        PageCallResult r = view->CallFunction(name, {static_cast<const VARIANT*>(args.data()), args.size()}, &result);
        EXPECT_EQ(r.code, kPageCallOk) << TextConv::ToUtf8(name) << ": " << TextConv::ToUtf8(r.error);
        return result;
    }

    // Converts a copy to a 32-bit integer. -999 marks a value that will not convert; no check
    // expects it, so such an answer fails the comparison.
    static LONG Int(const CVariant& v) {
        CVariant copy(v);
        return copy.ChangeType(VT_I4) == S_OK ? copy.lVal : -999;
    }

    /// Keeps a picture of the page for a human to look at.
    void Snapshot(const std::string& name) {
        // The file is webapp-<name>.png in LANYX_LOG_DIR, or in the current directory when that is
        // unset or empty. A failed snapshot writes nothing and fails no check.
        const char* dir = std::getenv("LANYX_LOG_DIR");
        std::string path = std::string(dir && *dir ? dir : ".") + "/webapp-" + name + ".png";
        struct Shot {
            bool done = false;
            std::string path;
        };
        auto* shot = new Shot{false, path};
        webkit_web_view_get_snapshot(
            Web(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* object, GAsyncResult* res, gpointer data) {
                auto* s = static_cast<Shot*>(data);
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), res, nullptr);
                if (surface) {
                    cairo_surface_write_to_png(surface, s->path.c_str());
                    cairo_surface_destroy(surface);
                }
                s->done = true;
            },
            shot);
        if (MainLoop::RunUntil([&] { return shot->done; }, 10s)) delete shot;  // else the callback still owns it
    }

    /// A workbench that has gone online.
    void OpenWorkbench(const std::string& page = "/home_desk.htm") {
        // 1200 by 800. The first wait is for the page's ef_StartClientLogin; the second covers the
        // page handling the es_getOnClientLogin answer given from inside it.
        Open(page, 1200, 800);
        ASSERT_TRUE(MainLoop::RunUntil([&] { return client->IndexOf("ef_StartClientLogin") >= 0; }, 10s));
        ASSERT_TRUE(EvalUntil("document.getElementById('stateText').textContent", "在线"));
    }

    // Arguments in the page's order: case id, title, 0, customer, nickname, a fixed time and 0.
    // The page answers 1 when it takes the case.
    void NewCase(ULONG caseId, const char16_t* title, ULONG customer, const char16_t* nick) {
        EXPECT_EQ(Int(Call(u"es_onNewCaseComing", {CVariant(caseId), CVariant(title), CVariant(ULONG{0}),
                                                   CVariant(customer), CVariant(nick),
                                                   CVariant(u"2026-12-12 09:30:00"), CVariant(ULONG{0})})),
                  1);
    }

    // Case id, text, 0 and message id. The page answers 1 when it takes the message and 0 for a
    // message id it already took.
    LONG Append(ULONG caseId, std::u16string_view text, ULONG msgId) {
        return Int(Call(u"es_appendMsgs", {CVariant(caseId), CVariant(text), CVariant(ULONG{0}), CVariant(msgId)}));
    }

    /// Waits for a page timer due after the page's deferred repaint (40 ms), which therefore has run.
    void Settle() {
        bool done = false;
        // Awaits a 100 ms timer, more than the 40 ms repaint delay, so any repaint queued earlier
        // has run when the callback sets done.
        webkit_web_view_call_async_javascript_function(
            Web(), "await new Promise(r => setTimeout(r, 100)); return 'ok';", -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* res, gpointer data) {
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), res, nullptr);
                if (value) g_object_unref(value);
                *static_cast<bool*>(data) = true;
            },
            &done);
        ASSERT_TRUE(MainLoop::RunUntil([&] { return done; }, 10s));
    }

    static mkt::Marketplace* s_market;
    static WebEnvironment* s_env;
    Host host;
    ComPtr<ClientStandIn> client;
    // Owned here; client->view is a plain copy of this pointer.
    std::unique_ptr<IWebView> view;
    GtkWidget* window = nullptr;
};

mkt::Marketplace* WebAppPageTest::s_market = nullptr;
WebEnvironment* WebAppPageTest::s_env = nullptr;

TEST_F(WebAppPageTest, WorkbenchSizesTheFrameAndGoesOnline) {
    OpenWorkbench();
    auto sizes = client->Calls("ef_SetWebSize");
    // ef_SetWebSize is called once, with a size no larger than the 1200 by 800 window and no
    // smaller than 960 by 640.
    ASSERT_EQ(sizes.size(), 1u);
    int w = std::stoi(sizes[0].args[0]), h = std::stoi(sizes[0].args[1]);
    EXPECT_GE(w, 960);
    EXPECT_LE(w, 1200);
    EXPECT_GE(h, 640);
    EXPECT_LE(h, 800);
    auto start = client->Calls("ef_StartClientLogin");
    ASSERT_EQ(start.size(), 1u);
    // The page starts the client login with true as the first argument.
    EXPECT_EQ(start[0].args[0], "true");
    // The status line shows the address built from the NetIp and NetPort answers.
    EXPECT_EQ(Eval("document.getElementById('status').textContent.indexOf('127.0.0.1:41234') >= 0"), "true");
}

TEST_F(WebAppPageTest, PushedMessagesAppearOnceAndAsText) {
    OpenWorkbench();
    NewCase(5001, u"咨询 #5001", 70001, u"小明");
    // Markup, an event handler and a script: parsed as HTML, they would create elements or set
    // window.__pwned.
    const std::u16string markup = u"<b>粗体</b><img src=x onerror=\"window.__pwned=1\"> & <script>window.__pwned=2</script>";
    EXPECT_EQ(Append(5001, markup, 11), 1);
    // The same message id 11, so the page refuses it.
    EXPECT_EQ(Append(5001, markup, 11), 0) << "a repeated push is not taken twice";
    EXPECT_EQ(Append(5001, u"什么时候可以发货？", 12), 1);
    Settle();

    EXPECT_EQ(Eval("document.querySelectorAll('#msgList .msg.buyer').length"), "2");
    // The bubble's text equals the markup exactly, so it was inserted as text.
    EXPECT_EQ(Eval("document.querySelector('#msgList .msg.buyer .bubble').textContent"), TextConv::ToUtf8(markup));
    EXPECT_EQ(Eval("document.querySelectorAll('#msgList b, #msgList img, #msgList script').length"), "0");
    EXPECT_EQ(Eval("String(window.__pwned)"), "undefined");
    // The row's preview shows the latest message.
    EXPECT_EQ(Eval("document.querySelector('.case[data-id=\"5001\"] .preview').textContent"), "什么时候可以发货？");

    // A message for a case the page has not heard of yet still shows, in a case of its own.
    EXPECT_EQ(Append(5002, u"Can you ship to Lisbon?", 13), 1);
    Settle();
    // Case 5002 was never announced by es_onNewCaseComing, yet it gets a row of its own at the
    // top.
    EXPECT_EQ(Eval("document.querySelector('#activeList .case').getAttribute('data-id')"), "5002")
        << "the latest activity comes first";
    // 5001 and the new 5002.
    EXPECT_EQ(Eval("document.getElementById('activeCount').textContent"), "2");
}

TEST_F(WebAppPageTest, AVisitorsCaseIsListedWhenItIsCounted) {
    OpenWorkbench();
    NewCase(5101, u"咨询 #5101", 70003, u"小红");
    Settle();
    // Every change of the count, with the rows the list had at that moment.
    ASSERT_EQ(Eval("window.seen = []; new MutationObserver(() => seen.push("
                   "document.getElementById('activeCount').textContent + '/' +"
                   "document.querySelectorAll('#activeList .case').length))"
                   ".observe(document.getElementById('activeCount'), {childList: true, characterData: true, subtree: true});"
                   "'ok'"),
              "ok");
    // The member center's answer, without a signed-in web session.
    ASSERT_EQ(Eval("Lanyx.post = (path, f) => Promise.resolve({status: 200, data: {caseId: 9001, customerId: +f.uin,"
                   "title: '网页咨询', nickName: '访客' + f.uin}}); 'ok'"),
              "ok");
    // Lanyx.post was replaced just above, so the case comes back at once: caseId 9001, customerId
    // the form's uin as a number. The page answers 1.
    EXPECT_EQ(Int(Call(u"es_onVbzCreateCase", {CVariant(ULONG{40001}), CVariant(u"0a1b"), CVariant(u"2c3d")})), 1);
    // The first change already shows count and rows agreeing; on failure every record is printed.
    ASSERT_TRUE(EvalUntil("seen.length > 0 ? seen[0] : ''", "2/2")) << Eval("JSON.stringify(seen)");
    // The visitor's case becomes the current one.
    EXPECT_EQ(Eval("document.querySelector('#activeList .case.current .nick') ? 'current' : 'none'"), "current");
}

TEST_F(WebAppPageTest, AFloodOfMessagesKeepsEveryMessageAndABoundedPage) {
    OpenWorkbench();
    NewCase(6001, u"咨询 #6001", 70002, u"Ana");
    // 3000 messages, with ids 101 to 3100.
    constexpr ULONG kCount = 3000;
    auto begin = std::chrono::steady_clock::now();
    int taken = 0;
    // Counts the messages the page answered 1 for; all of them must be taken.
    for (ULONG i = 1; i <= kCount; ++i) taken += Append(6001, u"flood " + TextConv::FromUtf8(std::to_string(i)), 100 + i) == 1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Printed for a human to read; no rate is checked.
    std::printf("%u es_appendMsgs calls in %.3f s (%.0f per second)\n", kCount, seconds, kCount / seconds);
    EXPECT_EQ(taken, int(kCount));
    Settle();

    int shown = std::stoi(Eval("document.querySelectorAll('#msgList .msg').length"));
    EXPECT_GT(shown, 0);
    // At most 200 are on screen, although all 3000 were taken.
    EXPECT_LE(shown, 200) << "the page keeps a bounded number of messages on screen";
    // The newest message is shown last.
    EXPECT_EQ(Eval("document.querySelector('#msgList .msg:last-child .bubble').textContent"), "flood 3000");
    EXPECT_EQ(Eval("(() => { const t = [...document.querySelectorAll('#msgList .msg.buyer .bubble')].map(b => b.textContent);"
                   " return new Set(t).size === t.length; })()"),
              "true")
        << "no message is shown twice";
    // The status counts all 3000 received.
    EXPECT_EQ(Eval("document.getElementById('status').textContent.indexOf('收到 3000 条') >= 0"), "true");
    // The control for earlier messages shows because older messages are off screen.
    EXPECT_EQ(Eval("document.getElementById('earlier').classList.contains('hidden')"), "false");
}

TEST_F(WebAppPageTest, RepliesAndHotkeysReachTheClient) {
    OpenWorkbench();
    NewCase(5101, u"咨询 #5101", 70101, u"王芳");
    Settle();
    // Sets the reply box directly, without an input event.
    ASSERT_EQ(Eval("document.getElementById('reply').value = '好的，马上为您发货'; 'ok'"), "ok");
    // Hotkey 1 sends the reply.
    EXPECT_EQ(Int(Call(u"es_OnClientHotkeyEvt", {CVariant(ULONG{1})})), 1);  // Alt+S
    auto sent = client->Calls("ef_SendChatMsg");
    ASSERT_EQ(sent.size(), 1u);
    // Worker 3 from ef_GetWorkId, case 5101, and the reply text.
    EXPECT_EQ(sent[0].args, (std::vector<std::string>{"3", "5101", "好的，马上为您发货"}));
    Settle();
    EXPECT_EQ(Eval("document.querySelector('#msgList .msg.agent .bubble').textContent"), "好的，马上为您发货");
    // The box is emptied after sending.
    EXPECT_EQ(Eval("document.getElementById('reply').value"), "");

    EXPECT_EQ(Int(Call(u"es_getActiveCaseNum", {})), 1);
    Call(u"es_OnClientHotkeyEvt", {CVariant(ULONG{2})});  // Alt+C ends the conversation
    // Hotkey 2 ends the only active case, which then counts as closed.
    EXPECT_EQ(Int(Call(u"es_getActiveCaseNum", {})), 0);
    Settle();
    EXPECT_EQ(Eval("document.getElementById('closedCount').textContent"), "1");
}

TEST_F(WebAppPageTest, CaseChangesFollowTheClientsCalls) {
    OpenWorkbench();
    NewCase(5201, u"咨询 #5201", 70201, u"李雷");
    NewCase(5202, u"咨询 #5202", 70202, u"Kofi");
    EXPECT_EQ(Int(Call(u"es_getActiveCaseNum", {})), 2);
    // Ended by the marketplace (status 3).
    Call(u"es_onCaseStatusChanged", {CVariant(ULONG{5201}), CVariant(ULONG{0}), CVariant(ULONG{70201}), CVariant(ULONG{1}),
                                     CVariant(ULONG{3}), CVariant(ULONG{3}), CVariant(ULONG{3}), CVariant(ULONG{1})});
    EXPECT_EQ(Int(Call(u"es_getActiveCaseNum", {})), 1);
    // Handed to worker 4, then one handed to this agent (worker 3).
    Call(u"es_onCasePointKFChanged", {CVariant(ULONG{5202}), CVariant(ULONG{0}), CVariant(ULONG{70202}), CVariant(ULONG{65535}),
                                      CVariant(ULONG{1}), CVariant(ULONG{3}), CVariant(ULONG{4}), CVariant(ULONG{1}),
                                      CVariant(u"咨询 #5202")});
    // Case 5202 went from worker 3 to worker 4, so this agent loses it.
    EXPECT_EQ(Int(Call(u"es_getActiveCaseNum", {})), 0);
    Call(u"es_onCasePointKFChanged", {CVariant(ULONG{5300}), CVariant(ULONG{0}), CVariant(ULONG{70300}), CVariant(ULONG{65535}),
                                      CVariant(ULONG{1}), CVariant(ULONG{4}), CVariant(ULONG{3}), CVariant(ULONG{1}),
                                      CVariant(u"转来的会话")});
    // Case 5300 came from worker 4 to worker 3, and it joins the active list without
    // es_onNewCaseComing.
    EXPECT_EQ(Int(Call(u"es_getActiveCaseNum", {})), 1);
    Settle();
    EXPECT_EQ(Eval("document.querySelector('.case[data-id=\"5300\"]').parentNode.id"), "activeList");
    // A case handed away is listed as closed.
    EXPECT_EQ(Eval("document.querySelector('.case[data-id=\"5202\"]').parentNode.id"), "closedList");
}

TEST_F(WebAppPageTest, TheCloseChatWorkbenchDropsEndedConversations) {
    // On this page an ended case leaves every list instead of moving to a closed one.
    OpenWorkbench("/home2_desk.htm");
    NewCase(5401, u"咨询 #5401", 70401, u"Mira");
    Settle();
    Call(u"es_onCaseStatusChanged", {CVariant(ULONG{5401}), CVariant(ULONG{0}), CVariant(ULONG{70401}), CVariant(ULONG{1}),
                                     CVariant(ULONG{3}), CVariant(ULONG{3}), CVariant(ULONG{3}), CVariant(ULONG{1})});
    Settle();
    EXPECT_EQ(Eval("document.querySelectorAll('.case').length"), "0");
    // With no case left, the chat header returns to its placeholder.
    EXPECT_EQ(Eval("document.getElementById('chatNick').textContent"), "未选择会话");
}

TEST_F(WebAppPageTest, NewMessagesFlashTheFrameWhenTheAgentIsElsewhere) {
    OpenWorkbench();
    // Pages asking isForeground now get 0.
    client->foreground = 0;
    NewCase(5501, u"咨询 #5501", 70501, u"小明");
    Append(5501, u"在吗？", 1);
    Settle();
    // A message arriving while the window is in the background flashes the frame.
    EXPECT_FALSE(client->Calls("ef_FlashWindow").empty());
    // Resetting the counter answers 1 and stops the flashing.
    EXPECT_EQ(Int(Call(u"es_resetMessageQueueCounter", {})), 1);
    EXPECT_FALSE(client->Calls("ef_StopFlashWindow").empty());
}

TEST_F(WebAppPageTest, AForcedLogoutEndsWorkAndTheLogoutPageLeadsBackToSignIn) {
    OpenWorkbench();
    NewCase(5601, u"咨询 #5601", 70601, u"小明");
    Settle();
    // The page answers 1 and locks the workbench, as the checks below show.
    EXPECT_EQ(Int(Call(u"es_forceLogout", {CVariant(ULONG{1})})), 1);
    EXPECT_EQ(Eval("document.getElementById('stateText').textContent"), "已下线");
    EXPECT_EQ(Eval("document.getElementById('reply').disabled"), "true");
    EXPECT_EQ(Eval("document.getElementById('overlay').classList.contains('hidden')"), "false");

    // The client then shows the logout page in a login window.
    client->view = nullptr;
    // The client pointer is cleared first, then view and window go. window is set to null so
    // TearDown does not destroy it again.
    view.reset();
    gtk_widget_destroy(window);
    window = nullptr;
    // 252 by 530, the login window size the sign-in tests use too.
    Open("/logout_desk.htm", 252, 530);
    EXPECT_EQ(Eval("document.getElementById('title').textContent"), "您已下线");
    Snapshot("logout");
    // Counted before the click, so only navigations it causes are searched.
    std::size_t before = host.completed.size();
    ASSERT_EQ(Eval("document.getElementById('again').click(); 'ok'"), "ok");
    // The page asked the client where the login page is.
    EXPECT_GE(client->IndexOf("ef_GetLoginURL"), 0);
    // Any URL completed after the click that contains /mcs_login.htm. loginUrl points at
    // login_desk.htm, which leads there, as the sign-in test shows.
    ASSERT_TRUE(MainLoop::RunUntil([&] {
        for (std::size_t i = before; i < host.completed.size(); ++i)
            if (host.completed[i].find("/mcs_login.htm") != std::string::npos) return true;
        return false;
    }, 10s)) << "the login page hands over to the sign-in form";
}

// What a screen reader gets from the page: every control it can use has a name, and so on.
// The names follow the accessible-name rules for the cases the pages use: aria-labelledby,
// aria-label, a <label for>, a wrapping <label>, the text inside.
constexpr const char* kUnnamedControls = R"JS(
  (() => {
    const name = e => {
      const by = e.getAttribute('aria-labelledby');
      if (by) return by.split(/\s+/).map(id => (document.getElementById(id) || {}).textContent || '').join(' ').trim();
      if (e.getAttribute('aria-label')) return e.getAttribute('aria-label').trim();
      if (e.id && document.querySelector('label[for="' + e.id + '"]')) return document.querySelector('label[for="' + e.id + '"]').textContent.trim();
      if (e.closest('label')) return e.closest('label').textContent.trim();
      return (e.textContent || '').trim();
    };
    const shown = e => !e.closest('.hidden') && e.getClientRects().length > 0;
    return [...document.querySelectorAll('button, input, textarea, select, a[href], [role=button], [role=option], [role=tab], [tabindex]')]
      .filter(shown).filter(e => !name(e)).map(e => e.outerHTML.slice(0, 80)).join('\n');
  })()
)JS";

TEST_F(WebAppPageTest, AScreenReaderHearsTheCasesTheirUnreadCountsAndEachNewArrival) {
    OpenWorkbench();
    // kUnnamedControls returns the first 80 characters of each visible unnamed control, one per
    // line, so "" means every such control has a name.
    EXPECT_EQ(Eval(kUnnamedControls), "") << "the empty workbench";
    // At least five elements with the listed landmark or widget roles.
    EXPECT_EQ(Eval("[...document.querySelectorAll('main, [role=listbox], [role=log], [role=status], [role=tablist]')].length >= 5"), "true");

    NewCase(5601, u"咨询发货", 70601, u"小明");
    Settle();
    // A new case is announced with its nickname and title.
    EXPECT_EQ(Eval("document.getElementById('announce').textContent"), "新会话 小明：咨询发货");
    EXPECT_EQ(Eval("document.getElementById('announce').getAttribute('aria-live')"), "polite");

    // Messages to a case the agent is not reading are counted in its row's name and said once
    // per repaint, however many arrive.
    NewCase(5602, u"退货", 70602, u"Kofi");
    Settle();
    // Three messages go to 5602, which is not open, then one goes to 5601, the open case.
    for (ULONG id = 1; id <= 3; ++id) Append(5602, u"在吗？", id);
    Append(5601, u"好的", 4);
    Settle();
    const std::string row = "document.querySelector('.case[data-id=\"5602\"]')";
    EXPECT_EQ(Eval(row + ".getAttribute('role')"), "option");
    // The row's name carries the unread count, the title and the latest text.
    EXPECT_EQ(Eval(row + ".getAttribute('aria-label')"), "Kofi，3 条未读，退货，最新：在吗？");
    // The open case's message is news too while the page lacks the focus, which a loaded test
    // machine may not give it: only Kofi's sentence is certain.
    const std::string said = Eval("document.getElementById('announce').textContent");
    // Kofi's sentence starts the announcement. The second check finds no later "Kofi", so three
    // messages made one sentence.
    EXPECT_EQ(said.find("Kofi 发来 3 条新消息"), 0u) << said;
    EXPECT_EQ(said.find("Kofi", 1), std::string::npos) << "three messages, one sentence: " << said;
    EXPECT_EQ(Eval("document.querySelector('.case[data-id=\"5601\"]').getAttribute('aria-selected')"), "true");
    EXPECT_EQ(Eval(kUnnamedControls), "") << "a workbench with cases";

    // The keyboard alone: the list is one tab stop (the open case, first: its message came
    // last), arrows move, Enter opens.
    EXPECT_EQ(Eval("[...document.querySelectorAll('#activeList .case')].filter(r => r.tabIndex === 0).length"), "1");
    // 5601 has the list's only tab stop; the other rows are reached with arrows.
    EXPECT_EQ(Eval("document.querySelector('.case[data-id=\"5601\"]').tabIndex"), "0");
    // Focuses 5601, moves down with ArrowDown and opens with Enter. The script returns the id
    // focused after the arrow, which must be 5602.
    ASSERT_EQ(Eval("const key = k => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: k, bubbles: true}));"
                   "document.querySelector('.case[data-id=\"5601\"]').focus(); key('ArrowDown');"
                   "const at = document.activeElement.getAttribute('data-id'); key('Enter'); at"),
              "5602");
    EXPECT_EQ(Eval("document.getElementById('chatNick').textContent"), "Kofi");
    Settle();
    // Opening the case clears its unread count.
    EXPECT_EQ(Eval(row + ".getAttribute('aria-label')"), "Kofi，无未读，退货，最新：在吗？") << "opening a case reads it";
    // After Enter, focus moves to the reply box.
    EXPECT_EQ(Eval("document.activeElement.id"), "reply") << "the reply box takes the keyboard";
}

// The first case to arrive opens by itself; it takes the keyboard only from an idle page, never
// from the agent typing elsewhere.
TEST_F(WebAppPageTest, ACaseOpeningByItselfLeavesTheKeyboardWhereTheAgentHasIt) {
    // Each run opens its own workbench. In the first, the filter has the focus and keeps it; in
    // the second, nothing has the focus and the reply box takes it.
    const struct {
        const char* focus;  // what the agent holds when the case comes
        const char* after;  // where the keyboard is then
    } cases[] = {{"document.getElementById('filter').focus()", "filter"},
                 {"document.activeElement.blur()", "reply"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        // Opens a new view and window on each run.
        OpenWorkbench();
        Eval(c.focus);
        NewCase(5701, u"发票", 70701, u"小红");
        Settle();
        EXPECT_EQ(Eval("document.getElementById('chatNick').textContent"), "小红");
        EXPECT_EQ(Eval("document.activeElement.id"), c.after);
    }
}

TEST_F(WebAppPageTest, EveryControlOfTheSignInAndReconnectPagesHasAName) {
    // The sign-in and reconnect pages, both with a version query.
    for (const char* page : {"/mcs_login.htm?v=1.0.5560", "/relogin_desk.htm?v=1.0.5560"}) {
        SCOPED_TRACE(page);
        Open(page, 252, 530);
        // Controls are checked only after the page has fully loaded.
        ASSERT_TRUE(EvalUntil("document.readyState", "complete"));
        EXPECT_EQ(Eval(kUnnamedControls), "");
        EXPECT_EQ(Eval("document.querySelectorAll('main').length"), "1");
        // The message element has the alert role, so errors are read out.
        EXPECT_EQ(Eval("document.getElementById('message').getAttribute('role')"), "alert");
    }
}

TEST_F(WebAppPageTest, SignInPassesThroughTheMemberCenterAndHandsTheSessionToTheClient) {
    // login_desk.htm must lead on to mcs_login.htm.
    Open("/login_desk.htm?v=1.0.5560", 252, 530);
    ASSERT_TRUE(MainLoop::RunUntil([&] {
        return !host.completed.empty() && host.completed.back().find("/mcs_login.htm") != std::string::npos;
    }, 10s));
    // The client's sizing rule: a plain navigation to the cgi host followed by "/mcs_login".
    const std::string rule = "127.0.0.1:" + std::to_string(s_market->httpPort) + "/mcs_login";
    bool sized = false;
    // Looks for a navigation with flags 0 whose URL contains host:port/mcs_login.
    for (const auto& n : host.navigations)
        sized |= n.flags == 0 && TextConv::ToUtf8(n.url).find(rule) != std::string::npos;
    EXPECT_TRUE(sized);
    CVariant size = Call(u"es_getDefaultSize", {});
    ASSERT_EQ(size.vt, VT_BSTR);
    // 248,526 answered for the 252 by 530 window.
    EXPECT_EQ(TextConv::ToUtf8(size.Text()), "248,526");
    EXPECT_EQ(Eval("document.getElementById('boss').value + '/' + document.getElementById('worker').value"), "12345/3")
        << "the stored identity fills the form";
    // The server text shows 2, the id the client gives.
    EXPECT_TRUE(EvalUntil("document.getElementById('server').textContent", "服务器 #2 已就绪"));
    Snapshot("login");

    // A wrong account is refused and nothing reaches the client.
    ASSERT_EQ(Eval("document.getElementById('worker').value = '9'; document.getElementById('password').value = 'x';"
                   "document.getElementById('submit').click(); 'ok'"),
              "ok");
    // Worker 9 is refused with the wrong-account message.
    EXPECT_TRUE(EvalUntil("document.getElementById('message').textContent", "账号或密码错误，请重新输入。"));
    // The refused attempt reached no ef_OnWebLoginDone.
    EXPECT_EQ(client->IndexOf("ef_OnWebLoginDone"), -1);

    ASSERT_EQ(Eval("document.getElementById('worker').value = '3'; document.getElementById('password').value = '任意密码';"
                   "document.getElementById('submit').click(); 'ok'"),
              "ok");
    // Any password text is accepted for the demo agent, here 任意密码.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return client->IndexOf("ef_OnWebLoginDone") >= 0; }, 10s));
    auto done = client->Calls("ef_OnWebLoginDone")[0];
    ASSERT_EQ(done.args.size(), 5u);
    EXPECT_EQ(done.args[0], "1");   // group of the demo agent
    EXPECT_EQ(done.args[1], "2");   // the best server the client named
    // A 16-character session key.
    EXPECT_EQ(done.args[2].size(), 16u);
    EXPECT_EQ(done.args[3], "0");
    EXPECT_EQ(done.args[4], "127.0.0.1:" + std::to_string(s_market->httpPort));
    auto saved = client->Calls("ef_SetAutoLoginInfo");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].args, (std::vector<std::string>{"12345", "3", ""})) << "no password kept unless asked";
    // The identity is saved before the login is reported.
    EXPECT_LT(client->IndexOf("ef_SetAutoLoginInfo"), client->IndexOf("ef_OnWebLoginDone"));
    // The page asked the client for login info.
    EXPECT_GE(client->IndexOf("ef_GetLoginInfo"), 0);

    // The client shows the next step in the login window.
    Call(u"es_showLoginStep", {CVariant(u"2.2")});
    // The step passed in is marked as the current one.
    EXPECT_EQ(Eval("document.querySelector('#steps li.now').getAttribute('data-step')"), "2.2");

    // The marketplace knows the session the key belongs to.
    auto sessions = s_market->Get("/control/websessions");
    // The marketplace lists the new session as active.
    EXPECT_NE(sessions.body.find("\"state\" : \"active\""), std::string::npos) << sessions.body;
}

TEST_F(WebAppPageTest, ReloginAsksForTheMissingPasswordAndReportsTheNewSession) {
    Open("/relogin_desk.htm", 252, 530);
    // Loading the page asks the client to start the relogin.
    EXPECT_GE(client->IndexOf("ef_StartRelogin"), 0);
    const ULONG now = ULONG(std::time(nullptr));
    // No server answered the new probes: the agent may try again.
    Call(u"es_doRelogin", {CVariant(ULONG{12345}), CVariant(ULONG{3}), CVariant(ULONG{0xFFFFFFFF}), CVariant(now)});
    // The retry control shows after the failed probe.
    EXPECT_EQ(Eval("document.getElementById('retry').classList.contains('hidden')"), "false");
    EXPECT_EQ(client->IndexOf("ef_OnReloginSuccess"), -1);

    // Server 2 answered, so the page moves to the sign-in form in relogin mode.
    Call(u"es_doRelogin", {CVariant(ULONG{12345}), CVariant(ULONG{3}), CVariant(ULONG{2}), CVariant(now)});
    ASSERT_TRUE(MainLoop::RunUntil([&] {
        return !host.completed.empty() && host.completed.back().find("/mcs_login.htm?mode=relogin") != std::string::npos;
    }, 10s));
    // Bare names such as boss resolve to elements by id; the identity is filled in and read-only.
    EXPECT_EQ(Eval("[boss.value, worker.value, boss.readOnly, worker.readOnly].join()"), "12345,3,true,true");
    ASSERT_EQ(Eval("password.value = 'secret'; submit.click(); 'ok'"), "ok");
    ASSERT_TRUE(MainLoop::RunUntil([&] { return client->IndexOf("ef_OnReloginSuccess") >= 0; }, 10s));
    auto done = client->Calls("ef_OnReloginSuccess")[0];
    ASSERT_EQ(done.args.size(), 7u);
    EXPECT_EQ(done.args[0], "12345");
    EXPECT_EQ(done.args[1], "3");
    // Group 1, then server 2.
    EXPECT_EQ(done.args[2], "1");
    EXPECT_EQ(done.args[3], "2");
    EXPECT_EQ(done.args[4].size(), 16u);
    EXPECT_EQ(done.args[6], "127.0.0.1:" + std::to_string(s_market->httpPort));
    // Relogin reports through ef_OnReloginSuccess only, not ef_OnWebLoginDone.
    EXPECT_EQ(client->IndexOf("ef_OnWebLoginDone"), -1);
}

TEST_F(WebAppPageTest, ReloginWithARememberedPasswordSignsInAtOnce) {
    // Given out by ef_GetPassword, so no form is needed.
    client->password = u"secret";
    Open("/relogin_desk.htm", 252, 530);
    Call(u"es_doRelogin", {CVariant(ULONG{12345}), CVariant(ULONG{3}), CVariant(ULONG{2}), CVariant(ULONG(std::time(nullptr)))});
    ASSERT_TRUE(MainLoop::RunUntil([&] { return client->IndexOf("ef_OnReloginSuccess") >= 0; }, 10s));
    EXPECT_EQ(client->Calls("ef_OnReloginSuccess")[0].args[3], "2") << "the server the client chose";
    auto saved = client->Calls("ef_SetAutoLoginInfo");
    ASSERT_EQ(saved.size(), 1u);
    // The remembered password is saved again with the identity.
    EXPECT_EQ(saved[0].args, (std::vector<std::string>{"12345", "3", "secret"})) << "the password stays remembered";
    Snapshot("relogin");
}

TEST_F(WebAppPageTest, TheShopHandsTalkRequestsToTheImPlatformsHook) {
    Open("/shop.htm", 1200, 800);
    // By default the visit goes to the IM platform as a corvane: link, and the shop stays put.
    ASSERT_EQ(Eval("document.getElementById('talk').click(); 'ok'"), "ok");
    // The iframe's src must start with corvane:visit?uin=.
    EXPECT_EQ(Eval("(document.querySelector('iframe') || {}).src || ''").rfind("corvane:visit?uin=", 0), 0u);
    EXPECT_NE(Eval("document.getElementById('notice').textContent").find("Yomi"), std::string::npos);
    // Replaces the hook with a recorder that succeeds, then clicks the second item's button.
    ASSERT_EQ(Eval("window.asked = []; LanyxShop.talkToSeller = r => { asked.push(r); return Promise.resolve({ ok: true }); };"
                   "document.querySelectorAll('.item button')[1].click(); 'ok'"),
              "ok");
    EXPECT_TRUE(EvalUntil("document.getElementById('notice').className", "notice ok"));
    // One request, with boss 12345 and item 8102.
    EXPECT_EQ(Eval("[asked.length, asked[0].bossId, asked[0].itemId].join()"), "1,12345,8102");
    Snapshot("shop");
}

TEST_F(WebAppPageTest, WorkbenchPicture) {
    OpenWorkbench();
    NewCase(7001, u"咨询 #7001", 70001, u"小明");
    NewCase(7002, u"咨询 #7002", 70002, u"Ana");
    NewCase(7003, u"咨询 #7003", 70003, u"王芳");
    Append(7002, u"Can you ship to Lisbon?", 1);
    Append(7003, u"我想换一个颜色，可以吗？", 2);
    Append(7001, u"你好，请问这件商品还有货吗？", 3);
    Append(7001, u"订单号 20261212-0042，什么时候可以发货？ http://127.0.0.1/order/7001", 4);
    // Status 2 on case 7003; the count of 3 below shows the case stays active.
    Call(u"es_onCaseStatusChanged", {CVariant(ULONG{7003}), CVariant(ULONG{0}), CVariant(ULONG{70003}), CVariant(ULONG{1}),
                                     CVariant(ULONG{2}), CVariant(ULONG{3}), CVariant(ULONG{3}), CVariant(ULONG{1})});
    // An input event makes the page react as it would to typing.
    ASSERT_EQ(Eval("document.getElementById('reply').value = '您好，有货的，今天下单明天发出。';"
                   "document.getElementById('reply').dispatchEvent(new Event('input')); 'ok'"),
              "ok");
    // Hotkey 1 sends the typed reply.
    Call(u"es_OnClientHotkeyEvt", {CVariant(ULONG{1})});
    Append(7001, u"好的，谢谢！", 5);
    Settle();
    Snapshot("workbench");
    // All three cases remain in the active list.
    EXPECT_EQ(Eval("document.querySelectorAll('#activeList .case').length"), "3");
}

}  // namespace
