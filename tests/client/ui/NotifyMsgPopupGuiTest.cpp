// The notification popup on real windows with its real page: the queue as the agent sees and
// drives it, what "查 看" opens, markup in a notice, and that the popup never takes the focus.
#include "tests/support/FakeDesktop.h"
#include "tests/support/ViewTestRig.h"
#include "tests/support/WebGuiSupport.h"

#include "client/ui/NotifyMsgPopup.h"

#include "client/web/BuiltInPages.h"
#include "client/web/ExternalAccess.h"

#include "platform/web/WebViewGtk.h"
#include "platform/window/WindowGtk.h"

#include <webkit2/webkit2.h>

// Last: the X headers it brings define names (Status, None) that clash with ours, and their
// Window is the window layer's class here.
#define Window XWindow
#include "DialogGuiSupport.h"
#undef Window

#include <filesystem>
#include <map>
#include <memory>
#include <string>

using namespace DialogGui;
using ViewTest::FakeApp;
using ViewTest::LogCapture;

namespace {

// Created once per suite in `SetUpTestSuite` and shared by every test's popup through the view
// factory in `SetUp`.
WebEnvironment* env = nullptr;

// Turns the UTF-8 literals used in these tests into the UTF-16 strings the popup takes.
std::u16string Text(const std::string& s) { return TextConv::FromUtf8(s); }

class NotifyMsgPopupGui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Before GIO first looks for the browser. The desktop keeps the system's MIME types,
        // which the built-in pages are served with.
        const std::string mime = FakeDesktop::Get().Root() + "/sysdata/mime";
        // The link is made only when it is missing, so a second run on the same desktop root does
        // not fail on an existing entry.
        if (!std::filesystem::exists(mime))
            std::filesystem::create_directory_symlink("/usr/share/mime", mime);
        // Set before GTK and the web environment start, so it is already in place when the first
        // view is made.
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
        // A display of its own: other tests' windows would take the popup's clicks and keys.
        static WebTest::PrivateDisplay display;
        // A failed assert returns only from this setup; `env` then stays null and each test stops
        // at the check in `SetUp`.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        WebEnvironmentConfig cfg;
        // The environment's external-object policy is built here from an empty list, and every
        // popup view made through `env` uses it.
        cfg.external = LanyxExternalPolicy({});
        cfg.resourcePrefix = BuiltInPages::kPrefix;
        // Together with the private display, this keeps each run from reusing browser data left by
        // an earlier one.
        cfg.ephemeral = true;
        env = WebEnvironment::Create(cfg).release();
    }

    void SetUp() override
    {
        ASSERT_NE(env, nullptr);
        FakeDesktop::Get().ClearLogs();
        windows = CreateGtkWindowSystem();
        ASSERT_NE(windows, nullptr);
        // The popup asks this factory for a web view whenever it needs one, passing the host that
        // will receive that view's events.
        popups = std::make_unique<CNotifyMsgPopup>(app, *windows, [](IWebViewHost& host) { return env->CreateView(host); });
    }

    void TearDown() override
    {
        // The popup goes first, before the extra window is destroyed; the loop is then drained
        // until an iteration dispatches nothing, so no callbacks are left over for the next test.
        popups.reset();
        if (other)
            gtk_widget_destroy(other);
        WaitFor([] { return !g_main_context_iteration(nullptr, FALSE); }, 2);
    }

    // Notice `n` has the title `通知 n`, by default the bold body `公告正文 n`, and an address ending in
    // `/n`; the tests look for these to tell which notice is on screen.
    CBazaroNotifyMsgDlg* Show(int n, const std::string& content = {})
    {
        const std::string s = std::to_string(n);
        return popups->ShowNotifyMsg(Text("通知 " + s), Text(content.empty() ? "<b>公告正文 " + s + "</b>" : content),
                                     Text("http://app.test/notice/" + s));
    }

    CBazaroNotifyMsgDlg& Popup()
    {
        // Throwing rather than returning null lets the helpers below dereference the popup
        // directly; gtest reports the exception as a failure of the test.
        CBazaroNotifyMsgDlg* p = popups->Popup();
        if (!p)
            throw std::runtime_error("no popup");
        return *p;
    }

    // Runs `script` in the popup's page and gives its text result ("!" on failure).
    std::string Evaluate(const std::string& script)
    {
        auto* web = WEBKIT_WEB_VIEW(Popup().View()->WebView()->NativeWidget());
        struct Out {
            bool done = false;
            std::string text = "!";
        } out;
        // The evaluation completes asynchronously: the callback fills `out`, and the wait below
        // spins the main loop until `done` is set.
        webkit_web_view_evaluate_javascript(
            web, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* object, GAsyncResult* result, gpointer data) {
                auto* o = static_cast<Out*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
                if (value) {
                    // The string returned here is newly allocated and is freed right after being
                    // copied into `text`.
                    char* s = jsc_value_to_string(value);
                    o->text = s;
                    g_free(s);
                    g_object_unref(value);
                } else {
                    // On failure only the error is freed; `text` keeps its initial `!`.
                    g_error_free(error);
                }
                o->done = true;
            },
            &out);
        EXPECT_TRUE(WaitFor([&] { return out.done; }));
        return out.text;
    }

    // The page places the notice's markup inside the first link of the `errinfo` element, so this
    // reads the notice as the page currently shows it.
    std::string NoticeHtml() { return Evaluate("document.getElementById('errinfo').getElementsByTagName('a')[0].innerHTML"); }

    // Waits until the page shows a notice containing `part`.
    bool PageShows(const std::string& part)
    {
        // The page updates some turns of the loop after a notice is shown, so this polls instead
        // of reading once.
        return WaitFor([&] { return NoticeHtml().find(part) != std::string::npos; });
    }

    // The popup's GTK window: the one its page sits in.
    GtkWindow* Gtk() { return GTK_WINDOW(gtk_widget_get_toplevel(Page())); }
    GtkWidget* Page() { return GTK_WIDGET(Popup().View()->WebView()->NativeWidget()); }

    // The popup's own visible flag and GTK's mapped state must both be true, since either can
    // change before the other.
    bool Shown() { return WaitFor([&] { return Popup().IsVisible() && gtk_widget_get_mapped(GTK_WIDGET(Gtk())); }); }

    bool Enabled(UINT id) { return Popup().Wnd().ControlStateOf(id).enabled; }
    // A real click in the middle of control `id`.
    void ClickControl(UINT id)
    {
        // The centre of the control's rectangle: a rect with left 8 and width 64 gives x = 8 + 32
        // = 40.
        const WindowRect r = Popup().Wnd().ControlOptionsOf(id).rect;
        Click(GTK_WIDGET(Gtk()), r.left + r.Width() / 2, r.top + r.Height() / 2);
    }

    std::string Counter() { return TextConv::ToUtf8(Popup().CounterText()); }
    // A click is handled a few turns of the loop after the pointer's events were sent.
    bool CounterIs(const std::string& text) { return WaitFor([&] { return Counter() == text; }, 5); }

    FakeApp app;
    std::unique_ptr<WindowSystem> windows;
    std::unique_ptr<CNotifyMsgPopup> popups;
    // Only the focus test creates this; `TearDown` destroys it when it is set.
    GtkWidget* other = nullptr;
};

}  // namespace

