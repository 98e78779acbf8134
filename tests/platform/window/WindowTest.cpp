#include "platform/window/WindowHeadless.h"

#include "common/Clock.h"
#include "common/MainLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

/// Writes every event as a line, so a test can compare what happened in which order.
class Recorder : public IWindowEvents {
public:
    bool OnMessage(Window&, UINT msg, WPARAM w, LPARAM l, LRESULT& result) override {
        log.push_back("msg " + std::to_string(msg) + " " + std::to_string(w) + " " + std::to_string(l));
        result = static_cast<LRESULT>(msg) + 1;
        return handleMessages;
    }
    void OnTimer(Window&, UINT id) override {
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
        return e.key == swallowKey;
    }
    void OnDestroy(Window&) override { log.push_back("destroy"); }

    std::vector<std::string> Take() { return std::exchange(log, {}); }

    std::vector<std::string> log;
    bool handleMessages = true;
    unsigned swallowKey = 0;
    std::uint64_t start = Clock::Get().NowMs();
};

class WindowTest : public ::testing::Test {
protected:
    std::unique_ptr<Window> Make(Recorder& r, WindowRect rect = WindowRect::FromSize(0, 0, 254, 561)) {
        WindowOptions o;
        o.rect = rect;
        return desktop.CreateWindow(r, o);
    }

    TestClock clock;
    HeadlessWindowSystem desktop;
};

TEST_F(WindowTest, TimersTickOnTheRuntimeClockUntilKilled) {
    Recorder r;
    r.start = clock.NowMs();
    auto w = Make(r);
    w->SetTimer(4, 1000);
    w->SetTimer(6, 3000);
    clock.Advance(999);
    EXPECT_TRUE(r.Take().empty());
    clock.Advance(2001);
    // At one instant the timer scheduled first runs first; 4 rescheduled itself at 2000.
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"timer 4 @1000", "timer 4 @2000", "timer 6 @3000", "timer 4 @3000"}));
    w->KillTimer(4);
    EXPECT_FALSE(w->HasTimer(4));
    EXPECT_TRUE(w->HasTimer(6));
    clock.Advance(3000);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"timer 6 @6000"}));
}

TEST_F(WindowTest, SettingATimerAgainRestartsItsPeriod) {
    Recorder r;
    r.start = clock.NowMs();
    auto w = Make(r);
    w->SetTimer(1, 1000);
    clock.Advance(800);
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
    wa->SetTimer(4, 100);
    wb->SetTimer(4, 300);
    clock.Advance(300);
    EXPECT_EQ(a.Take().size(), 3u);
    EXPECT_EQ(b.Take(), (std::vector<std::string>{"timer 4 @300"}));
}

TEST_F(WindowTest, DestroyRunsOnceStopsTimersAndMakesTheHandleStale) {
    Recorder r;
    auto w = Make(r);
    const auto handle = w->Handle();
    w->SetTimer(4, 10);
    EXPECT_EQ(desktop.Find(handle), w.get());
    w->Destroy();
    w->Destroy();
    clock.Advance(100);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"destroy"}));
    EXPECT_EQ(desktop.Find(handle), nullptr);
    EXPECT_EQ(desktop.SendMessage(handle, 2024), 0);
    EXPECT_FALSE(desktop.PostMessage(handle, 2024));
    // A new window never takes an old number.
    Recorder r2;
    EXPECT_NE(Make(r2)->Handle(), handle);
}

TEST_F(WindowTest, SentMessagesRunAtOncePostedOnesAtTheTopOfTheLoop) {
    Recorder r;
    auto w = Make(r);
    EXPECT_EQ(w->SendMessage(WindowMessage::kRestoreActivate, 7, -1), 2025);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"msg 2024 7 -1"}));

    w->PostMessage(WindowMessage::kCaptionRightClick, 1, 2);
    EXPECT_TRUE(desktop.PostMessage(w->Handle(), WindowMessage::kTrayCallback, 100, 515));
    EXPECT_TRUE(r.log.empty()) << "posted messages must wait for the loop";
    ASSERT_TRUE(MainLoop::RunUntil([&] { return r.log.size() == 2; }, 2s));
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"msg 1033 1 2", "msg 1155 100 515"}));

    r.handleMessages = false;
    EXPECT_EQ(w->SendMessage(2024), 0) << "an unhandled message answers 0";
}

