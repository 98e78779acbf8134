// The notice popup's "查 看" as a road to the desktop, with the table of UrlRoads.h: the real
// popup window (hence a display), its page on a fake browser, the real launch against the
// test's own desktop.
#include "UrlRoads.h"

#include "client/ui/NotifyMsgPopup.h"

#include "platform/web/FakeWebView.h"
#include "platform/web/WebPolicy.h"
#include "platform/window/WindowGtk.h"

#include <gtk/gtk.h>

using namespace ViewTest;
using namespace UrlRoads;

namespace {

class UrlOpenNotice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FakeDesktop::Get();  // before GIO first looks for applications
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    }

    void SetUp() override {
        desktop.ClearLogs();
        web.Add(TextConv::FromUtf8(BuiltInPageUrl(Shell::ProgramPath(), CBazaroNotifyMsgDlg::kPage)),
                FakePage{u"notice", {{u"win_onload", [](FakeScript&, std::span<const CVariant>, CVariant&) { return S_OK; }}}});
        windows = CreateGtkWindowSystem();
        ASSERT_NE(windows, nullptr);
        popups = std::make_unique<CNotifyMsgPopup>(app, *windows, [this](IWebViewHost& host) {
            return std::make_unique<FakeWebView>(web, host, ExternalPolicy{}, Shell::ProgramPath());
        });
    }
    void TearDown() override {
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

TEST_F(UrlOpenNotice, ViewOpensOnlyWhatTheRuleLetsOut) {
    Expected expected;
    for (const Row& row : kRows) {
        SCOPED_TRACE("address \"" + U8(row.url) + "\"");
        CBazaroNotifyMsgDlg* popup = popups->ShowNotifyMsg(u"通知", u"<b>正文</b>", row.url);
        ASSERT_NE(popup, nullptr);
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
    expected.Check(desktop);
}

}  // namespace