TEST_F(NotifyMsgPopupGui, FirstNoticeOpensInTheCornerWithOneOfOneAndNoArrows)
{
    ASSERT_NE(Show(1), nullptr);
    ASSERT_TRUE(Shown());
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    GdkRectangle area;
    // When GDK reports no primary monitor, the first monitor stands in for it.
    gdk_monitor_get_workarea(monitor ? monitor : gdk_display_get_monitor(display, 0), &area);
    // Only the work area's width and height go into the placement, so the expected origin follows
    // from the work area's size alone.
    const CBazaroNotifyMsgDlg::tagRect expected = CBazaroNotifyMsgDlg::PlaceOnWorkArea(area.width, area.height);
    GtkWindow* window = Gtk();
    ASSERT_TRUE(WaitFor([&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
        // Besides the corner position, the window must be exactly 260 by 160 pixels.
        return x == expected.x && y == expected.y && gtk_widget_get_allocated_width(GTK_WIDGET(window)) == 260 &&
               gtk_widget_get_allocated_height(GTK_WIDGET(window)) == 160;
    }));
    EXPECT_TRUE(CounterIs("1/1")) << Counter();
    EXPECT_FALSE(Enabled(CBazaroNotifyMsgDlg::kIdPrevious));
    EXPECT_FALSE(Enabled(CBazaroNotifyMsgDlg::kIdNext));
    EXPECT_EQ(TextConv::ToUtf8(Popup().WindowText()), "通知 1");
    EXPECT_TRUE(PageShows("公告正文 1"));
    // A notification popup: kept off the taskbar and typed as a notification for the window
    // manager.
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
    EXPECT_EQ(gtk_window_get_type_hint(window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    EXPECT_TRUE(Popup().IsVisible());
}

// A desktop whose panel takes the bottom 40 pixels, as a window manager announces it on the
// root window. Each test case runs in a process of its own, so GDK reads it fresh.
class FakePanel {
public:
    // Sets the root-window properties a compliant window manager would set: a 1x1 off-screen check
    // window named both on the root and on itself, the list of supported hints, desktop 0, and the
    // work area.
    explicit FakePanel(const GdkRectangle& area)
    {
        Display* d = XDisplay();
        const XWindow root = DefaultRootWindow(d);
        m_check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        XChangeProperty(d, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&m_check), 1);
        XChangeProperty(d, m_check, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&m_check), 1);
        Atom supported[] = {XInternAtom(d, "_NET_WORKAREA", False), XInternAtom(d, "_NET_CURRENT_DESKTOP", False)};
        XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(supported), 2);
        long desktop = 0;
        // Format-32 property data is passed to Xlib as C `long` values, which is why `desktop` and
        // `workarea` are longs.
        XChangeProperty(d, root, supported[1], XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desktop), 1);
        long workarea[] = {area.x, area.y, area.width, area.height};
        XChangeProperty(d, root, supported[0], XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(workarea), 4);
        // Flushes the properties to the server before GDK is asked about the work area.
        XSync(d, False);
    }
    ~FakePanel()
    {
        // Removes every property the constructor set and the check window, so later cases do not
        // see a panel.
        Display* d = XDisplay();
        const XWindow root = DefaultRootWindow(d);
        for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_CURRENT_DESKTOP", "_NET_WORKAREA"})
            XDeleteProperty(d, root, XInternAtom(d, name, False));
        XDestroyWindow(d, m_check);
        XSync(d, False);
    }

