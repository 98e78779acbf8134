// CLanyxView on a real WebKit page in a GTK window: a page drives window.external, reports
// reach a loopback server, and a page that cannot load gives way to the built-in error page
// sized by its own es_getDefaultSize.
#include "tests/support/ViewTestRig.h"
#include "tests/support/WebGuiSupport.h"

#include "client/web/BuiltInPages.h"
#include "client/web/ExternalAccess.h"

#include "common/MainLoop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>


using namespace ViewTest;
using namespace std::chrono_literals;

namespace {

/// A main frame that is a plain GTK window around the view's widget.
class GtkFrame final : public ILanyxViewContainer, public IFlashingFrame, public INoticeFrame {
public:
    // The window opens at 400x300; only SetWindowSize, called by the view, changes that size.
    GtkFrame() {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    }
    // Destroying the toplevel also destroys the view's widget that Attach added to it.
    ~GtkFrame() override { gtk_widget_destroy(window); }
    // Must run before PageSize or ViewClientRect, because both read child's allocation and child
    // stays null until here.
    void Attach(GtkWidget* view) {
        child = view;
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
    }
    // Measures the view widget, not the window, so tests see the page area. A page asking for
    // 500x400 shows up here as 504x404 once the browser's margin is added.
    std::pair<int, int> PageSize() const {
        GtkAllocation a;
        gtk_widget_get_allocation(child, &a);
        return {a.width, a.height};
    }

    // SetUp fills kind from the fixture's Kind() before OnCreate, so the view sees Main or Popup
    // from the start.
    FrameKind Kind() const override { return kind; }
    std::u16string WindowText() const override {
        const char* t = gtk_window_get_title(GTK_WINDOW(window));
        return TextConv::FromUtf8(t ? t : "");
    }
    void SetWindowText(const std::u16string& text) override {
        gtk_window_set_title(GTK_WINDOW(window), TextConv::ToUtf8(text).c_str());
    }
    void InvalidateRect(const FrameRect& r) override {
        gtk_widget_queue_draw_area(window, r.left, r.top, r.Width(), r.Height());
    }
    void UpdateWindow() override {}
    // The origin is always 0,0, so right and bottom equal the window's width and height.
    // WindowRect relies on that.
    FrameRect ClientRect() const override {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window), &w, &h);
        return {0, 0, w, h};
    }
    // A window at (10,20) with a 400x300 client area gives {10,20,410,320}.
    FrameRect WindowRect() const override {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        const FrameRect c = ClientRect();
        return {x, y, x + c.right, y + c.bottom};
    }
    FrameRect ViewClientRect() const override {
        const auto [w, h] = PageSize();
        return {0, 0, w, h};
    }
    // Counted so a test can prove the view never asked for a size; the notice test expects 0.
    void SetWindowSize(int w, int h) override {
        ++resizes;
        gtk_window_resize(GTK_WINDOW(window), w, h);
    }
    // Only counted, never moved; the error-page test expects at least one call.
    void CenterWindow() override { ++centred; }
    bool IsForeground() const override { return gtk_window_is_active(GTK_WINDOW(window)); }
    bool IsIconic() const override { return false; }
    bool IsMaximized() const override { return gtk_window_is_maximized(GTK_WINDOW(window)); }
    bool IsVisible() const override { return gtk_widget_get_visible(window); }
    // Keeps only the message id; both parameters are dropped.
    void PostMessage(UINT message, std::uintptr_t, std::intptr_t) override { posted.push_back(message); }
    // The frame serves as its own flashing frame and notice frame.
    IFlashingFrame* FlashingFrame() override { return this; }
    INoticeFrame* NoticeFrame() override { return this; }
    bool Flashing() const override { return flashing; }
    void SetFlashing(bool on) override { flashing = on; }
    void FlashCaption() override { ++captionFlashes; }
    // Taskbar flashing maps to GTK's urgency hint, and StopFlash clears the same hint.
    void FlashTaskbar() override { gtk_window_set_urgency_hint(GTK_WINDOW(window), TRUE); }
    void StopFlash() override { gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE); }
    // The notice test fills this field before it loads the notice page.
    std::u16string NoticeText() const override { return notice; }
    void ShowNoticeDetail() override { ++detailShown; }

    // Public so tests can set the frame's inputs and read its counters directly.
    FrameKind kind = FrameKind::Main;
    std::u16string notice;
    int resizes = 0;
    GtkWidget* window = nullptr;
    GtkWidget* child = nullptr;
    std::vector<UINT> posted;
    bool flashing = false;
    int captionFlashes = 0;
    int detailShown = 0;
    int centred = 0;
};

