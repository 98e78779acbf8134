/*
 * Tests the in-memory window system, driven by a test clock and the main loop. Each test creates
 * windows whose owner is a Recorder, which turns every event into a line of text, then compares
 * the taken log with the expected order. The desktop offers hooks that a real display lacks, such
 * as Click, PressKey, ClickControl, Render, SetForeground, SetCapabilities and a queue of message
 * box answers, so that input, focus and display abilities can be set directly. Timers fire as the
 * fixture's TestClock is advanced, while posted messages need MainLoop::RunUntil.
 */
#include "platform/window/WindowHeadless.h"

#include "common/Clock.h"
#include "common/MainLoop.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

/// Writes every event as a line, so a test can compare what happened in which order.
class Recorder : public IWindowEvents {
public:
    // Logs the message with both parameters and answers msg + 1, so a send of 2024 returns 2025.
    // Returning handleMessages lets a test make the message unhandled.
    bool OnMessage(Window&, UINT msg, WPARAM w, LPARAM l, LRESULT& result) override {
        log.push_back("msg " + std::to_string(msg) + " " + std::to_string(w) + " " + std::to_string(l));
        result = static_cast<LRESULT>(msg) + 1;
        return handleMessages;
    }
    void OnTimer(Window&, UINT id) override {
        // Each tick is stamped with the time elapsed since start, which tests reset from the
        // fixture clock, so "@1000" means one second after the timer was set.
        log.push_back("timer " + std::to_string(id) + " @" + std::to_string(Clock::Get().NowMs() - start));
    }
    void OnCloseRequest(Window&) override { log.push_back("close"); }
    void OnSize(Window&, ShowState s, int w, int h) override {
        log.push_back("size " + std::to_string(static_cast<int>(s)) + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void OnActivate(Window&, bool active) override { log.push_back(active ? "active" : "inactive"); }
    void OnMouse(Window&, const MouseEvent& e) override {
        log.push_back("mouse " + std::to_string(static_cast<int>(e.action)) + " " + std::to_string(e.x) + "," +
                      std::to_string(e.y));
    }
    bool OnKey(Window&, const KeyEvent& e) override {
        log.push_back("key " + std::to_string(e.key) + " " + std::to_string(e.modifiers));
        // Returns true, meaning the owner kept the key, only for swallowKey; with the default 0
        // every real key is passed on.
        return e.key == swallowKey;
    }
    void OnDestroy(Window&) override { log.push_back("destroy"); }

    // Hands back the log and leaves it empty, so each expectation sees only the events since the
    // previous Take.
    std::vector<std::string> Take() { return std::exchange(log, {}); }

    std::vector<std::string> log;
    bool handleMessages = true;
    unsigned swallowKey = 0;
    // Initialised from the global clock; tests that stamp ticks set it again from the fixture's
    // clock.
    std::uint64_t start = Clock::Get().NowMs();
};

class WindowTest : public ::testing::Test {
protected:
    // Each window made here is 254x561 at the origin unless a rect is given.
    std::unique_ptr<Window> Make(Recorder& r, WindowRect rect = WindowRect::FromSize(0, 0, 254, 561)) {
        WindowOptions o;
        o.rect = rect;
        return desktop.CreateWindow(r, o);
    }

    // The clock is declared before the desktop, so it is constructed first and destroyed last.
    TestClock clock;
    HeadlessWindowSystem desktop;
};

TEST_F(WindowTest, TimersTickOnTheRuntimeClockUntilKilled) {
    Recorder r;
    r.start = clock.NowMs();
    auto w = Make(r);
    // Timer 4 fires every 1000 ms and timer 6 every 3000 ms, both counted from now.
    w->SetTimer(4, 1000);
    w->SetTimer(6, 3000);
    clock.Advance(999);
    EXPECT_TRUE(r.Take().empty());
    // Together with the 999 above, the clock now stands at 3000.
    clock.Advance(2001);
    // At one instant the timer scheduled first runs first; 4 rescheduled itself at 2000.
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"timer 4 @1000", "timer 4 @2000", "timer 6 @3000", "timer 4 @3000"}));
    w->KillTimer(4);
    EXPECT_FALSE(w->HasTimer(4));
    EXPECT_TRUE(w->HasTimer(6));
    // Only timer 6 remains, so 3000 more gives a single tick at 6000.
    clock.Advance(3000);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"timer 6 @6000"}));
}