private:
    XWindow m_check = 0;
};

TEST_F(NotifyMsgPopupGui, OnAWorkAreaAboveABottomPanelItSitsByTheWorkAreasSize)
{
    GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    GdkRectangle screen;
    gdk_monitor_get_geometry(monitor, &screen);
    const GdkRectangle area{0, 0, screen.width, screen.height - 40};
    FakePanel panel(area);
    GdkRectangle seen;
    gdk_monitor_get_workarea(monitor, &seen);
    // Some GDK builds ignore the root-window work area; in that case there is nothing meaningful
    // to test, so the case is skipped.
    if (seen.height != area.height)
        GTEST_SKIP() << "this GDK does not take the work area from the root window";
    ASSERT_NE(Show(1), nullptr);
    ASSERT_TRUE(Shown());
    const CBazaroNotifyMsgDlg::tagRect expected = CBazaroNotifyMsgDlg::PlaceOnWorkArea(area.width, area.height);
    // The popup's bottom edge lands one pixel above the work area's end: on a 768-pixel screen the
    // work area is 728 high and `y + h` must be 727.
    EXPECT_EQ(expected.y + expected.h, screen.height - 41) << "the popup ends just above the panel";
    EXPECT_TRUE(WaitFor([&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(Gtk())), &x, &y);
        return x == expected.x && y == expected.y;
    }));
}

TEST_F(NotifyMsgPopupGui, ArrowsStepThroughTheQueueAndANewNoticeJumpsToTheEnd)
{
    Show(1);
    CBazaroNotifyMsgDlg* popup = Show(2);
    // The second notice goes into the existing popup's queue instead of opening a second window.
    ASSERT_EQ(popup, popups->Popup()) << "the second notice reuses the popup";
    ASSERT_TRUE(Shown());
    EXPECT_TRUE(CounterIs("2/2")) << Counter();
    EXPECT_TRUE(Enabled(CBazaroNotifyMsgDlg::kIdPrevious));
    EXPECT_FALSE(Enabled(CBazaroNotifyMsgDlg::kIdNext));
    EXPECT_TRUE(PageShows("公告正文 2"));

    Show(3);
    // Starting from 3/3, two clicks on the previous arrow reach 1/3, where the previous arrow
    // turns off and the next arrow turns on.
    ClickControl(CBazaroNotifyMsgDlg::kIdPrevious);
    ClickControl(CBazaroNotifyMsgDlg::kIdPrevious);
    EXPECT_TRUE(CounterIs("1/3")) << Counter();
    EXPECT_FALSE(Enabled(CBazaroNotifyMsgDlg::kIdPrevious));
    EXPECT_TRUE(Enabled(CBazaroNotifyMsgDlg::kIdNext));
    EXPECT_TRUE(PageShows("公告正文 1"));
    // The window title follows the current notice, not the newest one.
    EXPECT_EQ(TextConv::ToUtf8(popup->WindowText()), "通知 1");
    ClickControl(CBazaroNotifyMsgDlg::kIdNext);
    EXPECT_TRUE(CounterIs("2/3")) << Counter();

    // Even while the popup stands at 2/3, a new notice moves the view to the end of the queue:
    // 4/4.
    Show(4);
    EXPECT_TRUE(CounterIs("4/4")) << Counter();
    EXPECT_TRUE(PageShows("公告正文 4"));
}