// drive() calls each window.external method through t(), which records "name=result", or "name!"
// when the call throws. The joined string is exactly what PageDrivesTheMethodTable compares, so
// changing a call here changes that expectation. The loop sends ten CGI reports. The title must
// match the text the test waits for.
const char kHomePage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Lanyx 工作台</title>
<script>
function drive() {
  var out = [];
  function t(name, f) {
    try { out.push(name + "=" + f()); } catch (e) { out.push(name + "!"); }
  }
  var x = window.external;
  t("svr", function () { return x.ef_getlogininfo("SvrId"); });
  t("port", function () { return typeof x.EF_GETLOGININFO("netport"); });
  t("auto", function () { return x.ef_SetAutoLoginInfo(12345, 3, "密码"); });
  t("boss", function () { return x.ef_GetBossId(); });
  t("hidden", function () { return x.ef_GetShowStyle("isHidden"); });
  t("done", function () { return x.ef_OnWebLoginDone(9, 4, "KEY", 32, "h.test"); });
  t("bad", function () { return x.ef_SetWebSize("wide", 1); });
  t("few", function () { return x.ef_SetWebSize(1); });
  t("size", function () { return x.ef_SetWebSize(500, 400); });
  for (var i = 1; i <= 10; i++) x.ef_OnCGIReturnFormServer(i, 0, "n", "m" + i);
  return out.join(";");
}
</script></head><body>home</body></html>)";

// One page server and one web environment are shared by the whole suite. Each test gets a fresh
// FakeApp, frame and view.
class LanyxViewGuiTest : public ::testing::Test {
protected:
    // Both hosts point at the loopback server before any view exists.
    static void SetUpTestSuite() {
        server = new WebTest::PageServer();
        const std::string host = "127.0.0.1:" + std::to_string(server->Port());
        setenv("LANYX_WEB_HOST", host.c_str(), 1);
        setenv("LANYX_CGI_HOST", host.c_str(), 1);
        // Retries GTK init up to 100 times, 50 ms apart, about five seconds, for a display that is
        // still starting. If init never succeeds, SetUp's null check on env stops each test.
        for (int attempt = 0; !gtk_init_check(nullptr, nullptr) && attempt < 100; ++attempt) g_usleep(50000);
        WebEnvironmentConfig cfg;
        cfg.external = LanyxExternalPolicy({});
        cfg.resourcePrefix = BuiltInPages::kPrefix;
        cfg.ephemeral = true;
        env = WebEnvironment::Create(cfg).release();
    }

    // Stops here if the environment could not be created in SetUpTestSuite.
    void SetUp() override {
        ASSERT_NE(env, nullptr);
        setenv("LANYX_TEMP_DIR", (app.dir.Path() + "/").c_str(), 1);
        server->Route("/home_desk.htm", {200, "text/html; charset=utf-8", kHomePage});
        // This 6 is the value the home page's "svr" check expects to read back.
        app.session.best[u""] = 6;
        // Order matters. Kind is set before OnCreate; OnCreate must succeed before WebView() has a
        // widget to attach; OnInitialUpdate runs only once the widget sits in the shown window.
        frame.kind = Kind();
        view = CLanyxView::Create(app, [](IWebViewHost& host) { return env->CreateView(host); });
        // Popup frames, as in NoticePageGuiTest, get no host setup.
        view->SetHostSetup(frame.kind != FrameKind::Popup);
        ASSERT_TRUE(view->OnCreate(frame));
        frame.Attach(GTK_WIDGET(view->WebView()->NativeWidget()));
        view->OnInitialUpdate();
    }
    // OnDestroy first, then the main loop is pumped until idle, up to 2 s, so pending callbacks
    // run while the view is still held. Only then is the view released and app.target cleared.
    void TearDown() override {
        view->OnDestroy();
        WebTest::WaitFor([] { return !MainLoop::Iterate(false); }, 2s);
        view = nullptr;
        app.target = nullptr;
    }