TEST_F(WindowTest, SettingATimerAgainRestartsItsPeriod) {
    Recorder r;
    r.start = clock.NowMs();
    auto w = Make(r);
    w->SetTimer(1, 1000);
    clock.Advance(800);
    // Setting the timer again at 800 drops the pending tick at 1000 and counts 1000 from 800, so
    // nothing fires at 1799 and one tick fires at 1800.
    w->SetTimer(1, 1000);
    clock.Advance(999);
    EXPECT_TRUE(r.Take().empty());
    clock.Advance(1);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"timer 1 @1800"}));
}

TEST_F(WindowTest, SameTimerIdOnTwoWindowsIsTwoTimers) {
    Recorder a, b;
    a.start = b.start = clock.NowMs();
    auto wa = Make(a), wb = Make(b);
    // Id 4 is kept apart on each window: a ticks at 100, 200 and 300, and b only at 300.
    wa->SetTimer(4, 100);
    wb->SetTimer(4, 300);
    clock.Advance(300);
    EXPECT_EQ(a.Take().size(), 3u);
    EXPECT_EQ(b.Take(), (std::vector<std::string>{"timer 4 @300"}));
}

TEST_F(WindowTest, DestroyRunsOnceStopsTimersAndMakesTheHandleStale) {
    Recorder r;
    auto w = Make(r);
    // The handle is kept so that, after Destroy, lookups and messages through it can be checked to
    // fail.
    const auto handle = w->Handle();
    w->SetTimer(4, 10);
    EXPECT_EQ(desktop.Find(handle), w.get());
    w->Destroy();
    // The second Destroy must log nothing more.
    w->Destroy();
    // 100 ms would give ten ticks of the 10 ms timer, yet only "destroy" may appear.
    clock.Advance(100);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"destroy"}));
    EXPECT_EQ(desktop.Find(handle), nullptr);
    // A send to a stale handle answers 0, and a post to it returns false.
    EXPECT_EQ(desktop.SendMessage(handle, 2024), 0);
    EXPECT_FALSE(desktop.PostMessage(handle, 2024));
    // A new window never takes an old number.
    Recorder r2;
    EXPECT_NE(Make(r2)->Handle(), handle);
}

TEST_F(WindowTest, SentMessagesRunAtOncePostedOnesAtTheTopOfTheLoop) {
    Recorder r;
    auto w = Make(r);
    // A sent message runs before SendMessage returns; the log shows kRestoreActivate as 2024.
    EXPECT_EQ(w->SendMessage(WindowMessage::kRestoreActivate, 7, -1), 2025);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"msg 2024 7 -1"}));

    w->PostMessage(WindowMessage::kCaptionRightClick, 1, 2);
    EXPECT_TRUE(desktop.PostMessage(w->Handle(), WindowMessage::kTrayCallback, 100, 515));
    // Both posts, one through the window and one through the desktop by handle, wait in the loop's
    // queue and arrive in the order they were posted.
    EXPECT_TRUE(r.log.empty()) << "posted messages must wait for the loop";
    ASSERT_TRUE(MainLoop::RunUntil([&] { return r.log.size() == 2; }, 2s));
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"msg 1033 1 2", "msg 1155 100 515"}));

    r.handleMessages = false;
    // With handleMessages false the owner still logs the message and sets the result, but the send
    // answers 0.
    EXPECT_EQ(w->SendMessage(2024), 0) << "an unhandled message answers 0";
}