TEST_F(NotifyMsgPopupGui, ViewOnTheSecondOfThreeOpensItAndShowsTheThirdAsTwoOfTwo)
{
    for (int n = 1; n <= 3; ++n)
        Show(n);
    ASSERT_TRUE(Shown());
    // From 3/3 back to 2/3, so viewing acts on the middle entry.
    Popup().Previous();
    ASSERT_TRUE(CounterIs("2/3"));
    // Viewing opens notice 2's address in the desktop browser and removes that notice; the
    // position stays at 2, which now holds notice 3, shown as 2/2.
    ClickControl(CBazaroNotifyMsgDlg::kIdView);
    EXPECT_TRUE(FakeDesktop::Get().WaitFor(
        [] { return FakeDesktop::Get().BrowserLog().find("http://app.test/notice/2") != std::string::npos; }));
    EXPECT_TRUE(CounterIs("2/2")) << Counter();
    EXPECT_EQ(Popup().Queue().At(0).strTitle, u"通知 1");
    EXPECT_EQ(Popup().Queue().At(1).strTitle, u"通知 3");
    EXPECT_TRUE(PageShows("公告正文 3"));
    EXPECT_TRUE(Popup().IsVisible());
}

TEST_F(NotifyMsgPopupGui, ClickOnTheNoticeTextViewsItThroughThePage)
{
    Show(1);
    Show(2);
    ASSERT_TRUE(Shown());
    ASSERT_TRUE(PageShows("公告正文 2"));
    // A click near the top left of the page, on the notice link, views the notice the same way the
    // button does: notice 2 is opened and removed, leaving 1/1.
    Click(Page(), 30, 12);
    EXPECT_TRUE(WaitFor([&] { return Counter() == "1/1"; }));
    EXPECT_TRUE(FakeDesktop::Get().WaitFor(
        [] { return FakeDesktop::Get().BrowserLog().find("http://app.test/notice/2") != std::string::npos; }));
    EXPECT_TRUE(PageShows("公告正文 1"));
}

TEST_F(NotifyMsgPopupGui, ViewWithoutAWebAddressOpensNothingAndStillTakesTheNotice)
{
    // An empty address, a script address, a local file and an address without a host are all
    // refused as web addresses.
    for (const char* url : {"", "javascript:alert(1)", "file:///etc/passwd", "http://"}) {
        SCOPED_TRACE(url);
        // A fresh capture each round, so the single expected `NotifyMsg` message belongs to this
        // address alone.
        LogCapture log;
        popups->ShowNotifyMsg(u"无链接", u"正文", Text(url));
        ASSERT_TRUE(Shown());
        // The only notice is removed even though nothing is opened, so the queue empties and the
        // popup hides.
        Popup().ViewDetail();
        EXPECT_TRUE(Popup().Queue().Empty());
        EXPECT_FALSE(Popup().IsVisible());
        EXPECT_EQ(log.Messages("NotifyMsg").size(), 1u);
    }
    // Nothing was started meanwhile: a real address now is the first thing the browser sees.
    popups->ShowNotifyMsg(u"有链接", u"正文", u"https://app.test/ok");
    Popup().ViewDetail();
    EXPECT_TRUE(FakeDesktop::Get().WaitFor([] { return !FakeDesktop::Get().BrowserLog().empty(); }));
    // The log holds exactly this address, so none of the refused ones reached the browser earlier.
    EXPECT_EQ(FakeDesktop::Get().BrowserLog(), "https://app.test/ok\n");
}

TEST_F(NotifyMsgPopupGui, CloseAllHidesItAndTheNextNoticeComesBackWhereItWas)
{
    Show(1);
    Show(2);
    ASSERT_TRUE(Shown());
    GtkWindow* window = Gtk();
    // The agent moved it.
    gtk_window_move(window, 300, 200);
    ASSERT_TRUE(WaitFor([&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
        return x == 300 && y == 200;
    }));
    // The close control closes every queued notice at once, as its tip says.
    ASSERT_TRUE(Popup().Wnd().HasControl(SysCommand::kClose));
    EXPECT_EQ(TextConv::ToUtf8(Popup().Wnd().ControlOptionsOf(SysCommand::kClose).tip), "关闭当前所有的提醒消息");
    ClickControl(SysCommand::kClose);
    EXPECT_TRUE(WaitFor([&] { return !Popup().IsVisible(); }));
    EXPECT_TRUE(Popup().Queue().Empty());

    // A popup that is only hidden is the same object when the next notice arrives.
    ASSERT_EQ(Show(3), popups->Popup()) << "a hidden popup is reused";
    ASSERT_TRUE(Shown());
    // The position the window was moved to survives the hide and is used again instead of the
    // corner.
    EXPECT_TRUE(WaitFor([&] {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
        return x == 300 && y == 200;
    }));
    EXPECT_TRUE(CounterIs("1/1")) << Counter();
    EXPECT_TRUE(PageShows("公告正文 3"));
}