    virtual FrameKind Kind() const { return FrameKind::Main; }
    // Allows 20 s for page loads and script binding on a real browser.
    bool WaitFor(const std::function<bool()>& pred) { return WebTest::WaitFor(pred, 20s); }

    /// With LANYX_SNAPSHOT_DIR set, saves what the page shows as <name>.png there, for a person to look at.
    void Snapshot(const char* name) {
        // Without LANYX_SNAPSHOT_DIR, nothing is captured.
        const char* dir = std::getenv("LANYX_SNAPSHOT_DIR");
        if (!dir) return;
        auto* web = WEBKIT_WEB_VIEW(view->WebView()->NativeWidget());
        cairo_surface_t* shot = nullptr;
        bool done = false;
        // The async callback writes through these pointers into this stack frame, and the wait
        // below keeps the frame alive until it does.
        struct Ctx {
            cairo_surface_t** shot;
            bool* done;
        } ctx{&shot, &done};
        webkit_web_view_get_snapshot(
            web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer p) {
                auto* c = static_cast<Ctx*>(p);
                *c->shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
                *c->done = true;
            },
            &ctx);
        WaitFor([&] { return done; });
        // shot is null when the capture failed, and then no file is written.
        if (shot) {
            cairo_surface_write_to_png(shot, (std::string(dir) + "/" + name + ".png").c_str());
            cairo_surface_destroy(shot);
        }
    }

    static WebTest::PageServer* server;
    static WebEnvironment* env;
    FakeApp app;
    GtkFrame frame;
    ComPtr<CLanyxView> view;
};

WebTest::PageServer* LanyxViewGuiTest::server = nullptr;
WebEnvironment* LanyxViewGuiTest::env = nullptr;

TEST_F(LanyxViewGuiTest, PageDrivesTheMethodTable) {
    view->WebView()->Navigate(TextConv::FromUtf8(server->Url("/home_desk.htm")));
    ASSERT_TRUE(WaitFor([&] { return frame.WindowText() == u"Lanyx 工作台"; }));
    CVariant out;
    // The title can come before the page's script is bound.
    int code = 0;
    std::string pageError;
    // Keeps calling drive until the call returns code 1, holding the last error for the failure
    // message.
    ASSERT_TRUE(WaitFor([&] {
        if (code != 1) {
            const PageCallResult r = view->WebView()->CallFunction(u"drive", {}, &out);
            code = r.code;
            pageError = U8(r.error);
        }
        return code == 1;
    })) << "drive: " << pageError;
    // "bad!" and "few!" are throws from ef_SetWebSize given a non-number and too few arguments.
    // Only the 500x400 call goes through, and it returns undefined.
    EXPECT_EQ(U8(out.Text()), "svr=6;port=number;auto=0;boss=0;hidden=0;done=0;bad!;few!;size=undefined");

    // These come from the page's ef_SetAutoLoginInfo(12345, 3, "密码") and ef_OnWebLoginDone(...,
    // "KEY", 32, ...) calls.
    EXPECT_EQ(app.web.autoLogin.dwBossId, 12345u);
    EXPECT_EQ(app.web.autoLogin.szPassword, u"密码");
    EXPECT_EQ(app.web.strKey, u"KEY");
    ASSERT_EQ(app.homePages.size(), 1u);
    EXPECT_EQ(app.homePages[0].first, 32u);

    // The page area becomes what the page asked for, with the browser's margin.
    EXPECT_TRUE(WaitFor([&] { return frame.PageSize() == std::make_pair(504, 404); }))
        << frame.PageSize().first << "x" << frame.PageSize().second;

    // The tenth report went out at once.
    ASSERT_TRUE(WaitFor([&] {
        // Polls what the server received until a POST to the report path appears.
        for (const auto& s : server->seen)
            if (s.method == "POST" && s.path == "/cgi-bin/member/badjs") return true;
        return false;
    }));
    // Every request on that path must carry only the first report, e=1 and m=m1, while the test
    // expects the app to keep the other nine.
    for (const auto& s : server->seen) {
        if (s.path == "/cgi-bin/member/badjs") {
            EXPECT_EQ(s.body, "e=1&m=m1\n");
        }
    }
    EXPECT_EQ(app.reports.size(), 9u);
}

