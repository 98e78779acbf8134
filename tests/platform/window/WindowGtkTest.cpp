// The GTK backend on a virtual display: what the desktop reports comes back as the same events
// the in-memory desktop fires.
#include "platform/window/WindowGtk.h"

#include "common/MainLoop.h"

#include "tests/support/AccessibleTree.h"
#include "tests/support/WebGuiSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// An owner that records each event the GTK backend delivers, so that a test can poll its fields
// from the main loop until the display has answered.
class Events : public IWindowEvents {
public:
    // Logs the message and answers 7 as handled; the timer test expects SendMessage to return
    // exactly this 7.
    bool OnMessage(Window&, UINT msg, WPARAM, LPARAM, LRESULT& result) override {
        messages.push_back(msg);
        result = 7;
        return true;
    }
    void OnTimer(Window&, UINT id) override { ++ticks[id]; }
    void OnCloseRequest(Window&) override { ++closeRequests; }
    // Sizes are kept as "WxH" text so that a test can compare them with the geometry strings
    // xdotool prints.
    void OnSize(Window&, ShowState, int w, int h) override { sizes.push_back(std::to_string(w) + "x" + std::to_string(h)); }
    void OnActivate(Window&, bool active) override { activations.push_back(active); }
    bool OnKey(Window&, const KeyEvent& k) override {
        keys.push_back(k);
        return true;
    }
    void OnMouse(Window&, const MouseEvent& e) override { mice.push_back(e); }
    void OnPaint(Window&, cairo_t*) override { ++paints; }

    std::vector<UINT> messages;
    std::map<UINT, int> ticks;
    int closeRequests = 0;
    std::vector<std::string> sizes;
    std::vector<bool> activations;
    std::vector<KeyEvent> keys;
    std::vector<MouseEvent> mice;
    int paints = 0;
};

// Runs a command line synchronously and returns its standard output with trailing newlines
// removed. When nothing was captured, the result is empty, which callers such as XId read as "not
// found yet".
std::string Shell(const std::string& command) {
    gchar* out = nullptr;
    gint status = 0;
    g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class WindowGtkTest : public ::testing::Test {
protected:
    // Every test in the suite shares the display and the window system. The desktop pointer is
    // released from its unique_ptr here and deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        // Our own display: tests in parallel would take the focus from each other.
        static WebTest::PrivateDisplay display;
        desktop = CreateGtkWindowSystem().release();
    }
    static void TearDownTestSuite() { delete desktop; }
    // If the backend could not be created, each test stops here with "no display" instead of using
    // a null desktop.
    void SetUp() override { ASSERT_NE(desktop, nullptr) << "no display"; }

    // The search is anchored with ^ and $ and limited to visible windows, so a hidden or not yet
    // mapped window gives an empty string, which tests poll on.
    static std::string XId(Window& w) {
        // The window's X id through its title, unique per test.
        return Shell("xdotool search --onlyvisible --name '^" + TextOf(w) + "$'");
    }
    // Narrows each UTF-16 unit to one byte, which keeps a title intact only when it is ASCII;
    // every title these tests pass to XId is ASCII.
    static std::string TextOf(Window& w) {
        std::string s;
        for (char16_t c : w.Text()) s += static_cast<char>(c);
        return s;
    }

    /// A shown window that has the focus; null when it never got it.
    static std::unique_ptr<Window> Focused(Events& e, const WindowRect& rect, const std::u16string& text) {
        WindowOptions o;
        o.rect = rect;
        o.text = text;
        auto w = desktop->CreateWindow(e, o);
        w->Show(ShowCommand::Show);
        w->BringToForeground();
        // BringToForeground only asks for the focus, which arrives later through the loop. This
        // waits up to five seconds for IsForeground before giving up with null.
        if (!MainLoop::RunUntil([&] { return w->IsForeground(); }, 5s)) return nullptr;
        return w;
    }

    static WindowSystem* desktop;
};
WindowSystem* WindowGtkTest::desktop = nullptr;

TEST_F(WindowGtkTest, ShownWindowTakesTheFocusAndReportsItsSize) {
    Events e;
    auto w = Focused(e, WindowRect::FromSize(100, 80, 254, 561), u"focus-test");
    ASSERT_TRUE(w);
    EXPECT_EQ(desktop->Foreground(), w.get());
    // Exactly one activation, true, is expected, so gaining the focus must not be reported twice.
    EXPECT_EQ(e.activations, (std::vector<bool>{true}));
    ASSERT_TRUE(MainLoop::RunUntil([&] { return e.paints > 0; }, 5s)) << "the paint hook runs";

    w->Move(WindowRect::FromSize(120, 90, 400, 300));
    // Waits on the X server's own geometry first, so the window's Rect and the last OnSize are
    // compared only after the resize has really happened.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return Shell("xdotool getwindowgeometry " + XId(*w)).find("400x300") != std::string::npos; }, 5s));
    EXPECT_EQ(w->Rect().Width(), 400);
    EXPECT_EQ(e.sizes.back(), "400x300");

    // The work area must be non-empty on the virtual display; its exact size is not checked.
    const WindowRect work = desktop->WorkArea();
    EXPECT_GT(work.Width(), 0);
    EXPECT_GT(work.Height(), 0);
    w->Destroy();
}