// On the real desktop the popup takes the keyboard only when asked (Alt+N in the program),
// with a button focused, and gives it back: Escape, sent as a real key, closes it.
TEST_F(NotifyMsgPopupGui, AskedForTheKeyboardItTakesItAndEscapeClosesIt)
{
    Show(1);
    ASSERT_TRUE(Shown());
    // While shown, the popup's window refuses the keyboard; it takes focus only when `Focus` is
    // called.
    EXPECT_FALSE(gtk_window_get_accept_focus(Gtk())) << "shown, it never takes the keyboard";
    ASSERT_TRUE(popups->Focus());
    ASSERT_TRUE(WaitFor([&] { return gtk_window_is_active(Gtk()); })) << "asked, it does";
    GtkWidget* focus = gtk_window_get_focus(Gtk());
    ASSERT_TRUE(focus && GTK_IS_BUTTON(focus));
    EXPECT_TRUE(Popup().Wnd().ControlStateOf(CBazaroNotifyMsgDlg::kIdView).enabled);
    // The Escape key is sent through the X server to the popup's X window id by an external
    // command, so it travels the same path a real key press would.
    const std::string key = "xdotool key --window " +
                            std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(Gtk())))) + " Escape";
    ASSERT_TRUE(g_spawn_command_line_sync(key.c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(WaitFor([&] { return !Popup().IsVisible(); }));
    EXPECT_TRUE(Popup().Queue().Empty());
    // After it closes, the popup goes back to refusing focus.
    EXPECT_TRUE(WaitFor([&] { return !gtk_window_get_accept_focus(Gtk()); })) << "and gives it back";
}

TEST_F(NotifyMsgPopupGui, DesktopCloseDestroysItAndTheNextNoticeMakesANewOne)
{
    Show(1);
    ASSERT_TRUE(Shown());
    // A close from the desktop destroys the popup, so `Popup` returns null until the next notice
    // makes a new one.
    gtk_window_close(Gtk());
    EXPECT_TRUE(WaitFor([&] { return popups->Popup() == nullptr; }));
    ASSERT_NE(Show(2), nullptr);
    ASSERT_TRUE(Shown());
    EXPECT_TRUE(CounterIs("1/1")) << Counter();
    EXPECT_TRUE(PageShows("公告正文 2"));
}

TEST_F(NotifyMsgPopupGui, MarkupIsShownButItsScriptsNeverRunAndReachNothing)
{
    const std::string markup =
        "<b id='bold'>加粗</b><i>斜体</i><a href='http://app.test/x'>链接</a>"
        "<img src='x' onerror=\"document.title='img ran';window.external.ef_OpenInNewWindow('http://evil.test/',0,0)\">"
        "<script>document.title='script ran'</script>"
        "<svg><script>document.title='svg ran'</script></svg>"
        "<a href=\"javascript:document.title='link ran'\">点我</a>";
    Show(1, markup);
    ASSERT_TRUE(Shown());
    ASSERT_TRUE(PageShows("加粗"));
    // Plain formatting survives: the bold element keeps its id and the italic element is present.
    EXPECT_EQ(Evaluate("document.getElementById('bold').tagName"), "B");
    EXPECT_EQ(Evaluate("document.getElementsByTagName('i').length"), "1");
    // Neither scripts nor error handlers remain inside the notice element once the page shows it.
    EXPECT_EQ(Evaluate("document.querySelectorAll('#errinfo script, #errinfo [onerror]').length"), "0");
    // The page itself reaches only what it needs of window.external.
    EXPECT_EQ(Evaluate("(function(){try{return String(window.external.ef_GetLoginURL());}catch(e){return 'refused';}})()"),
              "refused");
    EXPECT_EQ(Evaluate("(function(){try{window.external.ef_OpenInBackWindow('http://evil.test/',1,1,'');return 'ran';}"
                       "catch(e){return 'refused';}})()"),
              "refused");
    // A click on a link inside the notice views the notice; the page stays where it is.
    GtkWidget* page = Page();
    Show(2);
    Popup().Previous();
    ASSERT_TRUE(PageShows("加粗"));
    // The page's own title; had any script in the markup run, it would have replaced it.
    ASSERT_TRUE(WaitFor([&] { return Evaluate("document.title") == "提醒内容"; }));
    // Clicking the notice's link views notice 1 instead of following the link: notice 1 is opened
    // in the desktop browser and removed, and the page keeps its title.
    Click(page, 10, 12);
    EXPECT_TRUE(WaitFor([&] { return Counter() == "1/1"; }));
    EXPECT_TRUE(PageShows("公告正文 2"));
    EXPECT_EQ(Evaluate("document.title"), "提醒内容");
    // Neither a subframe nor a new window came out of the click or the markup.
    EXPECT_TRUE(app.subFrames.empty());
    EXPECT_TRUE(app.newWindows.empty());
    EXPECT_TRUE(FakeDesktop::Get().WaitFor(
        [] { return FakeDesktop::Get().BrowserLog().find("http://app.test/notice/1") != std::string::npos; }));
    EXPECT_EQ(FakeDesktop::Get().BrowserLog().find("evil"), std::string::npos);
}

// Markup that one parser reads differently from another (the cleaner's inert document and the
// live page, or a serialise-and-parse-again round trip): each shows as text or harmless markup
// and runs nothing, however the notice is nested.
TEST_F(NotifyMsgPopupGui, ParserDifferentialMarkupRunsNothing)
{
    // $ is replaced by a script that marks the page and tries to reach the desktop.
    const std::string payloads[] = {
        R"P(<noscript><xmp></noscript><img src=x onerror="$">)P",
        R"P(<noscript><p title="</noscript><img src=x onerror=$>">)P",
        R"P(<xmp><p title="</xmp><img src=x onerror=$>">)P",
        R"P(<noembed><img title="</noembed><img src=x onerror=$>"></noembed>)P",
        R"P(<noframes><img title="</noframes><img src=x onerror=$>"></noframes>)P",
        R"P(<template><img src=x onerror=$></template><template><script>$</script></template>)P",
        R"P(<math><mtext><table><mglyph><style><img src=x onerror=$>)P",
        R"P(<svg></p><style><a id="</style><img src=1 onerror=$>">)P",
        R"P(<math><mi><mglyph><svg><mtext><textarea><path id="</textarea><img onerror=$ src=1>"></path></textarea></mtext></svg></mglyph></mi></math>)P",
        R"P(<form><math><mtext></form><form><mglyph><style></math><img src onerror=$>)P",
        R"P(<math><style><img src=x onerror=$></style></math>)P",
        R"P(<svg><style><img src=x onerror=$></style></svg>)P",
        R"P(<!--<img src="--><img src=x onerror=$//">)P",
        R"P(<!--><img src=x onerror=$>-->)P",
        R"P(<!-- --!><img src=x onerror=$> -->)P",
        R"P(<style><img src=x onerror=$></style>)P",
        R"P(<style>@import 'x';</style><img src=x onerror=$>)P",
        R"P(<iframe srcdoc="<script>parent.$</script>"></iframe>)P",
        R"P(<object data="javascript:$"></object><embed src="javascript:$">)P",
        R"P(<details open ontoggle=$><summary>s</summary></details>)P",
        R"P(<input autofocus onfocus=$><select autofocus onfocus=$></select>)P",
        R"P(<svg><animate onbegin=$ attributeName=x dur=1s></svg>)P",
        R"P(<svg><a><animate attributeName=href values=javascript:$ /><text x=20 y=20>a</text></a></svg>)P",
        R"P(<table><td background="javascript:$"></td></table><div style="background:url(javascript:$)">d</div>)P",
        R"P(<form><button formaction="javascript:$">b</button></form><form><input type=image src=x onerror=$></form>)P",
        R"P(<a href="  jAvAsCrIpT:$">a</a><a href="&#106;avascript:$">b</a>)P",
        R"P(<img src=x onerror=$ <b>unclosed)P",
        R"P(<body onload=$><frameset onload=$>)P",
    };
    // 600 nested `div` elements with an error handler at the bottom.
    std::string deep;  // past the nesting depths that cleaners have mis-handled
    for (int i = 0; i < 600; ++i) deep += "<div>";
    deep += "<img src=x onerror=$>";
    std::vector<std::string> rows(std::begin(payloads), std::end(payloads));
    rows.push_back(deep);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].substr(0, 120));
        const std::string n = std::to_string(i + 1);
        // The bold marker is unique to this row, so `PageShows` knows when this row's notice is on
        // screen.
        std::string markup = "<b>第" + n + "条</b>" + rows[i];
        // If any payload runs, the title changes to `ran n` or the address with `evil` reaches the
        // browser, and the checks below see it.
        const std::string script =
            "document.title='ran " + n + "';window.external.ef_OpenInNewWindow('http://evil.test/" + n + "',0,0)";
        // Each pass replaces the first remaining `$` and searches again from the start; `script`
        // itself holds no `$`, so the loop ends.
        for (std::size_t at; (at = markup.find('$')) != std::string::npos;) markup.replace(at, 1, script);
        // Each row becomes the newest notice, and the popup jumps to it.
        Show(static_cast<int>(i + 1), markup);
        ASSERT_TRUE(Shown());
        ASSERT_TRUE(PageShows("第" + n + "条"));
        // Handlers of failed images and focus run a few turns later.
        const gint64 settled = g_get_monotonic_time() + 300 * 1000;
        WaitFor([&] { return g_get_monotonic_time() > settled; });
        EXPECT_EQ(Evaluate("document.title"), "提醒内容");
        // Counts every `on` attribute, every link-like attribute whose value starts with
        // `javascript:` once spaces and control characters are removed, and any script, frame,
        // object, embed, svg or math element under the notice; the count must be zero.
        EXPECT_EQ(Evaluate("(function(){var n=0,all=document.querySelectorAll('#errinfo *');"
                           "for(var i=0;i<all.length;i++)for(var j=0;j<all[i].attributes.length;j++){"
                           "var a=all[i].attributes[j];if(/^on/i.test(a.name)||/^(href|src|action|formaction|background|data|"
                           "poster|xlink:href)$/i.test(a.name)&&/^javascript:/i.test(a.value.replace(/[\\s\\0-\\x1f]/g,'')))n++;}"
                           "return n+document.querySelectorAll('#errinfo script,#errinfo iframe,#errinfo object,"
                           "#errinfo embed,#errinfo svg,#errinfo math').length;})()"),
                  "0");
    }
    EXPECT_EQ(FakeDesktop::Get().BrowserLog().find("evil"), std::string::npos);
    EXPECT_TRUE(app.newWindows.empty());
}