TEST_F(WindowTest, MessagePostedToAWindowDestroyedMeanwhileIsDropped) {
    Recorder r, other;
    auto w = Make(r);
    auto o = Make(other);
    w->PostMessage(2024);
    o->PostMessage(2024);
    w->Destroy();
    // The other window's message shows that the loop has processed the queue, by which time the
    // message posted to w must have been dropped, leaving only "destroy".
    ASSERT_TRUE(MainLoop::RunUntil([&] { return !other.log.empty(); }, 2s));
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"destroy"}));
}

TEST_F(WindowTest, ActivationEventsFireOnlyWhenTheForegroundChanges) {
    Recorder ra, rb;
    auto a = Make(ra), b = Make(rb);
    a->Show(ShowCommand::Show);
    a->BringToForeground();
    EXPECT_TRUE(a->IsForeground());
    EXPECT_EQ(ra.Take(), (std::vector<std::string>{"active"}));

    // ShowNoActivate leaves a in the foreground.
    b->Show(ShowCommand::ShowNoActivate);
    EXPECT_TRUE(a->IsForeground());
    b->BringToForeground();
    EXPECT_EQ(ra.Take(), (std::vector<std::string>{"inactive"}));
    EXPECT_EQ(rb.Take(), (std::vector<std::string>{"active"}));

    // Null stands for a program outside this desktop, so b loses the focus.
    desktop.SetForeground(nullptr);  // another program
    EXPECT_EQ(desktop.Foreground(), nullptr);
    EXPECT_EQ(rb.Take(), (std::vector<std::string>{"inactive"}));

    // Bringing b forward and then hiding it logs "active" then "inactive". a gets nothing, so
    // hiding b does not hand the focus to it.
    b->BringToForeground();
    b->Show(ShowCommand::Hide);
    EXPECT_FALSE(b->IsVisible());
    EXPECT_EQ(rb.Take(), (std::vector<std::string>{"active", "inactive"}));
    EXPECT_TRUE(ra.log.empty());
}

TEST_F(WindowTest, ADisplayThatRefusesToRaiseWantsAnActivationToken) {
    // The four values are positional, in the field order that the designated initializers below
    // also use: placeTopLevels, keepAbove, raiseWithoutToken, layerSurfaces.
    EXPECT_EQ(desktop.Capabilities(), (DisplayCapabilities{true, true, true, false})) << "X11 by default";
    Recorder ra, rb;
    auto a = Make(ra), b = Make(rb);
    a->Show(ShowCommand::Show);
    ra.Take();

    desktop.SetCapabilities({.placeTopLevels = false, .keepAbove = false, .raiseWithoutToken = false});
    EXPECT_FALSE(desktop.Capabilities().raiseWithoutToken);
    // With raiseWithoutToken off and no token, b is shown but a keeps the foreground, and b's
    // owner gets no activation.
    b->BringToForeground();
    EXPECT_TRUE(b->IsVisible()) << "shown, only not focused";
    EXPECT_TRUE(a->IsForeground());
    EXPECT_EQ(desktop.LastActivationToken(), "");
    EXPECT_TRUE(rb.log.empty());

    // The token passed is recorded as the last one and lets b take the focus.
    b->BringToForeground("lanyx-2-host_TIME77");
    EXPECT_TRUE(b->IsForeground());
    EXPECT_EQ(desktop.LastActivationToken(), "lanyx-2-host_TIME77");
    EXPECT_EQ(rb.Take(), (std::vector<std::string>{"active"}));

    // Each request carries its own token, or none.
    a->BringToForeground();
    EXPECT_EQ(desktop.LastActivationToken(), "");
    EXPECT_TRUE(b->IsForeground());
}