TEST_F(WindowGtkTest, KeysAndClicksReachTheOwner) {
    Events e;
    auto w = Focused(e, WindowRect::FromSize(300, 200, 254, 300), u"input-test");
    ASSERT_TRUE(w);
    const std::string id = XId(*w);
    ASSERT_FALSE(id.empty());

    Shell("xdotool key --window " + id + " alt+s");
    // The Alt key's own press comes first, as a plain key.
    auto letter = [&] {
        // The key log is searched afresh on each poll, since keys keep arriving while the loop
        // runs; the letter is matched by its upper-case value.
        return std::find_if(e.keys.begin(), e.keys.end(), [](const KeyEvent& k) { return k.key == 'S'; });
    };
    ASSERT_TRUE(MainLoop::RunUntil([&] { return letter() != e.keys.end(); }, 5s));
    // The modifiers must equal kModAlt, not merely contain it, so no other modifier may be
    // reported with the letter.
    EXPECT_EQ(letter()->modifiers, unsigned(kModAlt));

    // The coordinates are relative to the window, and the test expects the press to arrive with
    // the same 40,12 as client coordinates.
    Shell("xdotool mousemove --window " + id + " 40 12 click 1");
    // Waits for two mouse events; the first must be the press and the second the release.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return e.mice.size() >= 2; }, 5s));
    EXPECT_EQ(e.mice[0].action, MouseAction::Down);
    EXPECT_EQ(e.mice[0].x, 40);
    EXPECT_EQ(e.mice[0].y, 12);
    EXPECT_EQ(e.mice[1].action, MouseAction::Up);

    w->Destroy();
    // The Window object outlives Destroy and reports that it is gone.
    EXPECT_TRUE(w->IsDestroyed());
}

TEST_F(WindowGtkTest, AnX11DisplayDoesWhatItIsAskedAndAWindowWithATokenTakesTheFocus) {
    // A real X11 display is expected to place top-level windows, keep them above and raise them
    // without a token, and to make no layer surfaces.
    EXPECT_EQ(desktop->Capabilities(), (DisplayCapabilities{.placeTopLevels = true, .keepAbove = true,
                                                            .raiseWithoutToken = true, .layerSurfaces = false}));
    Events e;
    WindowOptions o;
    o.rect = WindowRect::FromSize(200, 150, 254, 300);
    o.text = u"token-test";
    // No Show call comes first; the test expects BringToForeground with a token to be enough to
    // get the focus.
    auto w = desktop->CreateWindow(e, o);
    // A window brought forward with the token a second program was started with takes the focus.
    w->BringToForeground("lanyx/second/4242-0-host_TIME1234");
    ASSERT_TRUE(MainLoop::RunUntil([&] { return w->IsForeground(); }, 5s));
    w->Destroy();
}

TEST_F(WindowGtkTest, TimersAndPostedMessagesRunOnTheLoop) {
    Events e;
    WindowOptions o;
    o.text = u"timer-test";
    auto w = desktop->CreateWindow(e, o);
    // Timer 4 fires every 20 ms, so three ticks need about 60 ms of loop time.
    w->SetTimer(4, 20);
    w->PostMessage(WindowMessage::kRestoreActivate);
    // SendMessage runs the owner at once and returns the 7 that Events answers. The posted message
    // runs only once the loop turns, so it is logged second.
    EXPECT_EQ(w->SendMessage(WindowMessage::kTrayCallback), 7);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return e.ticks[4] >= 3 && e.messages.size() == 2; }, 5s));
    EXPECT_EQ(e.messages, (std::vector<UINT>{WindowMessage::kTrayCallback, WindowMessage::kRestoreActivate}));
    w->KillTimer(4);
    const int ticks = e.ticks[4];
    // The predicate is never true, so this runs the loop for the full 100 ms; the tick count must
    // not move after KillTimer.
    MainLoop::RunUntil([] { return false; }, 100ms);
    EXPECT_EQ(e.ticks[4], ticks);
    w->Destroy();
}