// The built-in page runs only its own scripts: a handler that reached its markup by any road
// would still not run.
TEST_F(NotifyMsgPopupGui, ThePagesPolicyStopsInlineHandlersAndScripts)
{
    Show(1);
    ASSERT_TRUE(Shown());
    ASSERT_TRUE(PageShows("公告正文 1"));
    // Inserts markup and a script straight into the live page, skipping whatever cleans the notice
    // first; the final `0` gives the evaluation a plain result.
    Evaluate("document.body.insertAdjacentHTML('beforeend', '<img src=x onerror=\"document.title=\\'inline ran\\'\">');"
             "var s=document.createElement('script');s.textContent='document.title=\"script ran\"';"
             "document.body.appendChild(s);0");
    const gint64 settled = g_get_monotonic_time() + 300 * 1000;
    WaitFor([&] { return g_get_monotonic_time() > settled; });
    EXPECT_EQ(Evaluate("document.title"), "提醒内容");
}

TEST_F(NotifyMsgPopupGui, NeverTakesTheFocusFromTheWindowThatHasIt)
{
    other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(other), "agent typing here");
    gtk_window_set_default_size(GTK_WINDOW(other), 400, 300);
    gtk_widget_show_all(other);
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_mapped(other); }));
    gdk_window_focus(gtk_widget_get_window(other), GDK_CURRENT_TIME);
    // The focus is compared by X window id, read from the server and not from GTK's view of it.
    const XWindow typing = XId(other);
    ASSERT_TRUE(WaitFor([&] { return XFocus() == typing; })) << "the test window never got the focus";

    Show(1);
    ASSERT_TRUE(Shown());
    Show(2);
    ASSERT_TRUE(PageShows("公告正文 2"));
    ClickControl(CBazaroNotifyMsgDlg::kIdPrevious);
    // Both an arrow and the page are clicked, since both could pull the focus.
    Click(Page(), 200, 60);
    Drain();
    // After every pending event is handled, the typing window still has the X focus and the popup
    // is neither active nor willing to take focus.
    EXPECT_EQ(XFocus(), typing);
    EXPECT_FALSE(gtk_window_is_active(Gtk()));
    EXPECT_FALSE(gtk_window_get_accept_focus(Gtk()));
}