TEST_F(WindowTest, MinimisingGivesUpTheFocusAndRestoringBringsBackTheSize) {
    Recorder r;
    // The work area starts 30 pixels down; Maximize must fill it exactly.
    desktop.SetWorkArea(WindowRect::FromSize(0, 30, 1280, 954));
    auto w = Make(r, WindowRect::FromSize(100, 100, 254, 561));
    w->Show(ShowCommand::Show);
    r.Take();
    // Minimize logs state 1 with the unchanged size and gives up the focus; the second Minimize
    // below logs nothing.
    w->Show(ShowCommand::Minimize);
    EXPECT_EQ(w->State(), ShowState::Minimized);
    EXPECT_FALSE(w->IsForeground());
    w->Show(ShowCommand::Minimize);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"size 1 254x561", "inactive"}));

    // Maximize fills the work area with state 2 and takes the focus again; Normal restores the
    // earlier rect with state 0.
    w->Show(ShowCommand::Maximize);
    EXPECT_EQ(w->Rect(), WindowRect::FromSize(0, 30, 1280, 954));
    w->Show(ShowCommand::Normal);
    EXPECT_EQ(w->Rect(), WindowRect::FromSize(100, 100, 254, 561));
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"size 2 1280x954", "active", "size 0 254x561"}));
}

TEST_F(WindowTest, MoveReportsASizeOnlyWhenTheSizeChanges) {
    Recorder r;
    auto w = Make(r);
    // The same 254x561 at a new place logs nothing.
    w->Move(WindowRect::FromSize(50, 60, 254, 561));
    EXPECT_TRUE(r.Take().empty());
    w->Move(WindowRect::FromSize(50, 60, 986, 675));
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"size 0 986x675"}));
    EXPECT_EQ(w->Rect(), WindowRect::FromSize(50, 60, 986, 675));
}

TEST_F(WindowTest, CenterPlacesTheWindowInTheMiddleOfTheWorkArea) {
    struct Row {
        WindowRect work;
        WindowRect expected;
    };
    // Each expected left is work.left plus half the spare width, rounded down, and likewise for
    // top. For example, (1280 - 254) / 2 = 513 and (1024 - 561) / 2 = 231; with the area at y 32,
    // 32 + (992 - 561) / 2 = 247; and 1920 + (1024 - 254) / 2 = 2305.
    const Row rows[] = {
        {WindowRect::FromSize(0, 0, 1280, 1024), WindowRect::FromSize(513, 231, 254, 561)},
        {WindowRect::FromSize(0, 32, 1280, 992), WindowRect::FromSize(513, 247, 254, 561)},
        {WindowRect::FromSize(1920, 0, 1024, 768), WindowRect::FromSize(2305, 103, 254, 561)},
        // A work area smaller than the window keeps its top-left corner on screen.
        {WindowRect::FromSize(10, 20, 200, 400), WindowRect::FromSize(10, 20, 254, 561)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.work.left) + "," + std::to_string(row.work.top) + " " +
                     std::to_string(row.work.Width()) + "x" + std::to_string(row.work.Height()));
        desktop.SetWorkArea(row.work);
        Recorder r;
        // Starting at 7,9 shows that Center ignores the old position.
        auto w = Make(r, WindowRect::FromSize(7, 9, 254, 561));
        w->Center();
        EXPECT_EQ(w->Rect(), row.expected);
    }
}

TEST_F(WindowTest, InputReachesTheOwnerAndAPressActivates) {
    Recorder r;
    r.swallowKey = 'S';
    auto w = Make(r);
    w->Show(ShowCommand::ShowNoActivate);
    // A press on a window that is not in the foreground activates it before the owner sees the
    // mouse event, so "active" precedes "mouse 0 10,12".
    desktop.Click(*w, MouseEvent{MouseButton::Left, MouseAction::Down, 10, 12, 110, 112, 0});
    EXPECT_TRUE(w->IsForeground());
    // PressKey returns whether the owner kept the key. 'S' (83) is the swallowed key and 'Q' (81)
    // is not; both are logged with kModAlt as 4.
    EXPECT_TRUE(desktop.PressKey(*w, KeyEvent{'S', kModAlt}));
    EXPECT_FALSE(desktop.PressKey(*w, KeyEvent{'Q', kModAlt}));
    desktop.RequestClose(*w);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"active", "mouse 0 10,12", "key 83 4", "key 81 4", "close"}));
    EXPECT_TRUE(w->IsVisible()) << "a close request alone closes nothing";
}

