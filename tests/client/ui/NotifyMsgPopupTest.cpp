// The notification popup's logic on the in-memory desktop with a fake browser: the queue as
// the agent pages through it, what "查 看" lets out, closing, placing, the one popup, and its
// pixels. The real window and page are NotifyMsgPopupGuiTest's.
#include "tests/support/FakeDesktop.h"
#include "tests/support/ViewTestRig.h"

#include "client/ui/NotifyMsgPopup.h"

#include "platform/web/FakeWebView.h"
#include "platform/web/WebPolicy.h"
#include "platform/window/WindowHeadless.h"

#include "SkinPixels.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace ViewTest;

namespace {

using Dlg = CBazaroNotifyMsgDlg;

// Each test gets a fresh fake app, fake web, headless window system and popup manager. browsers
// counts the web views the factory made, which tells a reused popup from a new one. pageLoads
// counts runs of the built-in page's win_onload.
class NotifyMsgPopupTest : public ::testing::Test {
protected:
    // Before GIO first looks for the browser that "查 看" starts.
    static void SetUpTestSuite() { FakeDesktop::Get(); }

    // Registers the built-in notice page before the popup manager exists, so the first popup's
    // view finds it under the address the popup builds from the program path and Dlg::kPage.
    void SetUp() override
    {
        // Empties the shared desktop's logs so browser starts and messages from earlier tests do
        // not count here.
        FakeDesktop::Get().ClearLogs();
        web.Add(TextConv::FromUtf8(BuiltInPageUrl(Shell::ProgramPath(), Dlg::kPage)),
                FakePage{u"notifymsg", {{u"win_onload", [this](FakeScript&, std::span<const CVariant>, CVariant&) {
                                             ++pageLoads;
                                             return S_OK;
                                         }}}});
        // The factory lambda is the only place web views are made, so counting here gives one per
        // popup window that was built.
        popups = std::make_unique<CNotifyMsgPopup>(app, windows, [this](IWebViewHost& host) {
            ++browsers;
            return std::make_unique<FakeWebView>(web, host, ExternalPolicy{}, Shell::ProgramPath());
        });
    }

    void TearDown() override
    {
        // The popup manager goes first and Settle then runs what its release posted, so that work
        // does not run after the fixture's members are gone.
        popups.reset();
        Settle();
    }

    // Shows notice n with title "通知 n", a bold body and, unless url is given, an address ending in
    // /notice/n. It settles before returning and hands back what ShowNotifyMsg returned, which is
    // null when no popup window is used.
    Dlg* Show(int n, const std::u16string& url = {})
    {
        const std::u16string s = TextConv::FromUtf8(std::to_string(n));
        Dlg* popup = popups->ShowNotifyMsg(u"通知 " + s, u"<b>公告正文 " + s + u"</b>",
                                           url.empty() ? u"http://app.test/notice/" + s : url);
        // Settle runs the posted page calls before the caller checks the counter or the controls.
        Settle();
        return popup;
    }

    // Runs what is posted: top-level tasks (the page calls) and main-loop callbacks (a popup
    // let go after its window went).
    void Settle()
    {
        // Loops until one pass finds neither posted tasks nor a main-loop callback, because
        // running one kind may post the other.
        while (app.RunPosted() > 0 || MainLoop::Iterate(false)) {
        }
    }

    // Dereferences the current popup without a check, so it is only used after a Show that
    // returned non-null.
    Dlg& Popup() { return *popups->Popup(); }
    ::Window& Wnd() { return Popup().Wnd(); }
    // The counter label's text as UTF-8, e.g. "2/3" for the second of three.
    std::string Counter() { return U8(Wnd().ControlOptionsOf(Dlg::kIdCounter).text); }
    bool Enabled(UINT id) { return Wnd().ControlStateOf(id).enabled; }

    FakeApp app;
    FakeWeb web;
    HeadlessWindowSystem windows;
    std::unique_ptr<CNotifyMsgPopup> popups;
    int browsers = 0;
    int pageLoads = 0;
};

}  // namespace