TEST_F(NotifyMsgPopupGui, ThousandNoticesKeepTheCounterRightWithoutAPageCallEach)
{
    // Notice 0 plus notices 1 to 999 make 1000, so the last one shown is `1000/1000`.
    Show(0);
    ASSERT_TRUE(Shown());
    ASSERT_TRUE(PageShows("公告正文 0"));
    // Page refreshes are counted from here, after the first notice has loaded.
    const int before = Popup().PageRefreshes();
    for (int n = 1; n < 1000; ++n)
        Show(n);
    EXPECT_TRUE(CounterIs("1000/1000")) << Counter();
    ASSERT_TRUE(PageShows("公告正文 999"));
    // 999 shows in a row cost at most two page refreshes, so updates to the page are batched.
    EXPECT_LE(Popup().PageRefreshes() - before, 2) << "the page is asked once for a burst";
    ClickControl(CBazaroNotifyMsgDlg::kIdPrevious);
    // Position 999 holds notice 998, since numbering starts at 0.
    EXPECT_TRUE(CounterIs("999/1000")) << Counter();
    EXPECT_TRUE(PageShows("公告正文 998"));
}

TEST_F(NotifyMsgPopupGui, LooksLikeTheSkinWithTheBodyColourAndItsButtons)
{
    Show(1, "<b>新的平台公告</b>：十二月十五日零点至二时系统维护，期间消息可能延迟送达。");
    Show(2, "买家 <b>陈小姐</b> 对订单 20261212-0088 发起了退款申请，请在 48 小时内处理。");
    ASSERT_TRUE(Shown());
    ASSERT_TRUE(PageShows("陈小姐"));
    // The popup's size, used for the positions measured from its right and bottom edges.
    const int w = 260, h = 160;
    // The page paints a little after its content changed: wait for dark text in its first line.
    Surface shot(nullptr, cairo_surface_destroy);
    const bool painted = WaitFor([&] {
        // A new snapshot on every poll replaces the previous one, so the checks below read the
        // last one taken.
        shot = Snapshot(Gtk(), "notify_popup");
        for (int x = 10; x < 120; ++x)
            for (int y = 38; y < 56; ++y)
                if ((Rgb(shot.get(), x, y) >> 16) < 0x80)
                    return true;
        return false;
    });
    EXPECT_TRUE(painted) << "the notice text never showed";
    // Body colour between the view button and the arrows, and beside the page.
    EXPECT_EQ(Rgb(shot.get(), 110, h - 10), 0xF9FCFFu);
    EXPECT_EQ(Rgb(shot.get(), 3, 80), 0xF9FCFFu);
    // The caption is the skin's, not the body.
    EXPECT_NE(Rgb(shot.get(), w / 2, 15), 0xF9FCFFu);
    // The view button's picture fills its place (its border is not the body colour).
    EXPECT_NE(Rgb(shot.get(), 8 + 32, h - 32), 0xF9FCFFu);
    // The page area is the page's own white.
    EXPECT_EQ(Rgb(shot.get(), w - 20, 90), 0xFFFFFFu);
}