TEST_F(WindowTest, MessageBoxesAreRecordedAndAnsweredInOrder) {
    Recorder r;
    auto w = Make(r);
    // One answer is queued, and the first box takes it.
    desktop.QueueMessageBoxAnswer(kIdCancel);
    std::vector<int> answers;
    auto record = [&answers](int answer) { answers.push_back(answer); };
    desktop.MessageBox(w.get(), u"无法创建网络连接", u"Lanyx", kMbOkCancel, record);
    // With the queue empty, the test expects Yes for a yes/no box and OK for an OK box.
    desktop.MessageBox(nullptr, u"a", u"b", kMbYesNo | kMbIconQuestion, record);
    desktop.MessageBox(nullptr, u"c", u"d", kMbOk, record);
    EXPECT_EQ(answers, (std::vector<int>{kIdCancel, kIdYes, kIdOk}));
    ASSERT_EQ(desktop.MessageBoxes().size(), 3u);
    EXPECT_EQ(desktop.MessageBoxes()[0].text, u"无法创建网络连接");
    EXPECT_EQ(desktop.MessageBoxes()[0].owner, w->Handle());
    EXPECT_EQ(desktop.MessageBoxes()[1].type, unsigned(kMbYesNo | kMbIconQuestion));
    // A destroyed owner is not named.
    w->Destroy();
    // No callback is passed, yet the box is still recorded.
    desktop.MessageBox(w.get(), u"e", u"f", kMbOk);
    EXPECT_EQ(desktop.MessageBoxes().back().owner, 0u);
}

TEST_F(WindowTest, TextKeepAboveUrgencyAndContentAreKept) {
    Recorder r;
    auto w = Make(r);
    w->SetText(u"Lanyx");
    w->SetKeepAbove(true);
    w->SetUrgent(true);
    int token = 0;
    // Content is an untyped pointer kept as given, so any address works, here that of a local int.
    w->SetContent(&token);
    w->PlaceContent(WindowRect::FromSize(1, 30, 252, 530));
    EXPECT_EQ(w->Text(), u"Lanyx");
    EXPECT_TRUE(w->KeepAbove());
    EXPECT_TRUE(w->Urgent());
    EXPECT_EQ(w->Content(), &token);
    EXPECT_EQ(w->ContentRect(), WindowRect::FromSize(1, 30, 252, 530));
    // A default MouseEvent is enough, since the test checks only that each request is counted once
    // for the window.
    MouseEvent press;
    w->BeginMoveDrag(press);
    EXPECT_TRUE(w->ShowSystemMenu(press));
    EXPECT_EQ(desktop.MoveDrags(*w), 1);
    EXPECT_EQ(desktop.SystemMenus(*w), 1);
}

}  // namespace