// A frame keeps its hosted widget the size of the client area, as the skinned frames do. The
// widget's size request is the window's minimum, so a smaller window must not be held back by it.
TEST_F(WindowGtkTest, AFrameWithContentShrinksToASmallerSizeInOneGo) {
    // An owner that re-places the hosted widget over the whole client area on every size report.
    struct Framed : Events {
        Window* window = nullptr;
        void OnSize(Window& w, ShowState s, int width, int height) override {
            Events::OnSize(w, s, width, height);
            // window is set only after CreateWindow returns, so size reports made during creation
            // reach Events but are not forwarded to the content.
            if (window && window->Content()) window->PlaceContent(WindowRect::FromSize(0, 0, width, height));
        }
    } e;
    WindowOptions o;
    o.rect = WindowRect::FromSize(60, 40, 506, 635);
    o.text = u"shrink-test";
    auto w = desktop->CreateWindow(e, o);
    e.window = w.get();
    w->SetContent(gtk_drawing_area_new());
    w->PlaceContent(WindowRect::FromSize(0, 0, 506, 635));
    w->Show(ShowCommand::Show);
    auto size = [&] { return Shell("xdotool getwindowgeometry " + XId(*w)); };
    // Waits until the server shows the initial 506x635 before any resize, so the first shrink
    // starts from a known size.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return size().find("506x635") != std::string::npos; }, 5s)) << size();

    struct Row {
        int width, height;
    };
    // The rows shrink, then grow, then shrink again, each from the previous size, and each must be
    // reached by a single Move with no further call.
    for (const Row r : {Row{254, 561}, Row{600, 400}, Row{300, 200}}) {
        const std::string want = std::to_string(r.width) + "x" + std::to_string(r.height);
        SCOPED_TRACE(want);
        w->Move(WindowRect::FromSize(60, 40, r.width, r.height));
        // Generous: each look forks xdotool, which a loaded machine makes slow.
        EXPECT_TRUE(MainLoop::RunUntil([&] { return size().find(want) != std::string::npos; }, 15s)) << size();
    }
    w->Destroy();
}

// Controls are real widgets: an assistive technology sees each with its role, name, tip and
// state, and its action does what a click does; the pointer's hover reaches the owner's paint.
TEST_F(WindowGtkTest, ControlsAreAccessibleWidgetsWhoseActionsAndPointerReachTheOwner) {
    // An owner that tags each command with "+" when the control is checked at the moment the
    // command arrives, and counts paints of control 1 in the hover state.
    struct WithControls : Events {
        void OnCommand(Window& w, UINT id) override {
            commands.push_back(std::to_string(id) + (w.ControlStateOf(id).checked ? "+" : ""));
        }
        void OnPaintControl(Window&, UINT id, cairo_t* cr, int, int, const ControlState& state) override {
            if (id == 1 && state.hover) ++hoverPaints;
            cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
            cairo_paint(cr);
        }
        std::vector<std::string> commands;
        int hoverPaints = 0;
    } e;
    auto w = Focused(e, WindowRect::FromSize(200, 150, 300, 200), u"controls-test");
    ASSERT_TRUE(w);
    // Buttons get an 18-pixel square and other kinds a 200-pixel-wide row; every control gets
    // group 1 and the given vertical offset.
    auto add = [&](UINT id, ControlKind kind, const std::u16string& text, const std::u16string& tip, int y) {
        ControlOptions o;
        o.kind = kind;
        o.text = text;
        o.tip = tip;
        o.group = 1;
        o.rect = WindowRect::FromSize(20, y, kind == ControlKind::Button ? 18 : 200, 18);
        w->AddControl(id, o);
    };
    add(1, ControlKind::Button, u"关闭", u"关闭", 10);
    add(2, ControlKind::Label, u"退出系统时是否关闭所有正在会话的客户？", u"", 40);
    add(3, ControlKind::RadioButton, u"关闭所有会话并退出", u"", 70);
    add(4, ControlKind::RadioButton, u"退出但保留所有会话", u"", 95);
    add(5, ControlKind::CheckBox, u"不再提醒", u"", 120);
    // Checks the second radio button from the program; the accessible tree must then show it as
    // checked.
    w->SetControlChecked(4, true);
    // The predicate is never true, so the loop runs for 100 ms to let the widgets settle before
    // the accessibility tree is read.
    MainLoop::RunUntil([] { return false; }, 100ms);

    AtkObject* top = a11y::TopLevel("controls-test");
    ASSERT_TRUE(top);
    std::vector<std::string> tree;
    // The test expects each dumped line as the role, the quoted name, then the tip in parentheses
    // when there is one, and "checked" for a checked control.
    a11y::Dump(top, tree);
    for (const char* line : {"push button '关闭' (关闭)", "label '退出系统时是否关闭所有正在会话的客户？'",
                             "radio button '关闭所有会话并退出'", "radio button '退出但保留所有会话' checked",
                             "check box '不再提醒'"})
        EXPECT_NE(std::find(tree.begin(), tree.end(), line), tree.end()) << line;

    // Triggers the first action on the button, the first radio button and the check box, in that
    // order; each found object is unreferenced afterwards, as is the top level.
    for (const char* name : {"关闭", "关闭所有会话并退出", "不再提醒"}) {
        AtkObject* control = a11y::Find(top, name);
        ASSERT_TRUE(control && ATK_IS_ACTION(control)) << name;
        EXPECT_TRUE(atk_action_do_action(ATK_ACTION(control), 0)) << name;
        g_object_unref(control);
    }
    g_object_unref(top);
    // The actions reach the owner through the loop, so this waits for all three commands.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return e.commands.size() == 3; }, 5s));
    // "3+" and "5+" show that the radio button and check box are already checked when their
    // command runs; the button carries no mark.
    EXPECT_EQ(e.commands, (std::vector<std::string>{"1", "3+", "5+"}));
    EXPECT_TRUE(w->ControlStateOf(3).checked);
    EXPECT_FALSE(w->ControlStateOf(4).checked) << "the group follows the desktop's radio buttons";

    // The point 28,18 falls inside button 1, which spans x 20 to 38 and y 10 to 28.
    Shell("xdotool mousemove --window " + XId(*w) + " 28 18");
    EXPECT_TRUE(MainLoop::RunUntil([&] { return e.hoverPaints > 0; }, 5s)) << "the pointer over the button repaints it hovered";
    // No window is named, so the click lands where the pointer already is, on the button, and must
    // produce a fourth command.
    Shell("xdotool click 1");
    EXPECT_TRUE(MainLoop::RunUntil([&] { return e.commands.size() == 4; }, 5s));
    w->Destroy();
}