TEST_F(WindowTest, MessagePostedToAWindowDestroyedMeanwhileIsDropped) {
    Recorder r, other;
    auto w = Make(r);
    auto o = Make(other);
    w->PostMessage(2024);
    o->PostMessage(2024);
    w->Destroy();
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

    b->Show(ShowCommand::ShowNoActivate);
    EXPECT_TRUE(a->IsForeground());
    b->BringToForeground();
    EXPECT_EQ(ra.Take(), (std::vector<std::string>{"inactive"}));
    EXPECT_EQ(rb.Take(), (std::vector<std::string>{"active"}));

    desktop.SetForeground(nullptr);  // another program
    EXPECT_EQ(desktop.Foreground(), nullptr);
    EXPECT_EQ(rb.Take(), (std::vector<std::string>{"inactive"}));

    b->BringToForeground();
    b->Show(ShowCommand::Hide);
    EXPECT_FALSE(b->IsVisible());
    EXPECT_EQ(rb.Take(), (std::vector<std::string>{"active", "inactive"}));
    EXPECT_TRUE(ra.log.empty());
}

TEST_F(WindowTest, MinimisingGivesUpTheFocusAndRestoringBringsBackTheSize) {
    Recorder r;
    desktop.SetWorkArea(WindowRect::FromSize(0, 30, 1280, 954));
    auto w = Make(r, WindowRect::FromSize(100, 100, 254, 561));
    w->Show(ShowCommand::Show);
    r.Take();
    w->Show(ShowCommand::Minimize);
    EXPECT_EQ(w->State(), ShowState::Minimized);
    EXPECT_FALSE(w->IsForeground());
    w->Show(ShowCommand::Minimize);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"size 1 254x561", "inactive"}));

    w->Show(ShowCommand::Maximize);
    EXPECT_EQ(w->Rect(), WindowRect::FromSize(0, 30, 1280, 954));
    w->Show(ShowCommand::Normal);
    EXPECT_EQ(w->Rect(), WindowRect::FromSize(100, 100, 254, 561));
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"size 2 1280x954", "active", "size 0 254x561"}));
}

TEST_F(WindowTest, MoveReportsASizeOnlyWhenTheSizeChanges) {
    Recorder r;
    auto w = Make(r);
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
    desktop.Click(*w, MouseEvent{MouseButton::Left, MouseAction::Down, 10, 12, 110, 112, 0});
    EXPECT_TRUE(w->IsForeground());
    EXPECT_TRUE(desktop.PressKey(*w, KeyEvent{'S', kModAlt}));
    EXPECT_FALSE(desktop.PressKey(*w, KeyEvent{'Q', kModAlt}));
    desktop.RequestClose(*w);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"active", "mouse 0 10,12", "key 83 4", "key 81 4", "close"}));
    EXPECT_TRUE(w->IsVisible()) << "a close request alone closes nothing";
}

TEST_F(WindowTest, MessageBoxesAreRecordedAndAnsweredInOrder) {
    Recorder r;
    auto w = Make(r);
    desktop.QueueMessageBoxAnswer(kIdCancel);
    std::vector<int> answers;
    auto record = [&answers](int answer) { answers.push_back(answer); };
    desktop.MessageBox(w.get(), u"无法创建网络连接", u"Lanyx", kMbOkCancel, record);
    desktop.MessageBox(nullptr, u"a", u"b", kMbYesNo | kMbIconQuestion, record);
    desktop.MessageBox(nullptr, u"c", u"d", kMbOk, record);
    EXPECT_EQ(answers, (std::vector<int>{kIdCancel, kIdYes, kIdOk}));
    ASSERT_EQ(desktop.MessageBoxes().size(), 3u);
    EXPECT_EQ(desktop.MessageBoxes()[0].text, u"无法创建网络连接");
    EXPECT_EQ(desktop.MessageBoxes()[0].owner, w->Handle());
    EXPECT_EQ(desktop.MessageBoxes()[1].type, unsigned(kMbYesNo | kMbIconQuestion));
    // A destroyed owner is not named.
    w->Destroy();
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
    w->SetContent(&token);
    w->PlaceContent(WindowRect::FromSize(1, 30, 252, 530));
    EXPECT_EQ(w->Text(), u"Lanyx");
    EXPECT_TRUE(w->KeepAbove());
    EXPECT_TRUE(w->Urgent());
    EXPECT_EQ(w->Content(), &token);
    EXPECT_EQ(w->ContentRect(), WindowRect::FromSize(1, 30, 252, 530));
    MouseEvent press;
    w->BeginMoveDrag(press);
    EXPECT_TRUE(w->ShowSystemMenu(press));
    EXPECT_EQ(desktop.MoveDrags(*w), 1);
    EXPECT_EQ(desktop.SystemMenus(*w), 1);
}

}  // namespace