// With no foreground window, the first notice's popup shows and stays above yet never becomes
// foreground. With one notice both arrows are disabled and only the view button is live.
TEST_F(NotifyMsgPopupTest, FirstNoticeShowsAboveWithoutTheFocusAndItsControls)
{
    windows.SetForeground(nullptr);  // the agent types in another program
    ASSERT_NE(Show(1), nullptr);
    EXPECT_TRUE(Wnd().IsVisible());
    EXPECT_TRUE(Wnd().KeepAbove());
    EXPECT_FALSE(Wnd().IsForeground());
    EXPECT_EQ(windows.Foreground(), nullptr) << "the popup never takes the focus";
    EXPECT_EQ(U8(Wnd().Text()), "通知 1");
    EXPECT_EQ(Counter(), "1/1");
    EXPECT_FALSE(Enabled(Dlg::kIdPrevious));
    EXPECT_FALSE(Enabled(Dlg::kIdNext));
    EXPECT_TRUE(Enabled(Dlg::kIdView));

    // Each control's kind, text, tooltip and rectangle. The button rectangles come from the
    // dialog's own layout functions for a 260x160 popup, while the close button's is a fixed 18x18
    // at (235, 7).
    struct Row {
        UINT id;
        ControlKind kind;
        const char16_t* text;
        const char16_t* tip;
        Dlg::tagRect rect;
    } rows[] = {
        {Dlg::kIdView, ControlKind::Button, u"查 看", u"", Dlg::ViewButtonRect(260, 160)},
        {Dlg::kIdPrevious, ControlKind::Button, u"上一条", u"上一条", Dlg::PreviousButtonRect(260, 160)},
        {Dlg::kIdCounter, ControlKind::Label, u"1/1", u"", Dlg::CounterRect(260, 160)},
        {Dlg::kIdNext, ControlKind::Button, u"下一条", u"下一条", Dlg::NextButtonRect(260, 160)},
        {SysCommand::kClose, ControlKind::Button, u"关闭当前所有的提醒消息", u"关闭当前所有的提醒消息", {235, 7, 18, 18}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(U8(row.text));
        const ControlOptions o = Wnd().ControlOptionsOf(row.id);
        EXPECT_EQ(o.kind, row.kind);
        EXPECT_EQ(o.text, row.text);
        EXPECT_EQ(o.tip, row.tip);
        // Dlg::tagRect holds x, y, w and h, so it is turned into a WindowRect by size before
        // comparing.
        EXPECT_EQ(o.rect, WindowRect::FromSize(row.rect.x, row.rect.y, row.rect.w, row.rect.h));
    }
    EXPECT_TRUE(Wnd().ControlOptionsOf(Dlg::kIdCounter).centred);
    const Dlg::tagRect page = Dlg::PageRect(260, 160);
    EXPECT_EQ(Wnd().ContentRect(), WindowRect::FromSize(page.x, page.y, page.w, page.h));
    // The view's client rectangle has the page's size but starts at 0,0, because it is measured
    // inside the page rather than in the window.
    EXPECT_EQ(Popup().ViewClientRect(), (FrameRect{0, 0, page.w, page.h}));
}

// For each work area the popup lands where PlaceOnWorkArea puts a 260x160 window. The popup is
// destroyed between rows, since a hidden popup that is reused keeps its old position.
TEST_F(NotifyMsgPopupTest, PlacedByTheWorkAreasSize)
{
    struct Row {
        const char* what;
        WindowRect work;
    } rows[] = {
        {"whole 1280x1024 screen", WindowRect::FromSize(0, 0, 1280, 1024)},
        {"40-pixel panel at the bottom", WindowRect::FromSize(0, 0, 1280, 984)},
        {"1920x1080 with a 48-pixel bottom dock", WindowRect::FromSize(0, 0, 1920, 1032)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        windows.SetWorkArea(row.work);
        ASSERT_NE(Show(1), nullptr);
        const Dlg::tagRect expected = Dlg::PlaceOnWorkArea(row.work.Width(), row.work.Height());
        EXPECT_EQ(Wnd().Rect(), WindowRect::FromSize(expected.x, expected.y, 260, 160));
        popups->DestroyPopup();
        app.RunPosted();
    }
}

// Paging through three notices. Each click moves the current notice, retitles the window and swaps
// the body. Each arrow is enabled only when there is a notice that way.
TEST_F(NotifyMsgPopupTest, ArrowsPageTheQueueAndEnableAtTheEnds)
{
    Show(1);
    Dlg* popup = Show(2);
    ASSERT_EQ(popup, popups->Popup()) << "the second notice reuses the popup";
    EXPECT_EQ(browsers, 1);
    Show(3);
    EXPECT_EQ(Counter(), "3/3");

    // The steps start at 3/3. Next is disabled there and changes nothing, two Previous clicks
    // reach 1/3, a third Previous at the start changes nothing, and Next returns to 2/3.
    struct Step {
        UINT click;
        const char* counter;
        bool previous, next;
        const char16_t* title;
    } steps[] = {
        {Dlg::kIdNext, "3/3", true, false, u"通知 3"},  // disabled: the click does nothing
        {Dlg::kIdPrevious, "2/3", true, true, u"通知 2"},
        {Dlg::kIdPrevious, "1/3", false, true, u"通知 1"},
        {Dlg::kIdPrevious, "1/3", false, true, u"通知 1"},
        {Dlg::kIdNext, "2/3", true, true, u"通知 2"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.counter);
        windows.ClickControl(Wnd(), step.click);
        app.RunPosted();
        EXPECT_EQ(Counter(), step.counter);
        EXPECT_EQ(Enabled(Dlg::kIdPrevious), step.previous);
        EXPECT_EQ(Enabled(Dlg::kIdNext), step.next);
        EXPECT_EQ(Wnd().Text(), step.title);
        // The body is derived from the title: substr(3) drops "通知 " (two characters and a space),
        // so "通知 2" gives "<b>公告正文 2</b>", just as Show built it.
        EXPECT_EQ(Popup().NoticeText(), u"<b>公告正文 " + std::u16string(step.title).substr(3) + u"</b>");
    }
    // A new notice jumps to the end.
    Show(4);
    EXPECT_EQ(Counter(), "4/4");
    EXPECT_EQ(Wnd().Text(), u"通知 4");
}

// A burst of notices costs a single page refresh. The 999 adds made without settling between them
// cause one load, and a later arrow click causes one more. PageRefreshes agrees with the loads the
// page saw.
TEST_F(NotifyMsgPopupTest, ThePageIsAskedOnceForABurstOfNotices)
{
    // Starting at 0 makes the burst bring the total to 1000: one notice plus the 999 added for n =
    // 1 to 999.
    Show(0);
    const int before = pageLoads;
    ASSERT_GE(before, 1);
    EXPECT_EQ(Popup().PageRefreshes(), before);
    for (int n = 1; n < 1000; ++n)
        popups->ShowNotifyMsg(u"通知", u"正文", u"http://app.test/");
    // A single RunPosted must turn all 999 adds into one load of the page.
    app.RunPosted();
    EXPECT_EQ(Counter(), "1000/1000");
    EXPECT_EQ(pageLoads - before, 1);
    windows.ClickControl(Wnd(), Dlg::kIdPrevious);
    app.RunPosted();
    EXPECT_EQ(pageLoads - before, 2);
    EXPECT_EQ(Popup().PageRefreshes(), pageLoads);
}

// Each row adds one notice and clicks view. Whatever the address, the notice leaves the queue and
// the popup hides. Only the http and https addresses with a host reach a browser; a bare scheme,
// an empty address and other schemes are logged as having no address to open.
TEST_F(NotifyMsgPopupTest, ViewOpensOnlyWebAddressesAndTakesTheNoticeEither)
{
    struct Row {
        const char16_t* url;
        bool opens;
    } rows[] = {
        {u"http://app.test/a", true},   {u"https://app.test/b", true}, {u"", false},
        {u"javascript:alert(1)", false}, {u"file:///etc/passwd", false}, {u"http://", false},
    };
    // Gathers one line per address expected in the browser log, in row order, for the count check
    // after the loop.
    std::string opened;
    for (const Row& row : rows) {
        SCOPED_TRACE(U8(row.url));
        popups->ShowNotifyMsg(u"通知", u"正文", row.url);
        Settle();
        // Made for each row so the refusal message is counted for this click only.
        LogCapture log;
        windows.ClickControl(Wnd(), Dlg::kIdView);
        // The row's notice is the only one queued, so taking it on view empties the queue.
        EXPECT_TRUE(Popup().Queue().Empty());
        EXPECT_FALSE(Wnd().IsVisible()) << "the last notice gone, the popup hides";
        if (row.opens)
            opened += U8(row.url) + "\n";
        else
            EXPECT_EQ(log.Count("the notice has no address to open; it is taken off the queue"), 1);
    }
    // The browsers start on their own: in any order.
    auto log = [] { return FakeDesktop::Get().BrowserLog(); };
    // Counts lines by newlines, since both the browser log and opened end each address with one.
    auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    // Waits until the browser log has as many lines as addresses were expected to open. On failure
    // the log is printed.
    EXPECT_TRUE(FakeDesktop::Get().WaitFor([&] { return lines(log()) >= lines(opened); })) << log();
    const std::string seen = log();
    for (const char* url : {"http://app.test/a\n", "https://app.test/b\n"})
        EXPECT_NE(seen.find(url), std::string::npos) << url;
    // Equal sizes, together with both expected lines being found, rule out any refused address
    // having been opened as well.
    EXPECT_EQ(seen.size(), opened.size()) << seen;
}

// Taking the middle notice of three keeps the first and the third in order. The third, the one
// after the taken notice, becomes current as 2/2, and the popup stays visible.
TEST_F(NotifyMsgPopupTest, ViewOnTheSecondOfThreeLeavesTheOthers)
{
    for (int n = 1; n <= 3; ++n)
        Show(n, u"file:///nothing");  // refused: nothing starts
    Popup().Previous();
    ASSERT_EQ(Counter(), "2/3");
    Popup().ShowNoticeDetail();  // what the page's click does
    // Two notices are left, and the one after the taken notice moves into its place, the second.
    EXPECT_EQ(Counter(), "2/2");
    EXPECT_EQ(Popup().Queue().At(0).strTitle, u"通知 1");
    EXPECT_EQ(Popup().Queue().At(1).strTitle, u"通知 3");
    EXPECT_EQ(Wnd().Text(), u"通知 3");
    EXPECT_TRUE(Wnd().IsVisible());
}

// Closing from the caption empties the queue and hides the window without destroying it. The next
// notice reuses the same popup and web view and shows it where the agent left it.
TEST_F(NotifyMsgPopupTest, CaptionCloseClosesAllAndTheNextNoticeComesBackWhereItWas)
{
    Show(1);
    Dlg* popup = Show(2);
    // The agent moved it.
    Wnd().Move(WindowRect::FromSize(300, 200, 260, 160));
    windows.ClickControl(Wnd(), SysCommand::kClose);
    app.RunPosted();
    EXPECT_FALSE(Wnd().IsVisible());
    EXPECT_TRUE(Popup().Queue().Empty());
    EXPECT_TRUE(Popup().NoticeText().empty());

    ASSERT_EQ(Show(3), popup) << "a hidden popup is reused";
    EXPECT_TRUE(Wnd().IsVisible());
    // The moved position survives the hide, because the reused window is not placed again.
    EXPECT_EQ(Wnd().Rect(), WindowRect::FromSize(300, 200, 260, 160));
    EXPECT_EQ(Counter(), "1/1");
    EXPECT_EQ(browsers, 1);
}

// Both a desktop close request and a destroy from outside empty the queue at once. After Settle
// the popup is dropped, so the next notice builds a new popup with a new web view.
TEST_F(NotifyMsgPopupTest, DesktopCloseOrAnOutsideDestroyMakesANewPopupNext)
{
    for (bool outside : {false, true}) {
        SCOPED_TRACE(outside ? "destroyed" : "desktop close");
        ASSERT_NE(Show(1), nullptr);
        Show(2);
        if (outside)
            Wnd().Destroy();
        else
            windows.RequestClose(Wnd());
        // Checked before Settle: the queue is already empty when the close or destroy returns,
        // while the popup itself is only let go by posted work.
        EXPECT_TRUE(Popup().Queue().Empty());
        Settle();
        EXPECT_EQ(popups->Popup(), nullptr);
        ASSERT_NE(Show(3), nullptr);
        EXPECT_EQ(Counter(), "1/1");
        EXPECT_TRUE(Wnd().IsVisible());
        popups->DestroyPopup();
        app.RunPosted();
    }
    // Four web views in all: each of the two rows makes one for Show(1) and another for Show(3).
    EXPECT_EQ(browsers, 4);
}

// The keyboard's way to the popup, which never takes it by itself: asked for, it comes forward
// with its first usable button focused, Tab walks the buttons, Enter uses one, Escape closes.
TEST_F(NotifyMsgPopupTest, AskedForTheKeyboardThePopupIsUsableWithoutAMouse)
{
    EXPECT_FALSE(popups->Focus()) << "no popup, nothing to focus";
    ASSERT_NE(Show(1), nullptr);
    Show(2);
    // The foreground is cleared after showing, so Focus has to bring the popup forward by itself.
    windows.SetForeground(nullptr);
    ASSERT_TRUE(popups->Focus());
    EXPECT_TRUE(Wnd().IsForeground());
    // Focus lands on the view button, the first usable button in control order.
    EXPECT_EQ(windows.FocusedControl(Wnd()), Dlg::kIdView);

    constexpr unsigned kTab = 0xff09, kReturn = 0xff0d, kEscape = 0xff1b;
    std::vector<UINT> order;
    // Three Tabs from the view button give previous, view, previous, because only two buttons are
    // usable with notice 2 of 2 current.
    for (int i = 0; i < 3; ++i) {
        windows.PressKey(Wnd(), KeyEvent{kTab, 0});
        order.push_back(windows.FocusedControl(Wnd()));
    }
    EXPECT_EQ(order, (std::vector<UINT>{Dlg::kIdPrevious, Dlg::kIdView, Dlg::kIdPrevious}))
        << "the newest notice shows: the disabled 下一条 and the caption are skipped";
    windows.PressKey(Wnd(), KeyEvent{kReturn, 0});
    app.RunPosted();
    EXPECT_EQ(Counter(), "1/2") << "Enter on 上一条 pages";

    EXPECT_TRUE(windows.PressKey(Wnd(), KeyEvent{kEscape, 0}));
    EXPECT_TRUE(Popup().Queue().Empty()) << "Escape closes, as the close button does";
    EXPECT_FALSE(Wnd().IsVisible());
    EXPECT_FALSE(popups->Focus()) << "a hidden popup takes no keyboard";
}

// Renders the headless popup before and after hovering the previous arrow. Single pixels check the
// body colour, the skin's caption and the view button's picture. The two renders are then compared
// to show that hovering changes only the hovered arrow's box.
TEST_F(NotifyMsgPopupTest, PaintsTheSkinTheBodyAndTheButtonsHoverPicture)
{
    Show(1);
    // Two notices leave the previous arrow enabled when it is hovered.
    Show(2);
    const int h = 160;
    const Dlg::tagRect next = Dlg::NextButtonRect(260, h);
    const Dlg::tagRect previous = Dlg::PreviousButtonRect(260, h);
    cairo_surface_t* plain = windows.Render(Wnd());
    SaveArtefact(plain, "notify_popup_headless");
    // Body colour between the view button and the arrows, and beside the page.
    EXPECT_EQ(PixelAt(plain, 110, h - 10) & 0xFFFFFF, Dlg::kBodyColour);
    EXPECT_EQ(PixelAt(plain, 3, 80) & 0xFFFFFF, Dlg::kBodyColour);
    // The caption is the skin's, not the body.
    EXPECT_NE(PixelAt(plain, 130, 15) & 0xFFFFFF, Dlg::kBodyColour);
    // The view button's picture fills its place.
    EXPECT_NE(PixelAt(plain, 8 + 32, h - 32) & 0xFFFFFF, Dlg::kBodyColour);

    windows.HoverControl(Wnd(), Dlg::kIdPrevious, true);
    cairo_surface_t* hover = windows.Render(Wnd());
    // DiffBox writes the box of differing pixels here; only its true or false result is checked.
    tagBox changed{};
    EXPECT_TRUE(DiffBox(plain, hover, previous.x, previous.y, previous.w, previous.h, &changed))
        << "the hovered arrow shows its hover picture";
    EXPECT_FALSE(DiffBox(plain, hover, next.x, next.y, next.w, next.h, &changed)) << "the other arrow stays";
    // Both rendered surfaces are destroyed by the test once compared.
    cairo_surface_destroy(hover);
    cairo_surface_destroy(plain);
}

// One queue, two presentations, chosen from what the display allows: the popup window placed
// in the corner (X11), held to it as a layer surface (wlroots, KDE), or desktop notifications
// where neither is possible (GNOME; NoticeNotificationTest.cpp shows them against a server).
TEST_F(NotifyMsgPopupTest, ThePresentationFollowsWhatTheDisplayAllows)
{
    // raiseWithoutToken, the only capability named here, decides together with layer whether Focus
    // makes the popup foreground.
    struct Row {
        const char* what;
        DisplayCapabilities display;
        NoticePresentation presentation;
        bool layer;
    } rows[] = {
        {"X11", {true, true, true, false}, NoticePresentation::Window, false},
        {"wlroots or KDE", {false, false, false, true}, NoticePresentation::Window, true},
        {"GNOME", {false, false, false, false}, NoticePresentation::Notification, false},
    };
    // No session bus here: the notification presentation must cope without one.
    const std::string savedBus = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lanyx-test-bus", TRUE);
    // The expected placement is computed once from the current work area, which no row changes.
    const WindowRect work = windows.WorkArea();
    const Dlg::tagRect place = Dlg::PlaceOnWorkArea(work.Width(), work.Height());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        windows.SetCapabilities(row.display);
        // A new popup manager is made after SetCapabilities for each row, so it sees that row's
        // display.
        popups = std::make_unique<CNotifyMsgPopup>(app, windows, [this](IWebViewHost& host) {
            ++browsers;
            return std::make_unique<FakeWebView>(web, host, ExternalPolicy{}, Shell::ProgramPath());
        });
        EXPECT_EQ(CNotifyMsgPopup::PresentationFor(row.display), row.presentation);
        ASSERT_EQ(popups->Presentation(), row.presentation);
        IWindowEvents none;
        // A plain window is made foreground so the test can see that showing notices leaves the
        // foreground where it was.
        auto workbench = windows.CreateWindow(none, WindowOptions{});
        windows.SetForeground(workbench.get());
        const int browsersBefore = browsers;
        Dlg* popup = Show(1);
        Show(2);
        // In the notification presentation no window or page is made. Both notices wait in the
        // notification's queue, and its body is the current notice's text without its tags, with
        // the counter on a second line.
        if (row.presentation == NoticePresentation::Notification) {
            EXPECT_EQ(popup, nullptr);
            EXPECT_EQ(popups->Popup(), nullptr);
            EXPECT_EQ(browsers, browsersBefore) << "no window, no page";
            ASSERT_NE(popups->Notification(), nullptr);
            EXPECT_EQ(popups->Notification()->Queue().Size(), 2u) << "the notices wait for a server";
            EXPECT_EQ(U8(popups->Notification()->Body()), "公告正文 2\n2/2");
            EXPECT_TRUE(workbench->IsForeground());
            continue;
        }
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popups->Notification(), nullptr);
        EXPECT_EQ(Wnd().Rect(), WindowRect::FromSize(place.x, place.y, place.w, place.h));
        // On a layer surface the anchor is the distance from the work area's right and bottom
        // edges to the popup's, derived from the same placement; other rows have no anchor.
        EXPECT_EQ(windows.LayerAnchor(Wnd()),
                  row.layer ? std::optional(WindowOptions::Corner{work.right - place.x - place.w,
                                                                  work.bottom - place.y - place.h})
                            : std::nullopt);
        EXPECT_TRUE(Wnd().IsVisible());
        EXPECT_TRUE(workbench->IsForeground()) << "a notice never takes the keyboard";
        // Alt+N: the keyboard comes to the popup, a token or not, and Escape gives it back.
        ASSERT_TRUE(popups->Focus());
        // Focus succeeds in every window row. The popup becomes foreground only on a layer surface
        // or where the display may raise a window without a token.
        EXPECT_EQ(Wnd().IsForeground(), row.layer || row.display.raiseWithoutToken);
        EXPECT_EQ(windows.FocusedControl(Wnd()), Dlg::kIdView);
        constexpr unsigned kEscape = 0xff1b;
        windows.PressKey(Wnd(), KeyEvent{kEscape, 0});
        EXPECT_FALSE(Wnd().IsVisible());
        if (row.layer) {
            EXPECT_TRUE(workbench->IsForeground()) << "the layer surface gives the keyboard back";
        }
        popups->DestroyPopup();
        Settle();
    }
    popups.reset();
    Settle();
    // An empty saved value means the variable was unset before, so it is removed rather than set
    // to empty.
    if (savedBus.empty())
        g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        g_setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), TRUE);
}
