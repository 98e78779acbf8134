// What the view's side jobs do on their own timers beyond what LanyxViewTest shows: ticks
// that pile up while the page has not answered, a relogin asked for twice, and no timer
// left running once the view goes, whichever way it goes.
#include "tests/support/ViewTestRig.h"

#include "client/session/LanyxHosts.h"
#include "client/web/FailureReporter.h"
#include "client/web/PageSizer.h"
#include "client/web/ReloginCountdown.h"
#include "common/MainLoop.h"
#include "common/ZRTimer.h"

using namespace ViewTest;

namespace {

class ViewTimersTest : public ViewFixture {
protected:
    /// The login page, whose opening starts the sizing; it never answers with a size.
    void ShowLoginPage() {
        const std::u16string login = u"http://" + TextConv::FromUtf8(LanyxHosts::CgiHost()) + u"/mcs_login";
        AddPage(login, u"login");
        Show(login);
    }
};

TEST_F(ViewTimersTest, SizingTicksThatComeWhileACallWaitsAskThePageOnce) {
    MakeView();
    ShowLoginPage();
    // The page shows a dialog: queued steps wait, the ticks go on.
    MainLoop::HoldTopLevel();
    clock.Advance(3 * CPageSizer::kSizingMs);
    EXPECT_EQ(PageCalls(u"es_getDefaultSize"), 0);
    MainLoop::ReleaseTopLevel();
    app.RunPosted();
    EXPECT_EQ(PageCalls(u"es_getDefaultSize"), 1);
    // Once the call has run, the next tick asks again.
    clock.Advance(CPageSizer::kSizingMs);
    app.RunPosted();
    EXPECT_EQ(PageCalls(u"es_getDefaultSize"), 2);
}

TEST_F(ViewTimersTest, SecondReloginRequestStartsTheCountdownOver) {
    MakeView();
    Show(kHome);
    view->StartRelogin();
    clock.Advance(CReloginCountdown::kReloginMs - 1000);
    view->StartRelogin();
    EXPECT_EQ(app.session.pings, 2);
    clock.Advance(CReloginCountdown::kReloginMs - 1);
    app.RunPosted();
    EXPECT_EQ(PageCalls(u"es_doRelogin"), 0);
    clock.Advance(1);
    app.RunPosted();
    EXPECT_EQ(PageCalls(u"es_doRelogin"), 1);
    clock.Advance(3 * CReloginCountdown::kReloginMs);
    app.RunPosted();
    EXPECT_EQ(PageCalls(u"es_doRelogin"), 1);
}

TEST_F(ViewTimersTest, NoTimerOutlivesTheView) {
    struct Row {
        const char* how;
        bool destroy;  // the frame's destroy message first, or only the last reference let go
    };
    for (const Row& r : {Row{"destroyed", true}, Row{"released", false}}) {
        SCOPED_TRACE(r.how);
        pageCalls.clear();
        app.session.loginUtc = 0;
        const std::size_t before = ZRTimer::Count();
        // Not the script target, so that letting go of the view frees it.
        MakeView(FrameKind::Secondary, /*hostSetup=*/false);
        ShowLoginPage();
        view->StartRelogin();
        ASSERT_GT(ZRTimer::Count(), before);
        // A destroyed view may still be held a while (a page call on the stack, a posted step).
        if (r.destroy) view->OnDestroy();
        else view = nullptr;
        app.RunPosted();
        EXPECT_EQ(ZRTimer::Count(), before);
        clock.Advance(2 * CFailureReporter::kReportMs);
        app.RunPosted();
        EXPECT_EQ(PageCalls(u"es_getDefaultSize"), 0);
        EXPECT_EQ(PageCalls(u"es_doRelogin"), 0);
        EXPECT_EQ(app.session.loginUtc, 0u);
        view = nullptr;
    }
}

}  // namespace
