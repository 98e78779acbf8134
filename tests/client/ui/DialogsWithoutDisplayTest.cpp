// A program without a display (the headless application in tests, a session whose display
// went away): a notice is dropped and the exit is not held up, and nothing crashes.
#include "tests/support/ViewTestRig.h"

#include "client/ui/BazaroCloseNotifyMsgDlg.h"
#include "client/ui/NotifyMsgPopup.h"
#include "platform/window/WindowHeadless.h"

#include <gtest/gtest.h>

TEST(DialogsWithoutDisplay, NoticeIsDroppedAndThePromptLetsTheExitGoOn)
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
    CBazaroCloseNotifyMsgDlg prompt(app.agent);
    bool answered = false;
    EXPECT_FALSE(prompt.Ask([&answered](int) { answered = true; }));
    EXPECT_FALSE(answered) << "the caller goes on with the stored choices";
    EXPECT_EQ(app.agent.CloseAllorReserve(), 1u);
    EXPECT_EQ(app.agent.CloseTips(), 1u);
}