namespace {

/// Records commands, and paints each button as a solid colour its id picks.
class ControlRecorder : public Recorder {
public:
    // Buttons are logged by id alone; other kinds add "on" or "off" from their checked state at
    // the time the command runs.
    void OnCommand(Window& w, UINT id) override {
        std::string line = "command " + std::to_string(id);
        if (w.ControlOptionsOf(id).kind != ControlKind::Button) line += w.ControlStateOf(id).checked ? " on" : " off";
        log.push_back(line);
    }
    // Paints the whole window blue, read as 0x0000FF in the render test.
    void OnPaint(Window&, cairo_t* cr) override {
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_paint(cr);
    }
    void OnPaintControl(Window&, UINT id, cairo_t* cr, int, int, const ControlState& state) override {
        // Red marks hover and green marks control 1, so a hovered button 1 is yellow, read as
        // 0xFFFF00.
        cairo_set_source_rgb(cr, state.hover ? 1 : 0, id == 1 ? 1 : 0, 0);
        cairo_paint(cr);
    }
};

ControlOptions Control(ControlKind kind, WindowRect rect, UINT group = 0) {
    ControlOptions o;
    o.kind = kind;
    o.rect = rect;
    o.group = group;
    return o;
}

// Builds a left-button event at window coordinates x, y with the remaining fields zero.
MouseEvent Left(MouseAction action, int x, int y) { return MouseEvent{MouseButton::Left, action, x, y, 0, 0, 0}; }

}  // namespace

TEST_F(WindowTest, RadioGroupsCheckBoxesAndButtonsReportWhatTheUserChanged) {
    ControlRecorder r;
    auto w = Make(r);
    w->AddControl(10, Control(ControlKind::RadioButton, WindowRect::FromSize(0, 40, 100, 18), 1));
    w->AddControl(11, Control(ControlKind::RadioButton, WindowRect::FromSize(0, 60, 100, 18), 1));
    w->AddControl(20, Control(ControlKind::RadioButton, WindowRect::FromSize(0, 80, 100, 18), 2));
    w->AddControl(30, Control(ControlKind::CheckBox, WindowRect::FromSize(0, 100, 100, 18)));
    w->AddControl(40, Control(ControlKind::Button, WindowRect::FromSize(0, 120, 60, 24)));
    EXPECT_TRUE(w->ControlStateOf(10).checked) << "a group's first radio button starts checked";
    EXPECT_FALSE(w->ControlStateOf(11).checked);
    EXPECT_TRUE(w->ControlStateOf(20).checked) << "groups are apart";

    // Checking 11 from the program unchecks 10 in the same group and fires no command.
    w->SetControlChecked(11, true);
    EXPECT_FALSE(w->ControlStateOf(10).checked);
    EXPECT_TRUE(r.Take().empty()) << "the program's own change is no command";

    // Clicking 10 checks it again and logs "on". The second click on an already checked radio
    // button logs nothing, the check box toggles on and then off, and the button logs its bare id.
    desktop.ClickControl(*w, 10);
    desktop.ClickControl(*w, 10);  // checking a checked radio button changes nothing
    desktop.ClickControl(*w, 30);
    desktop.ClickControl(*w, 30);
    desktop.ClickControl(*w, 40);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"command 10 on", "command 30 on", "command 30 off", "command 40"}));
    EXPECT_TRUE(w->ControlStateOf(10).checked);
    EXPECT_FALSE(w->ControlStateOf(11).checked);
    // Group 2's only radio button is untouched by the changes in group 1.
    EXPECT_TRUE(w->ControlStateOf(20).checked);

    w->EnableControl(40, false);
    w->ShowControl(30, false);
    desktop.ClickControl(*w, 40);
    desktop.ClickControl(*w, 30);
    // Control 99 was never added.
    desktop.ClickControl(*w, 99);
    EXPECT_TRUE(r.Take().empty()) << "disabled, hidden and missing controls take no click";
    EXPECT_FALSE(w->ControlStateOf(30).checked);
}

TEST_F(WindowTest, APressOnAControlIsItsOwnAndAClickOnlyWhenReleasedOverIt) {
    ControlRecorder r;
    auto w = Make(r);
    w->Show(ShowCommand::Show);
    w->AddControl(1, Control(ControlKind::Button, WindowRect::FromSize(200, 7, 18, 18)));
    r.Take();
    desktop.Click(*w, Left(MouseAction::Down, 205, 10));
    EXPECT_TRUE(w->ControlStateOf(1).pressed);
    desktop.Click(*w, Left(MouseAction::Up, 100, 100));
    EXPECT_FALSE(w->ControlStateOf(1).pressed);
    desktop.Click(*w, Left(MouseAction::Down, 205, 10));
    desktop.Click(*w, Left(MouseAction::Up, 210, 20));
    desktop.Click(*w, Left(MouseAction::Down, 50, 50));
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"command 1", "mouse 0 50,50"}))
        << "the window sees only the press beside the button";
}