// A dialog keeps the size it asks for, whatever its controls would like: a long question in a
// wrapped label must not widen it into one line.
TEST_F(WindowGtkTest, ADialogKeepsItsSizeAroundALongWrappedLabel) {
    Events e;
    WindowOptions o;
    o.rect = WindowRect::FromSize(100, 100, 360, 170);
    o.text = u"dialog-size-test";
    o.dialog = true;
    auto w = desktop->CreateWindow(e, o);
    ControlOptions label;
    label.kind = ControlKind::Label;
    label.rect = WindowRect::FromSize(70, 42, 278, 40);
    label.text = u"退出系统时是否关闭所有正在会话的客户？            注：未关闭的会话无法被其他工号接入。";
    // The label is 278 pixels wide, far narrower than its text, so only wrapping can keep the
    // dialog at its asked width.
    w->AddControl(1002, label);
    w->Show(ShowCommand::Show);
    auto size = [&] { return Shell("xdotool getwindowgeometry " + XId(*w)); };
    EXPECT_TRUE(MainLoop::RunUntil([&] { return size().find("360x170") != std::string::npos; }, 5s)) << size();
    // Once the size is first reached, the loop runs another 300 ms and the size is checked again,
    // so a late resize would still fail the test.
    MainLoop::RunUntil([] { return false; }, 300ms);
    EXPECT_NE(size().find("360x170"), std::string::npos) << size();
    w->Destroy();
}

}  // namespace

// On X11 a corner popup is the popup it always was: at its rectangle, of the notification
// type, kept above, never a layer surface.
TEST_F(WindowGtkTest, OnX11ACornerPopupIsAnOrdinaryPopupAtItsRectangle) {
    // This test needs a display without layer surfaces and stops here on any other.
    ASSERT_FALSE(desktop->Capabilities().layerSurfaces);
    Events e;
    WindowOptions o;
    o.popup = true;
    o.text = u"corner-test";
    o.rect = WindowRect::FromSize(500, 400, 260, 160);
    // A corner is asked for, yet on X11 the window must still sit exactly at its rect.
    o.corner = WindowOptions::Corner{1, 1};
    auto w = desktop->CreateWindow(e, o);
    w->SetKeepAbove(true);
    // Shown without activation, the popup must not take the focus, which the last check confirms.
    w->Show(ShowCommand::ShowNoActivate);
    std::string id;
    // The assignment inside the predicate keeps the X id once the popup is mapped and visible
    // under its title.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return !(id = XId(*w)).empty(); }, 5s));
    std::string geometry;
    ASSERT_TRUE(MainLoop::RunUntil(
        [&] { return (geometry = Shell("xdotool getwindowgeometry --shell " + id)).find("X=500\nY=400\n") != std::string::npos; },
        5s))
        << geometry;
    EXPECT_NE(geometry.find("WIDTH=260\nHEIGHT=160"), std::string::npos) << geometry;
    // xprop lists the atoms set on the window; the notification type and the above state from
    // SetKeepAbove must both be present.
    EXPECT_NE(Shell("xprop -id " + id + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_NOTIFICATION"), std::string::npos);
    EXPECT_NE(Shell("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
    EXPECT_FALSE(w->IsForeground());
    w->Destroy();
}
