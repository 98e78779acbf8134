// The main frame on a real GTK window: the desktop's close hides it to the tray with the
// balloon, and message 2024 brings it back with the focus.
#include "tests/support/RecordingTray.h"

#include "client/ui/MainFrame.h"

#include "common/MainLoop.h"
#include "platform/web/FakeWebView.h"
#include "platform/window/WindowGtk.h"

#include "tests/support/WebGuiSupport.h"
#include "tests/support/ViewTestRig.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace std::chrono_literals;

namespace {

// Stands in for the frame's owner. It records each page call by name and counts closes, so the
// test can tell hiding to the tray apart from a real close.
class Owner final : public IMainFrameOwner {
public:
    bool PreTranslateKey(const KeyEvent&) override { return false; }
    // Answers every page call with 1 and keeps only its name; the arguments and the result slot
    // are ignored.
    int CallPage(const std::u16string& name, std::span<const VARIANT>, VARIANT*) override {
        calls.push_back(name);
        return 1;
    }
    Window* LoginWindow() override { return nullptr; }
    void OnMainFrameClosed() override { ++closed; }

    std::vector<std::u16string> calls;
    int closed = 0;
};

// Finds a GTK toplevel by title; if several match, the last one in the list wins. Only the list is
// freed, because gtk_window_list_toplevels does not reference the windows it returns.
GtkWindow* ToplevelNamed(const char* title) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) found = GTK_WINDOW(l->data);
    g_list_free(all);
    return found;
}

TEST(MainFrameGtkTest, DesktopCloseHidesToTheTrayAndRestoreBringsItBack) {
    // Being static, the private display is set up once and outlives this test, up to the end of
    // the process.
    static WebTest::PrivateDisplay display;
    auto desktop = CreateGtkWindowSystem();
    ASSERT_TRUE(desktop);
    FakeWeb web;
    web.Add(u"about:blank", FakePage{});
    ViewTest::FakeApp app;
    Owner owner;
    apptest::RecordingTray tray;
    CMainFrame frame(owner, *desktop);
    ASSERT_TRUE(frame.Create(app, [&](IWebViewHost& host) { return std::make_unique<FakeWebView>(web, host); }));
    EXPECT_EQ(app.target.Get(), frame.View()) << "the main view registers itself as the script target";
    frame.SetTray(&tray);
    frame.Wnd().SetText(u"Lanyx");
    frame.Wnd().Show(ShowCommand::Show);
    frame.Wnd().BringToForeground();
    // The close below is aimed at a window that is already shown and focused; RunUntil fails the
    // test after 5 seconds.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return frame.Wnd().IsForeground(); }, 5s));

    // The native window is found through the title set above, as the desktop sees it.
    GtkWindow* native = ToplevelNamed("Lanyx");
    ASSERT_NE(native, nullptr);
    // gtk_window_close acts like the window manager's close button: it sends a delete event
    // instead of calling the frame directly.
    gtk_window_close(native);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(native)); }, 5s));
    EXPECT_FALSE(frame.Wnd().IsVisible());
    EXPECT_FALSE(frame.Wnd().IsDestroyed()) << "closing only hides";
    EXPECT_EQ(owner.closed, 0);
    EXPECT_TRUE(tray.visible);
    EXPECT_EQ(tray.balloonTitle, u"Lanyx提示");
    ASSERT_TRUE(MainLoop::RunUntil([&] { return !tray.visible; }, 6s)) << "timer 6 hides the balloon";

    // Restoring goes through a posted message, so it passes through the frame's own message
    // handling. The restore also asks the page to reset its message counter, which is checked
    // below.
    frame.Wnd().PostMessage(WindowMessage::kRestoreActivate);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return frame.Wnd().IsForeground(); }, 5s));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(native)));
    EXPECT_EQ(owner.calls, (std::vector<std::u16string>{u"es_resetMessageQueueCounter"}));

    // Timer 4 closes the frame for good, which ends the program.
    frame.Wnd().SetTimer(CMainFrame::kExitTimer, 50);
    // The wait ends at the first close reported to the owner; the check after it shows the window
    // was really destroyed.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return owner.closed == 1; }, 5s));
    EXPECT_TRUE(frame.Wnd().IsDestroyed());
}

}  // namespace