TEST_F(WindowTest, TabWalksTheFocusableControlsAndSpaceOrEnterClicksTheFocusedOne) {
    ControlRecorder r;
    auto w = Make(r);
    // Buttons 1 to 5 are stacked 20 pixels apart. With 2 disabled, 4 hidden, 6 a label and 7 not
    // focusable, only 1, 3 and 5 are in the tab order.
    for (UINT id : {1u, 2u, 3u, 4u, 5u}) w->AddControl(id, Control(ControlKind::Button, WindowRect::FromSize(0, 20 * id, 60, 18)));
    ControlOptions label = Control(ControlKind::Label, WindowRect::FromSize(0, 200, 60, 18));
    w->AddControl(6, label);
    ControlOptions caption = Control(ControlKind::Button, WindowRect::FromSize(0, 220, 60, 18));
    caption.focusable = false;
    w->AddControl(7, caption);
    w->EnableControl(2, false);
    w->ShowControl(4, false);
    r.Take();

    std::vector<UINT> order;
    for (int i = 0; i < 4; ++i) {
        // 0xff09 is Tab; each press returns true and moves to the next focusable control, wrapping
        // from 5 back to 1.
        EXPECT_TRUE(desktop.PressKey(*w, KeyEvent{0xff09, 0}));
        order.push_back(desktop.FocusedControl(*w));
    }
    EXPECT_EQ(order, (std::vector<UINT>{1, 3, 5, 1})) << "disabled, hidden, label and caption buttons are skipped";
    EXPECT_TRUE(w->ControlStateOf(1).focused);
    // Shift+Tab goes backwards, from 1 round to 5.
    EXPECT_TRUE(desktop.PressKey(*w, KeyEvent{0xff09, kModShift}));
    EXPECT_EQ(desktop.FocusedControl(*w), 5u);
    EXPECT_FALSE(w->ControlStateOf(1).focused);

    r.Take();
    // Space (0x20) and Enter (0xff0d) each reach the owner first and, when it does not keep them,
    // click the focused control 5. Once Enter is the swallowed key, it is logged but gives no
    // command.
    EXPECT_TRUE(desktop.PressKey(*w, KeyEvent{0x20, 0}));
    EXPECT_TRUE(desktop.PressKey(*w, KeyEvent{0xff0d, 0}));
    r.swallowKey = 0xff0d;
    EXPECT_TRUE(desktop.PressKey(*w, KeyEvent{0xff0d, 0}));
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"key 32 0", "command 5", "key 65293 0", "command 5", "key 65293 0"}))
        << "the window sees each key first and may keep it";

    // Hiding the focused control leaves no control focused, which is reported as 0.
    w->FocusControl(3);
    w->ShowControl(3, false);
    EXPECT_EQ(desktop.FocusedControl(*w), 0u) << "a control that goes away takes the focus with it";
}

