// The About box on the in-memory desktop: its controls, the link, and every way it goes away.
#include "client/app/AboutBox.h"

#include "common/MainLoop.h"
#include "platform/window/WindowHeadless.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

class AboutBoxTest : public ::testing::Test {
protected:
    // The predicate never holds, so this runs the main loop for the full 20 ms and processes
    // pending events.
    void Settle() { MainLoop::RunUntil([] { return false; }, 20ms); }

    HeadlessWindowSystem desktop;
    std::vector<std::string> opened;
    // Declared after desktop and opened so both exist when the box is built; the link callback
    // records each address the box asks to open.
    CAboutBox box{desktop, "http://127.0.0.1:18080/", [this](const std::string& url) { opened.push_back(url); }};
};

TEST_F(AboutBoxTest, ShowsTheProductTheAddressAndOkWithTheKeyboardOnOk) {
    box.Show();
    Window* w = box.Shown();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->IsVisible());
    EXPECT_TRUE(w->IsForeground());
    EXPECT_EQ(w->Text(), u"关于 Lanyx");
    struct Row {
        UINT id;
        ControlKind kind;
        const char16_t* text;
    } rows[] = {
        {CAboutBox::kIdProduct, ControlKind::Label, u"Lanyx2.4 Beta 2.4.5"},
        {CAboutBox::kIdLink, ControlKind::Link, u"http://127.0.0.1:18080/"},
        {CAboutBox::kIdOk, ControlKind::PushButton, u"确定"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(w->ControlOptionsOf(row.id).kind, row.kind);
        EXPECT_EQ(w->ControlOptionsOf(row.id).text, row.text);
    }
    // The box opens with the keyboard focus on its Ok button.
    EXPECT_EQ(desktop.FocusedControl(*w), CAboutBox::kIdOk);
    // Tab reaches the link; Enter on it opens the address and leaves the box up.
    desktop.PressKey(*w, KeyEvent{0xff09, 0});
    EXPECT_EQ(desktop.FocusedControl(*w), CAboutBox::kIdLink);
    desktop.PressKey(*w, KeyEvent{0xff0d, 0});
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:18080/"});
    // Activating the link records the address but leaves the same window shown.
    EXPECT_EQ(box.Shown(), w);
}

TEST_F(AboutBoxTest, OkEscapeAndTheDesktopsCloseTakeItDownAndASecondShowReusesTheOpenOne) {
    enum class Way { Ok, Escape, DesktopClose, Shutdown };
    for (Way way : {Way::Ok, Way::Escape, Way::DesktopClose, Way::Shutdown}) {
        SCOPED_TRACE(static_cast<int>(way));
        box.Show();
        Window* first = box.Shown();
        ASSERT_TRUE(first);
        // A second Show while a box is up keeps the open window instead of making another.
        box.Show();
        EXPECT_EQ(box.Shown(), first) << "one box at a time";
        switch (way) {
            case Way::Ok: desktop.ClickControl(*first, CAboutBox::kIdOk); break;
            case Way::Escape: EXPECT_TRUE(desktop.PressKey(*first, KeyEvent{0xff1b, 0})); break;
            case Way::DesktopClose: desktop.RequestClose(*first); break;
            case Way::Shutdown: box.Close(); break;
        }
        EXPECT_EQ(box.Shown(), nullptr);
        // Lets the closed window finish going away before the next round shows the box again.
        Settle();
    }
    // None of the four ways of closing activated the link.
    EXPECT_TRUE(opened.empty());
}

}  // namespace
