// CLanyxView on a fake browser with the test clock: set-up, the navigation rules, sizing,
// title changes, flashing, the relogin countdown, page calls and the destroy sequence.
#include "tests/support/ViewTestRig.h"

#include "client/web/FailureReporter.h"
#include "client/web/FlashCycle.h"
#include "client/web/PageSizer.h"
#include "client/web/ReloginCountdown.h"

#include "client/session/LanyxHosts.h"

using namespace ViewTest;

namespace {

// The table tests rebuild the view with MakeView for each row and end each row with OnDestroy and
// RunPosted, so one row's timers and posted work cannot reach the next.
class LanyxViewTest : public ViewFixture {};

// A main frame that does its own set-up starts on about:blank, puts its text on the frame and
// registers once as the application's script target.
TEST_F(LanyxViewTest, InitialUpdateShowsBlankPageTitlesFrameAndRegistersAsScriptTarget) {
    MakeView();
    EXPECT_EQ(browser->Url(), u"about:blank");
    EXPECT_EQ(frame.text, u"Lanyx");
    EXPECT_TRUE(view->Registered());
    // The application holds the view through its ILanyxHTMLView interface, so the test compares
    // that pointer and not the class pointer.
    EXPECT_EQ(app.target.Get(), static_cast<ILanyxHTMLView*>(view.Get()));
    // Every page of an allowed host reaches window.external.
    Show(kHome);
    EXPECT_TRUE(browser->ExternalGranted());
    EXPECT_EQ(browser->External(), view->External());
}

TEST_F(LanyxViewTest, HostedViewNeitherNavigatesNorRegisters) {
    // With hostSetup false the host does the set-up, so the view neither navigates, sets frame
    // text, registers nor changes the application's target.
    MakeView(FrameKind::Popup, /*hostSetup=*/false);
    EXPECT_TRUE(browser->Url().empty());
    EXPECT_TRUE(frame.text.empty());
    EXPECT_FALSE(view->Registered());
    EXPECT_TRUE(app.targetChanges.empty());
    // It still gives its pages window.external.
    EXPECT_EQ(browser->External(), view->External());
}

TEST_F(LanyxViewTest, BeforeNavigateErrorAndLoginRules) {
    const std::u16string cgi = TextConv::FromUtf8(LanyxHosts::CgiHost());
    // Each row gives a navigation request, whether OnBeforeNavigate cancels it, and whether the
    // frame gets sized afterwards.
    struct Row {
        std::u16string url;
        std::uint32_t flags;
        std::u16string target;
        bool cancel;
        bool sizing;
    };
    const Row rows[] = {
        {u"res://ieframe.dll/dnserror.htm", 0, u"", true, true},
        {u"res://ieframe.dll/dnserror.htm", 0, u"side", false, false},
        {u"http://app.test/res://ieframe.dll/x.htm", 0, u"", false, false},
        {u"res://lanyx/notes.htm", 0, u"", false, false},
        {u"http://" + cgi + u"/mcs_login?step=2", 0, u"", false, true},
        {u"http://" + cgi + u"/mcs_login?step=2", kNavRedirect, u"", false, false},
        {u"http://other.test/mcs_login", 0, u"", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(r.url) + " target " + U8(r.target));
        // pageCalls is cleared before the new view is made, so the counts below cover this row
        // alone.
        pageCalls.clear();
        MakeView();
        Show(kHome);
        NavigationRequest req;
        req.url = r.url;
        req.flags = r.flags;
        req.targetFrame = r.target;
        bool cancel = false;
        // The view returns its decision through cancel, the way a browser event handler does.
        view->OnBeforeNavigate(*browser, req, cancel);
        EXPECT_EQ(cancel, r.cancel);
        // The error page replaces the cancelled page in posted work, so posted work is drained
        // before the URL is checked.
        app.RunPosted();
        if (r.cancel) {
            // The page hears about it first, then the error page replaces it.
            ASSERT_EQ(PageCalls(u"es_setCheckLogout"), 1);
            // The page is told with one unsigned argument, 0.
            EXPECT_EQ(pageCalls[0].args[0].vt, VT_UI4);
            EXPECT_EQ(pageCalls[0].args[0].ulVal, 0u);
            EXPECT_EQ(browser->Url(), ErrorPage());
        } else {
            EXPECT_EQ(PageCalls(u"es_setCheckLogout"), 0);
            EXPECT_EQ(browser->Url(), kHome);
        }
        // One sizing period later, any sizing timer this row started has fired once.
        clock.Advance(CPageSizer::kSizingMs);
        app.RunPosted();
        // The error page answers its size at once; the home page never does.
        const bool asked = r.cancel ? !frame.resizes.empty() : PageCalls(u"es_getDefaultSize") == 1;
        EXPECT_EQ(asked, r.sizing);
        // Destroying here also stops any sizing timer before the next row builds its view.
        view->OnDestroy();
        app.RunPosted();
    }
}

// A failed load ends on the error page, which gives the frame its title; one sizing period later
// the frame is resized and centred to the size that page answers.
TEST_F(LanyxViewTest, FailedLoadShowsErrorPageAndSizesFrameToIt) {
    MakeView();
    Show(kHome);
    // Capture starts after the home page is shown, so the count covers only the failed load.
    LogCapture calls;
    Show(u"http://app.test/unreachable");
    // The failed document has no script; the call is made all the same.
    EXPECT_EQ(calls.Count("CLanyxView::CallJavaScript:es_setCheckLogout enter"), 1);
    EXPECT_EQ(browser->Url(), ErrorPage());
    EXPECT_EQ(frame.text, u"Lanyx2.4");
    clock.Advance(CPageSizer::kSizingMs);
    app.RunPosted();
    // The browser margin applies on both sides, hence twice; the expected outer size is 248 by 526
    // plus that margin, plus the frame's chrome.
    const int margin = 2 * CPageSizer::kBrowserMargin;
    ASSERT_EQ(frame.resizes.size(), 1u);
    EXPECT_EQ(frame.resizes[0], std::make_pair(248 + margin + FakeFrame::kChromeWidth, 526 + margin + FakeFrame::kChromeHeight));
    EXPECT_EQ(frame.centred, 1);
    // Answered: the timer is gone.
    LogCapture log;
    // Ten more periods with no es_getDefaultSize call show that the timer stopped after the first
    // answer.
    clock.Advance(10 * CPageSizer::kSizingMs);
    app.RunPosted();
    EXPECT_EQ(log.Count("CLanyxView::CallJavaScript:es_getDefaultSize enter"), 0);
}

// Connection, scheme and other failures lead to the error page; a CannotShow failure leaves the
// home page in place.
TEST_F(LanyxViewTest, OnlyAPageThatCannotBeReachedGivesWayToTheErrorPage) {
    struct Row {
        LoadFailureKind kind;
        bool errorPage;
    };
    const Row rows[] = {
        {LoadFailureKind::Connection, true},
        {LoadFailureKind::UnsupportedScheme, true},
        {LoadFailureKind::Other, true},
        {LoadFailureKind::CannotShow, false},  // content to save, not a broken page
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        MakeView();
        Show(kHome);
        // Only the kind changes between rows, so the kind alone decides the outcome.
        LoadFailure failure{u"http://app.test/file.bin", u"failed", 1, r.kind};
        // OnLoadFailed returns true for every kind; only the page that follows differs.
        EXPECT_TRUE(view->OnLoadFailed(*browser, failure));
        app.RunPosted();
        EXPECT_EQ(browser->Url(), r.errorPage ? ErrorPage() : std::u16string(kHome));
        view->OnDestroy();
        app.RunPosted();
    }
}

// The fake web is reset to hold only about:blank, so the error page fails to load as well; the
// view must not post another attempt, which the zero count of posted tasks shows.
TEST_F(LanyxViewTest, ErrorPageThatCannotLoadIsNotRetriedForever) {
    web = FakeWeb();
    web.Add(u"about:blank", {});
    MakeView();
    Show(u"http://app.test/unreachable");
    EXPECT_EQ(app.RunPosted(), 0);
    // The browser stays on the error page's address even though that page did not load.
    EXPECT_EQ(browser->Url(), ErrorPage());
}

TEST_F(LanyxViewTest, SizingKeepsAskingUntilThePageAnswersWithASize) {
    struct Row {
        CVariant answer;
        bool resized;
        const char* line;
    };
    // A LONG, text that is not a pair, and a pair with a negative width are all refused, so the
    // page is asked again on each of the three ticks; 300,200 is accepted on the first tick and
    // the asking stops.
    const Row rows[] = {
        {CVariant(LONG{5}), false, "CallJavaScript es_getDefaultSize:: return value is not BSTR"},
        {CVariant(u"abc"), false, nullptr},
        {CVariant(u"-5,10"), false, nullptr},
        {CVariant(u"300,200"), true, "CallJavaScript es_getDefaultSize:: nWidth = 300,nHeight= 200"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(CVariant(r.answer).Text()));
        // A fresh frame for each row keeps one row's resizes out of the next row's count.
        frame = FakeFrame();
        pageCalls.clear();
        // sizeAnswer is what the fake page returns from es_getDefaultSize in this row.
        sizeAnswer = r.answer;
        MakeView();
        // The login page on the CGI host is used because the navigation rules make it a page that
        // starts sizing.
        const std::u16string login = u"http://" + TextConv::FromUtf8(LanyxHosts::CgiHost()) + u"/mcs_login";
        AddPage(login, u"login");
        LogCapture log;
        Show(login);
        for (int tick = 0; tick < 3; ++tick) {
            clock.Advance(CPageSizer::kSizingMs);
            app.RunPosted();
        }
        EXPECT_EQ(PageCalls(u"es_getDefaultSize"), r.resized ? 1 : 3);
        if (r.line) {
            // The refused LONG logs its line on each of the three ticks; the accepted pair logs
            // its size once.
            EXPECT_EQ(log.Count(r.line), r.resized ? 1 : 3);
        }
        if (r.resized) {
            ASSERT_EQ(frame.resizes.size(), 1u);
            // 300 by 200 becomes 304 by 204 with the four pixels of browser margin, and then the
            // frame's chrome is added.
            EXPECT_EQ(frame.resizes[0], std::make_pair(304 + FakeFrame::kChromeWidth, 204 + FakeFrame::kChromeHeight));
        } else {
            EXPECT_TRUE(frame.resizes.empty());
        }
        view->OnDestroy();
        app.RunPosted();
    }
}

// The requested size plus the four-pixel margin equals the current client area, so SetWebSize
// finds nothing to change and neither resizes nor centres the frame.
TEST_F(LanyxViewTest, SizeThatAlreadyFitsLeavesFrameAlone) {
    MakeView();
    const FrameRect page = frame.ViewClientRect();
    view->SetWebSize(page.Width() - 4, page.Height() - 4);
    EXPECT_TRUE(frame.resizes.empty());
    EXPECT_EQ(frame.centred, 0);
}

// The home page's title becomes the frame text, and only the caption strip is repainted, once.
TEST_F(LanyxViewTest, TitleChangeSetsFrameTextAndRepaintsCaptionStrip) {
    MakeView();
    Show(kHome);
    EXPECT_EQ(frame.text, u"Home");
    ASSERT_EQ(frame.invalidated.size(), 1u);
    const FrameRect client = frame.ClientRect();
    // The strip starts at the client's top-left corner, is 30 high and stops 44 short of the right
    // edge.
    EXPECT_EQ(frame.invalidated[0], (FrameRect{0, 0, client.right - 44, 30}));
    EXPECT_EQ(frame.updates, 1);
    // The same title again, or none, repaints nothing.
    Show(kHome);
    web.Add(u"http://app.test/untitled", {});
    Show(u"http://app.test/untitled");
    EXPECT_EQ(frame.text, u"Home");
    EXPECT_EQ(frame.updates, 1);
}

// A popup keeps the text its frame already has and invalidates nothing.
TEST_F(LanyxViewTest, PopupKeepsItsTitle) {
    MakeView(FrameKind::Popup, false);
    frame.text = u"notice";
    Show(kHome);
    EXPECT_EQ(frame.text, u"notice");
    EXPECT_TRUE(frame.invalidated.empty());
}

// Four periods toggle the caption four times; the fifth tick flashes the taskbar once and ends the
// toggling.
TEST_F(LanyxViewTest, FlashRequestTogglesCaptionThenLeavesTaskbarAsking) {
    MakeView();
    view->FlashWindow();
    EXPECT_TRUE(frame.flashing);
    clock.Advance(4 * CFlashCycle::kPeriodMs);
    EXPECT_EQ(frame.captionFlashes, 4);
    EXPECT_EQ(frame.taskbarFlashes, 0);
    clock.Advance(CFlashCycle::kPeriodMs);
    EXPECT_EQ(frame.taskbarFlashes, 1);
    // Ten more periods change neither count, because the cycle has no ticks left.
    clock.Advance(10 * CFlashCycle::kPeriodMs);
    EXPECT_EQ(frame.captionFlashes, 4);
    EXPECT_EQ(frame.taskbarFlashes, 1);
    EXPECT_TRUE(frame.flashing);  // until the user brings the frame to the front
}

TEST_F(LanyxViewTest, SecondFlashRequestRestartsTheCycle) {
    MakeView();
    view->FlashWindow();
    clock.Advance(CFlashCycle::kPeriodMs);
    // Count is 1 at the request and 2 after one tick, that is, the number of ticks plus one.
    ASSERT_EQ(view->Flash()->Count(), 2);
    // The second request comes 100 ms into the next period.
    clock.Advance(100);
    view->FlashWindow();
    EXPECT_EQ(view->Flash()->Count(), 1);
    EXPECT_EQ(frame.stopFlashes, 1);
    // The restarted timer runs a full period from the second request.
    clock.Advance(CFlashCycle::kPeriodMs - 1);
    // On the old schedule the next toggle would have fired 100 ms after the request's period
    // began; moving period minus 1 past the request crosses that point with no toggle.
    EXPECT_EQ(frame.captionFlashes, 1);
    clock.Advance(1);
    EXPECT_EQ(frame.captionFlashes, 2);
}

// When the frame is already in front at the first tick, that tick ends the cycle with no toggle
// and sets Count to 0.
TEST_F(LanyxViewTest, ForegroundFrameEndsCycleOnNextTick) {
    MakeView();
    view->FlashWindow();
    frame.foreground = true;
    clock.Advance(CFlashCycle::kPeriodMs);
    EXPECT_EQ(frame.captionFlashes, 0);
    EXPECT_EQ(frame.taskbarFlashes, 0);
    EXPECT_FALSE(frame.flashing);
    EXPECT_EQ(view->Flash()->Count(), 0);
}

TEST_F(LanyxViewTest, StopRequestEndsCycleLeavingCaptionNormal) {
    struct Row {
        int ticksBeforeStop;  // count = ticks + 1
        int extraToggles;
    };
    // One tick leaves Count at 2 and the stop tick adds no toggle; two ticks leave Count at 3 and
    // the stop tick adds one, so both rows end on an odd total of 1 and 3.
    for (const Row& r : {Row{1, 0}, Row{2, 1}}) {
        SCOPED_TRACE(r.ticksBeforeStop);
        frame = FakeFrame();
        app.trayStops = 0;
        MakeView();
        view->FlashWindow();
        clock.Advance(r.ticksBeforeStop * CFlashCycle::kPeriodMs);
        // StopFlashWindow stops the tray animation and the frame's flash right away but leaves one
        // last tick pending.
        view->StopFlashWindow();
        EXPECT_EQ(app.trayStops, 1);
        EXPECT_EQ(frame.stopFlashes, 1);
        EXPECT_TRUE(view->Flash()->StopPending());
        // That pending tick flashes the taskbar once, stops the tray a second time and sets Count
        // to 0.
        clock.Advance(CFlashCycle::kPeriodMs);
        EXPECT_EQ(frame.captionFlashes, r.ticksBeforeStop + r.extraToggles);
        EXPECT_EQ(frame.taskbarFlashes, 1);
        EXPECT_EQ(app.trayStops, 2);
        EXPECT_EQ(view->Flash()->Count(), 0);
        // Later periods bring no more toggles.
        clock.Advance(5 * CFlashCycle::kPeriodMs);
        EXPECT_EQ(frame.captionFlashes, r.ticksBeforeStop + r.extraToggles);
        view->OnDestroy();
    }
}

// A secondary frame ignores both requests entirely, including the tray stop.
TEST_F(LanyxViewTest, FlashingOnlyConcernsTheMainFrame) {
    MakeView(FrameKind::Secondary, false);
    view->FlashWindow();
    view->StopFlashWindow();
    clock.Advance(10 * CFlashCycle::kPeriodMs);
    EXPECT_FALSE(frame.flashing);
    EXPECT_EQ(frame.captionFlashes + frame.taskbarFlashes + frame.stopFlashes, 0);
    EXPECT_EQ(app.trayStops, 0);
}

// A main frame whose host cannot flash: the page's requests change nothing but the tray.
TEST_F(LanyxViewTest, MainFrameThatCannotFlashIgnoresTheRequests) {
    frame.canFlash = false;
    MakeView();
    view->FlashWindow();
    clock.Advance(10 * CFlashCycle::kPeriodMs);
    view->StopFlashWindow();
    clock.Advance(10 * CFlashCycle::kPeriodMs);
    EXPECT_FALSE(frame.flashing);
    EXPECT_EQ(frame.captionFlashes + frame.taskbarFlashes + frame.stopFlashes, 0);
    EXPECT_EQ(view->Flash()->Count(), 0);
    EXPECT_EQ(app.trayStops, 1) << "the tray animation still stops";
    view->OnDestroy();
}

// The session values are kept distinct so that each of the four page arguments can be matched: uin
// 12345, extension 3, the best value 7 stored under web.test, and then the wall-clock seconds.
TEST_F(LanyxViewTest, ReloginCountdownCallsThePageAfterFiveSeconds) {
    ZRLog::SetClientLevelText(u"2");
    app.session.kfUin = 12345;
    app.session.kfExt = 3;
    app.session.best[u"web.test"] = 7;
    app.web.strHost = u"web.test";
    MakeView();
    Show(kHome);
    LogCapture log;
    // StartRelogin pings the server at once; the page call waits for the countdown.
    view->StartRelogin();
    EXPECT_EQ(app.session.pings, 1);
    // One millisecond short of kReloginMs, nothing has reached the page.
    clock.Advance(CReloginCountdown::kReloginMs - 1);
    app.RunPosted();
    EXPECT_EQ(PageCalls(u"es_doRelogin"), 0);
    clock.Advance(1);
    // now is read after the deciding millisecond, so it is the second at which the countdown
    // fired.
    const DWORD now = static_cast<DWORD>(clock.WallSeconds());
    // The session's login time is set before the page hears of it.
    EXPECT_EQ(app.session.loginUtc, now);
    app.RunPosted();
    ASSERT_EQ(PageCalls(u"es_doRelogin"), 1);
    const std::vector<CVariant>& args = pageCalls.back().args;
    ASSERT_EQ(args.size(), 4u);
    const DWORD want[] = {12345, 3, 7, now};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(args[i].vt, VT_UI4);
        EXPECT_EQ(args[i].ulVal, want[i]);
    }
    // The best value was looked up under the application's web host.
    EXPECT_EQ(app.session.bestAsked.back(), u"web.test");
    EXPECT_EQ(log.Count("CallJavaScript Relogin:: es_doRelogin(12345,3,7," + std::to_string(now) + ")"), 1);
    EXPECT_EQ(log.Count("DoPingServer Log:: EF_StartRelogin -- > DoPingServer"), 1);
    // Once only.
    clock.Advance(3 * CReloginCountdown::kReloginMs);
    app.RunPosted();
    EXPECT_EQ(PageCalls(u"es_doRelogin"), 1);
}