TEST_F(WindowTest, RenderPaintsTheWindowThenItsButtonsAtTheirPlaces) {
    ControlRecorder r;
    auto w = Make(r, WindowRect::FromSize(0, 0, 40, 30));
    w->AddControl(1, Control(ControlKind::Button, WindowRect::FromSize(10, 5, 10, 10)));
    w->AddControl(2, Control(ControlKind::Button, WindowRect::FromSize(25, 5, 10, 10)));
    w->ShowControl(2, false);
    // Marks button 1 as hovered, so its paint turns on the red channel.
    desktop.HoverControl(*w, 1, true);
    cairo_surface_t* s = desktop.Render(*w);
    ASSERT_EQ(cairo_image_surface_get_width(s), 40);
    // Flushes pending drawing, then reads a pixel as a native 32-bit word and masks off the top
    // byte, which gives 0xRRGGBB in cairo's 32-bit formats.
    auto pixel = [s](int x, int y) {
        cairo_surface_flush(s);
        const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    };
    // 15,10 lies inside button 1, which covers x 10 to 19 and y 5 to 14; 21,10 lies just to its
    // right, and 30,10 lies inside the hidden button 2.
    EXPECT_EQ(pixel(2, 2), 0x0000FFu) << "the window's own surface";
    EXPECT_EQ(pixel(15, 10), 0xFFFF00u) << "button 1, hovered";
    EXPECT_EQ(pixel(21, 10), 0x0000FFu) << "a button paints inside its rectangle only";
    EXPECT_EQ(pixel(30, 10), 0x0000FFu) << "a hidden button is not painted";
    cairo_surface_destroy(s);
}

// A corner popup is a layer surface only where the display makes them; there it claims the
// keyboard when asked, without a token, and gives it back to the window that had it.
TEST_F(WindowTest, ACornerPopupIsALayerSurfaceWhereTheDisplayMakesThemAndGivesTheKeyboardBack) {
    WindowOptions o;
    o.popup = true;
    o.rect = WindowRect::FromSize(1019, 823, 260, 160);
    o.corner = WindowOptions::Corner{1, 1};
    // Each row gives a display's abilities and whether a corner popup there must become a layer
    // surface; only the row that reports layer surfaces expects one.
    struct Row {
        const char* what;
        DisplayCapabilities display;
        bool layer;
    } rows[] = {
        {"X11", {true, true, true, false}, false},
        {"wlroots", {false, false, false, true}, true},
        {"GNOME", {false, false, false, false}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        desktop.SetCapabilities(row.display);
        Recorder rw, rp;
        auto work = Make(rw);
        auto popup = desktop.CreateWindow(rp, o);
        // LayerAnchor returns the requested corner for a layer surface and nullopt otherwise.
        EXPECT_EQ(desktop.LayerAnchor(*popup), row.layer ? o.corner : std::nullopt);
        WindowOptions plain = o;
        plain.corner.reset();
        auto ordinary = desktop.CreateWindow(rp, plain);
        EXPECT_EQ(desktop.LayerAnchor(*ordinary), std::nullopt) << "no corner asked for";
        // The keyboard checks below apply only where the popup is a layer surface.
        if (!row.layer) continue;

        // The ordinary window holds the keyboard first, so the test can see it being taken and
        // given back.
        desktop.SetForeground(work.get());
        popup->Show(ShowCommand::ShowNoActivate);
        EXPECT_TRUE(work->IsForeground()) << "shown, the layer surface leaves the keyboard alone";
        popup->BringToForeground();
        EXPECT_TRUE(popup->IsForeground()) << "asked, it takes the keyboard without a token";
        // Tab and left Shift as keysyms.
        constexpr unsigned kTab = 0xff09, kShift = 0xffe1;
        desktop.PressKey(*popup, KeyEvent{kTab, 0});
        desktop.PressKey(*popup, KeyEvent{kShift, kModShift});
        EXPECT_TRUE(popup->IsForeground()) << "keys it uses, and modifiers alone, leave it there";
        // 'A' is a key the popup has no use for, so the keyboard goes back to the work window.
        desktop.PressKey(*popup, KeyEvent{'A', 0});
        EXPECT_TRUE(work->IsForeground()) << "a key it has no use for gives the keyboard back";

        // Taking the keyboard again and then hiding must also hand it back.
        popup->BringToForeground();
        popup->Show(ShowCommand::Hide);
        EXPECT_TRUE(work->IsForeground()) << "hidden, it gives the keyboard back";
    }
}