namespace {

// The accessible objects below `object`, each as "name" -> object (the first of a name).
void Accessibles(AtkObject* object, std::map<std::string, AtkObject*>& out)
{
    for (int i = 0; i < atk_object_get_n_accessible_children(object); ++i) {
        // Each child comes with a new reference, which is either kept in `out` or dropped right
        // away.
        AtkObject* child = atk_object_ref_accessible_child(object, i);
        // Descendants are recorded before the child itself, so with a repeated name the first one
        // met in this order wins.
        Accessibles(child, out);
        const char* name = atk_object_get_name(child);
        if (name && *name && !out.count(name))
            out[name] = child;  // the map keeps the reference
        else
            g_object_unref(child);
    }
}

}  // namespace

// What a screen reader meets: the buttons by their names, the counter's text, and "下一条"
// pages through its action as the pointer would.
TEST_F(NotifyMsgPopupGui, AssistiveTechnologiesReadTheButtonsAndPageWithNext)
{
    Show(1);
    Show(2);
    ASSERT_TRUE(Shown());
    // Starting at 1/2, so the next action has somewhere to go.
    Popup().Previous();
    ASSERT_TRUE(CounterIs("1/2"));
    std::map<std::string, AtkObject*> found;
    Accessibles(gtk_widget_get_accessible(GTK_WIDGET(Gtk())), found);
    for (const char* name : {"查 看", "上一条", "下一条", "1/2", "关闭当前所有的提醒消息"})
        EXPECT_TRUE(found.count(name)) << name;
    ASSERT_TRUE(found.count("下一条"));
    AtkObject* next = found["下一条"];
    EXPECT_EQ(atk_object_get_role(next), ATK_ROLE_PUSH_BUTTON);
    EXPECT_STREQ(atk_object_get_description(next), "下一条");
    ASSERT_TRUE(ATK_IS_ACTION(next));
    // Action 0 is the button's first action; running it must move the popup to 2/2 as a pointer
    // click would.
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(next), 0));
    EXPECT_TRUE(CounterIs("2/2")) << Counter();
    EXPECT_TRUE(PageShows("公告正文 2"));
    // Releases the references the map took in `Accessibles`.
    for (auto& [name, object] : found)
        g_object_unref(object);
}