TEST_F(LanyxViewTest, PageCallCodesAndLogLines) {
    MakeView();
    FakePage page{u"calls", {}};
    page.functions[u"sum3"] = [](FakeScript&, std::span<const CVariant> a, CVariant& out) {
        // Page order: a1 - a2 * 10 + a3 * 100 tells the order apart.
        out = CVariant(LONG{a[0].lVal - a[1].lVal * 10 + a[2].lVal * 100});
        return S_OK;
    };
    page.functions[u"thrower"] = [](FakeScript& s, std::span<const CVariant>, CVariant&) { return s.Throw(u"boom"); };
    web.Add(u"http://app.test/calls", page);
    Show(u"http://app.test/calls");
    const std::string url = "http://app.test/calls";
    struct Row {
        const char16_t* name;
        bool wantResult;
        int code;
        std::vector<std::string> lines;
    };
    // A call that runs the function returns 1 whether or not a result is wanted, but without a
    // result pointer it logs two more lines; an unknown name and a throwing function both return
    // 0, and the throwing one logs its failed Invoke.
    const Row rows[] = {
        {u"sum3", true, 1,
         {"CLanyxView::CallJavaScript:sum3 enter", " URL\xEF\xBC\x9A " + url + " Function\xEF\xBC\x9Asum3", "sum3--GetIDsOfNames",
          "sum3--Invoke success", "CLanyxView::CallJavaScript:sum3 leave"}},
        {u"sum3", false, 1,
         {"CLanyxView::CallJavaScript:sum3 enter", " URL\xEF\xBC\x9A " + url + " Function\xEF\xBC\x9Asum3", "sum3--GetIDsOfNames",
          "sum3--Invoke success", "sum3--Invoke pvaResult == NULL", "sum3--CLanyxView::CallJavaScript No return value",
          "CLanyxView::CallJavaScript:sum3 leave"}},
        {u"missing", true, 0,
         {"CLanyxView::CallJavaScript:missing enter", " URL\xEF\xBC\x9A " + url + " Function\xEF\xBC\x9Amissing",
          "CLanyxView::CallJavaScript:missing leave"}},
        {u"thrower", true, 0,
         {"CLanyxView::CallJavaScript:thrower enter", " URL\xEF\xBC\x9A " + url + " Function\xEF\xBC\x9Athrower",
          "thrower--GetIDsOfNames", "thrower--Invoke FAILED(hr) errorid 2147614729",
          "CLanyxView::CallJavaScript:thrower leave"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(r.name) + (r.wantResult ? " with result" : ""));
        LogCapture log;
        // Arguments 1, 2, 3 in page order give 1 - 2*10 + 3*100 = 281.
        const std::vector<CVariant> args{CVariant(LONG{1}), CVariant(LONG{2}), CVariant(LONG{3})};
        CVariant result;
        EXPECT_EQ(view->CallJavaScript(std::u16string(r.name), AsVariants(args), r.wantResult ? &result : nullptr), r.code);
        EXPECT_EQ(log.Messages("CallJavaScript"), r.lines);
        // Each CallJavaScript line has to carry the view's function name and file tag, not only
        // the right text.
        for (const auto& l : log.lines) {
            if (l.category != "CallJavaScript") continue;
            EXPECT_EQ(l.function, "CLanyxView::CallJavaScript");
            EXPECT_EQ(l.file, ".\\LanyxView");
        }
        if (r.code == 1 && r.wantResult) {
            EXPECT_EQ(result.vt, VT_I4);
            EXPECT_EQ(result.lVal, 1 - 20 + 300);
        }
    }
    // Through the COM interface (last first), 1 is S_OK and anything else S_FALSE.
    CVariant lastFirst[3] = {CVariant(LONG{3}), CVariant(LONG{2}), CVariant(LONG{1})};
    CVariant sum;
    EXPECT_EQ(view->CallJavaScript(u"sum3", lastFirst, 3, &sum), S_OK);
    EXPECT_EQ(sum.lVal, 1 - 20 + 300) << "reversed once, into the page's order";
    // A missing function gives 0 through the string form and S_FALSE here; null arguments with a
    // count of 0 are accepted.
    EXPECT_EQ(view->CallJavaScript(u"missing", nullptr, 0, nullptr), S_FALSE);
}

// A popup that has shown no page has no document: the call logs the null document and returns
// kPageCallNoDocument, which the COM form maps to S_FALSE.
TEST_F(LanyxViewTest, PageCallWithoutDocumentReportsNoDocument) {
    MakeView(FrameKind::Popup, false);
    LogCapture log;
    EXPECT_EQ(view->CallJavaScript(std::u16string(u"es_x"), {}, nullptr), kPageCallNoDocument);
    EXPECT_EQ(log.Messages("CallJavaScript"),
              (std::vector<std::string>{"CLanyxView::CallJavaScript:es_x enter", "es_x-- CLanyxView::CallJavaScript lpDisp  == NULL"}));
    EXPECT_EQ(view->CallJavaScript(u"es_x", nullptr, 0, nullptr), S_FALSE);
}

// Navigate with null and GetMainWnd with null both still return S_OK; the window handed back is
// the application's main window.
TEST_F(LanyxViewTest, InterfaceNavigatesAndNamesMainWindow) {
    MakeView();
    EXPECT_EQ(view->Navigate(kHome.c_str()), S_OK);
    EXPECT_EQ(browser->Url(), kHome);
    EXPECT_EQ(view->Navigate(nullptr), S_OK);
    HWND wnd = nullptr;
    EXPECT_EQ(view->GetMainWnd(&wnd), S_OK);
    EXPECT_EQ(wnd, app.mainWindow);
    EXPECT_EQ(view->GetMainWnd(nullptr), S_OK);
    ComPtr<ILanyxHTMLView> asInterface;
    ASSERT_EQ(QueryTo(static_cast<ILanyxHTMLView*>(view.Get()), &asInterface), S_OK);
}

// An empty value, 1 or 7 keeps script errors silent and logs one WebView line for each; 0 and off
// log no WebView line.
TEST_F(LanyxViewTest, SilentSettingDecidesWhoHearsScriptErrors) {
    struct Row {
        const char16_t* value;
        bool silent;
    };
    for (const Row& r : {Row{u"", true}, Row{u"1", true}, Row{u"7", true}, Row{u"0", false}, Row{u"off", false}}) {
        SCOPED_TRACE(U8(r.value));
        app.settings[{u"setting", u"silent"}] = r.value;
        MakeView();
        Show(kHome);
        LogCapture log;
        browser->RaiseScriptError(u"oops", 3);
        EXPECT_EQ(log.Messages("WebView").size(), r.silent ? 1u : 0u);
        view->OnDestroy();
        app.RunPosted();
    }
}

// A link aimed at _blank is passed to the application with its address, not opened in this view.
TEST_F(LanyxViewTest, NewWindowRequestGoesToTheApplication) {
    MakeView();
    Show(kHome);
    browser->ClickLink(u"http://elsewhere.test/", u"_blank");
    ASSERT_EQ(app.newWindows.size(), 1u);
    EXPECT_EQ(app.newWindows[0].url, u"http://elsewhere.test/");
}

// A crash reloads the page and grants window.external again; a second crash right after posts no
// reload; after a reload and 10001 ms on the clock, a crash posts exactly one reload again.
TEST_F(LanyxViewTest, CrashedPageIsReloadedButNotInALoop) {
    MakeView();
    Show(kHome);
    browser->Crash();
    app.RunPosted();
    EXPECT_TRUE(browser->ExternalGranted());
    EXPECT_EQ(browser->Url(), kHome);
    browser->Crash();
    EXPECT_EQ(app.RunPosted(), 0);
    browser->Reload();
    clock.Advance(10001);
    browser->Crash();
    EXPECT_EQ(app.RunPosted(), 1);
}

// OnDestroy withdraws the target it set at creation, so the change log reads true then false; it
// also drops the browser, so page calls report no document.
TEST_F(LanyxViewTest, DestroyWithdrawsScriptTargetAndBrowser) {
    MakeView();
    Show(kHome);
    view->OnDestroy();
    EXPECT_EQ(app.targetChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(app.target.Get(), nullptr);
    EXPECT_EQ(view->WebView(), nullptr);
    EXPECT_EQ(view->CallJavaScript(std::u16string(u"es_x"), {}, nullptr), kPageCallNoDocument);
    // Nothing posted before the destroy reaches the gone browser.
    app.RunPosted();
    // Timers are gone with it.
    clock.Advance(CFailureReporter::kReportMs * 2);
}

// The AutoLogin record stored in the profile is read once while the view is made, which shows as
// one GetProfileBinary log line.
TEST_F(LanyxViewTest, AutoLoginRecordIsReadAtConstruction) {
    tagAutoLoginInfo::Build(777, 8, u"secret").Store(app.profile);
    LogCapture log;
    MakeView();
    EXPECT_EQ(view->AutoLoginRecord().dwBossId, 777u);
    EXPECT_EQ(view->AutoLoginRecord().dwWorkerId, 8u);
    EXPECT_EQ(view->AutoLoginRecord().szPassword, u"secret");
    EXPECT_EQ(log.Count("AfxGetApp()->GetProfileBinary AutoLogin"), 1);
}

// A binary value that does not decrypt leaves the record equal to a default-made one.
TEST_F(LanyxViewTest, UndecryptableRecordLeavesItZeroed) {
    const BYTE junk[112] = {1, 2, 3};
    app.profile.WriteBinary(u"AutoLogin", u"Info", junk);
    MakeView();
    EXPECT_EQ(view->AutoLoginRecord(), tagAutoLoginInfo{});
}

}  // namespace