TEST_F(LanyxViewGuiTest, UnreachablePageGivesWayToTheBuiltInErrorPage) {
    // The host comes from ClosedLoopbackHost(), so the load fails and the view switches to its
    // built-in page.
    view->WebView()->Navigate(TextConv::FromUtf8("http://" + ClosedLoopbackHost() + "/home"));
    // Waits for the built-in page's title; on timeout, the title actually shown is printed.
    ASSERT_TRUE(WaitFor([&] { return frame.WindowText() == u"Lanyx2.4"; })) << U8(frame.WindowText());
    EXPECT_TRUE(view->WebView()->Url().starts_with(u"res://"));
    // Its own es_getDefaultSize sizes the frame: 248 x 526 plus the margin.
    EXPECT_TRUE(WaitFor([&] { return frame.PageSize() == std::make_pair(252, 530); }))
        << frame.PageSize().first << "x" << frame.PageSize().second;
    EXPECT_GE(frame.centred, 1);
    Snapshot("error_desk");
    // The error page gets window.external too.
    CVariant size;
    // Code 1 is success, as with CallFunction above. The call works only if the error page's
    // script is reachable.
    ASSERT_EQ(view->CallJavaScript(std::u16string(u"es_getDefaultSize"), {}, &size), 1);
    EXPECT_EQ(size.Text(), u"248,526");
}

// Runs the same setup with a Popup frame.
class NoticePageGuiTest : public LanyxViewGuiTest {
protected:
    FrameKind Kind() const override { return FrameKind::Popup; }

    // Read through the browser's own API: the page's policy forbids eval.
    std::string Markup() {
        // text is filled only when evaluation returns a value. On failure it stays empty, which
        // the caller's search treats as "not shown yet".
        struct Out {
            bool done = false;
            std::string text;
        } out;
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(view->WebView()->NativeWidget()), "document.getElementById('errinfo').innerHTML", -1,
            nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* result, gpointer data) {
                auto* o = static_cast<Out*>(data);
                if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr)) {
                    char* text = jsc_value_to_string(value);
                    o->text = text;
                    g_free(text);
                    g_object_unref(value);
                }
                o->done = true;
            },
            &out);
        WaitFor([&] { return out.done; });
        return out.text;
    }
};

// Each of the four active parts calls ef_SetWebSize with its own size (10 through 13), so any
// handler that ran would show up as a resize.
TEST_F(NoticePageGuiTest, NoticeMarkupShowsWithoutItsScript) {
    frame.notice =
        u"<b>新</b>订单 <img src=\"x\" onerror=\"window.external.ef_SetWebSize(10,10)\">"
        u"<a href=\"javascript:window.external.ef_SetWebSize(11,11)\">go</a>"
        u"<script>window.external.ef_SetWebSize(12,12)</script><svg onload=\"window.external.ef_SetWebSize(13,13)\"></svg>";
    view->LoadBuiltInPage("notifymsg.htm");
    // Polls until the bold text appears, since the notice page fills errinfo after it loads.
    ASSERT_TRUE(WaitFor([&] { return Markup().find("<b>新</b>订单") != std::string::npos; })) << Markup();
    const std::string shown = Markup();
    // No handler attribute, javascript: link or script tag may survive into the shown markup.
    for (const char* banned : {"onerror", "onload", "javascript:", "<script"}) {
        SCOPED_TRACE(banned);
        EXPECT_EQ(shown.find(banned), std::string::npos) << shown;
    }
    // Give a broken image's handler every chance to have run.
    CVariant again;
    ASSERT_EQ(view->CallJavaScript(std::u16string(u"win_onload"), {}, &again), 1);
    // Zero resizes means none of the four embedded calls reached window.external.
    EXPECT_EQ(frame.resizes, 0);
    EXPECT_FALSE(view->Registered());
}

}  // namespace
