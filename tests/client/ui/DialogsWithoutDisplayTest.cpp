// A program without a display (the headless application in tests, a session whose display
// went away): a notice is dropped, and nothing crashes. The close prompt needs no display of
// its own: it asks on the desktop it is given, the in-memory one here.
#include "tests/support/ViewTestRig.h"

#include "client/ui/BazaroCloseNotifyMsgDlg.h"
#include "client/ui/NotifyMsgPopup.h"
#include "platform/window/WindowHeadless.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

TEST(DialogsWithoutDisplay, NoticeIsDroppedAndThePromptAsksOnTheDesktopItIsGiven)
{
    ViewTest::FakeApp app;
    HeadlessWindowSystem windows;
    int browsers = 0;
    CNotifyMsgPopup popups(app, windows, [&](IWebViewHost&) -> std::unique_ptr<IWebView> {
        ++browsers;
        return nullptr;
    });
    ViewTest::LogCapture log;
    EXPECT_EQ(popups.ShowNotifyMsg(u"通知", u"<b>正文</b>", u"http://app.test/"), nullptr);
    EXPECT_EQ(popups.Popup(), nullptr);
    EXPECT_EQ(browsers, 1) << "the popup asked for its browser once";
    EXPECT_EQ(log.Count("cannot create the notification popup; the notice is dropped"), 1);

    app.agent.SetCloseAllorReserve(1);
    app.agent.SetCloseTips(1);
    HeadlessWindowSystem desktop;
    CBazaroCloseNotifyMsgDlg prompt(desktop, app.agent);
    int answer = 0;
    ASSERT_TRUE(prompt.Ask([&answer](int result) { answer = result; }));
    EXPECT_TRUE(prompt.Wnd().IsVisible());
    EXPECT_EQ(answer, 0) << "the exit waits for the agent";
    desktop.ClickControl(prompt.Wnd(), CBazaroCloseNotifyMsgDlg::kIdDoNotAsk);
    desktop.ClickControl(prompt.Wnd(), CBazaroCloseNotifyMsgDlg::kIdOk);
    EXPECT_EQ(answer, CBazaroCloseNotifyMsgDlg::kIdOk);
    EXPECT_EQ(app.agent.CloseAllorReserve(), 1u);
    EXPECT_EQ(app.agent.CloseTips(), 0u);
    EXPECT_EQ(gdk_display_get_default(), nullptr) << "the prompt opened a display";
}
