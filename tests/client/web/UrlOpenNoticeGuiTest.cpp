// The notice popup's "查 看" as a road to the desktop, with the table of UrlRoads.h: the real
// popup window (hence a display), its page on a fake browser, the real launch against the
// test's own desktop; and the same button on the desktop notification that shows the notices
// where no popup can be placed, against a notification server on a private bus.
#include "UrlRoads.h"

#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateBus.h"

#include "client/ui/NotifyMsgPopup.h"

#include "platform/web/FakeWebView.h"
#include "platform/web/WebPolicy.h"
#include "platform/window/WindowGtk.h"
#include "platform/window/WindowHeadless.h"

#include <gtk/gtk.h>

using namespace ViewTest;
using namespace UrlRoads;

namespace {

// The fixture pairs a real GTK window system and the program's notice popups on fake browsers with
// the shared fake desktop, whose logs are cleared for each test.
class UrlOpenNotice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FakeDesktop::Get();  // before GIO first looks for applications
        // Without a display, gtk_init_check fails and the whole suite stops here.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    }

    void SetUp() override {
        desktop.ClearLogs();
        // The popup loads its built-in page from the program's path; the fake page answers only
        // win_onload.
        web.Add(TextConv::FromUtf8(BuiltInPageUrl(Shell::ProgramPath(), CBazaroNotifyMsgDlg::kPage)),
                FakePage{u"notice", {{u"win_onload", [](FakeScript&, std::span<const CVariant>, CVariant&) { return S_OK; }}}});
        windows = CreateGtkWindowSystem();
        ASSERT_NE(windows, nullptr);
        // Each popup's browser is a FakeWebView over the test's web with a default ExternalPolicy.
        popups = std::make_unique<CNotifyMsgPopup>(app, *windows, [this](IWebViewHost& host) {
            return std::make_unique<FakeWebView>(web, host, ExternalPolicy{}, Shell::ProgramPath());
        });
    }
    void TearDown() override {
        // The popups go first, then posted work and pending GLib events are drained, so nothing
        // left from this test runs in the next.
        popups.reset();
        app.RunPosted();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    FakeDesktop& desktop = FakeDesktop::Get();
    FakeApp app;
    FakeWeb web;
    std::unique_ptr<WindowSystem> windows;
    std::unique_ptr<CNotifyMsgPopup> popups;
};

// Each table address is shown in a new popup and its view button is pressed; the outcome judged
// from the log must match the table's notice column.
TEST_F(UrlOpenNotice, ViewOpensOnlyWhatTheRuleLetsOut) {
    Expected expected;
    for (const Row& row : kRows) {
        SCOPED_TRACE("address \"" + U8(row.url) + "\"");
        CBazaroNotifyMsgDlg* popup = popups->ShowNotifyMsg(u"通知", u"<b>正文</b>", row.url);
        ASSERT_NE(popup, nullptr);
        // Posted work carries out the popup's page load before the button is pressed.
        app.RunPosted();
        LogCapture log;
        popup->ViewDetail();
        EXPECT_TRUE(popup->Queue().Empty()) << "the notice is taken either way";
        const Fate fate = Judge(Observed(log), kNotice, row, false, false, U8(row.url), false, expected);
        EXPECT_EQ(std::string(Name(fate)), Name(row.fates[kNotice])) << "notice popup with \"" << U8(row.url) << "\"";
        if (fate != Fate::Desktop) {
            EXPECT_EQ(log.Messages("NotifyMsg").size(), 1u) << "the notice says it opened nothing";
        }
    }
    // Launches are checked once, after all rows, against what the desktop's scripts wrote.
    expected.Check(desktop);
}

TEST_F(UrlOpenNotice, ViewOnTheDesktopNotificationOpensOnlyWhatTheRuleLetsOut) {
    TrayTest::FakeNotificationServer server;
    ASSERT_TRUE(server.Start());
    HeadlessWindowSystem gnome;
    // A window system that can neither place top-level windows nor keep them above makes the
    // notices go to desktop notifications.
    gnome.SetCapabilities({.placeTopLevels = false, .keepAbove = false, .raiseWithoutToken = false, .layerSurfaces = false});
    GDBusConnection* bus = TrayTest::SessionBus();
    ASSERT_NE(bus, nullptr);
    CNotifyMsgPopup notices(app, gnome, WebViewFactory{}, bus);
    g_object_unref(bus);
    Expected expected;
    for (const Row& row : kRows) {
        SCOPED_TRACE("address \"" + U8(row.url) + "\"");
        // So ShowNotifyMsg returns no popup.
        EXPECT_EQ(notices.ShowNotifyMsg(u"通知", u"<b>正文</b>", row.url), nullptr);
        ASSERT_TRUE(TrayTest::WaitFor([&] { return notices.Notification()->Notifier().Shown(); }));
        LogCapture log;
        // The server invokes the view action on the latest notification, as a user's click would.
        server.Invoke(server.notified.back().id, "view");
        ASSERT_TRUE(TrayTest::WaitFor([&] { return notices.Notification()->Queue().Empty(); }));
        const Fate fate = Judge(Observed(log), kNotice, row, false, false, U8(row.url), false, expected);
        EXPECT_EQ(std::string(Name(fate)), Name(row.fates[kNotice])) << "notification with \"" << U8(row.url) << "\"";
        if (fate != Fate::Desktop) {
            EXPECT_EQ(log.Messages("NotifyMsg").size(), 1u) << "the notice says it opened nothing";
        }
        // Waiting for the notification to close keeps the next row's Shown wait from passing on
        // this row's notification.
        ASSERT_TRUE(TrayTest::WaitFor([&] { return !notices.Notification()->Notifier().Shown(); }));
    }
    expected.Check(desktop);
}

}  // namespace
