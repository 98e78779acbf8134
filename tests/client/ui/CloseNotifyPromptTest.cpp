// The close prompt's logic on the in-memory desktop: the choices it opens with, what each way
// out answers and stores, the keyboard alone, and its buttons' pictures.
#include "SkinPixels.h"

#include "tests/support/ViewTestRig.h"

#include "client/ui/BazaroCloseNotifyMsgDlg.h"

#include "common/MainLoop.h"
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/window/WindowHeadless.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Prompt = CBazaroCloseNotifyMsgDlg;

// Key codes in X keysym numbering; keypad Enter is a different code from Return, so both Enter
// keys are tried.
constexpr unsigned kTab = 0xff09, kSpace = 0x20, kReturn = 0xff0d, kPadEnter = 0xff8d, kEscape = 0xff1b;
constexpr UINT kOk = Prompt::kIdOk, kCancel = Prompt::kIdCancel;

// The layout rectangle the prompt computes for a control at its fixed size, in window coordinates,
// so it can be compared with control options and used for clicks.
WindowRect Rect(UINT id)
{
    const SkinDialog::tagRect r = Prompt::ControlRect(id, Prompt::kWidth, Prompt::kHeight);
    return WindowRect::FromSize(r.x, r.y, r.w, r.h);
}

// Each test gets a fresh fake application, an in-memory desktop and a prompt built on both;
// answers records every callback result in order, so a test can tell whether the prompt answered
// exactly once.
class CloseNotifyPrompt : public ::testing::Test {
public:  // the cases' tables act on it
    // The centring check below derives the prompt's position from this 1280x960 area, which starts
    // 24 pixels down.
    void SetUp() override { desktop.SetWorkArea(WindowRect::FromSize(0, 24, 1280, 960)); }

    void Open()
    {
        // Ask returns true only when it opens a new prompt; a later test shows it returning false
        // while one is already open.
        ASSERT_TRUE(prompt.Ask([this](int result) { answers.push_back(result); }));
        ASSERT_TRUE(prompt.HasWindow());
    }
    Window& W() { return prompt.Wnd(); }
    bool Checked(UINT id) { return W().ControlStateOf(id).checked; }
    void Key(unsigned key, unsigned modifiers = 0) { desktop.PressKey(W(), KeyEvent{key, modifiers}); }
    /// Tabs until `id` has the focus; false when a whole round never reaches it.
    bool TabTo(UINT id)
    {
        // At most 16 presses, more than enough to go round the five focusable controls.
        for (int i = 0; i < 16 && desktop.FocusedControl(W()) != id; ++i)
            Key(kTab);
        return desktop.FocusedControl(W()) == id;
    }
    /// What went to the registry, read afresh; 999 when nothing was written.
    DWORD Stored(const char16_t* key) const
    {
        // A fresh registry over the same folder sees only what was actually written, not values
        // held in memory; 999 marks a key that was never written.
        Registry fresh(app.dir.Path());
        Profile p(fresh);
        return p.GetInt(CAgentSettings::SectionFor(12345, 3), key, 999);
    }
    void Store(DWORD closeAll, DWORD closeTips)
    {
        // Sets the values the prompt opens with, as if an earlier session had chosen them.
        app.agent.SetCloseAllorReserve(closeAll);
        app.agent.SetCloseTips(closeTips);
    }
    static void Settle()
    {
        // Runs pending main-loop work without blocking until none is left; the answered prompt's
        // window is removed during this.
        while (MainLoop::Iterate(false)) {
        }
    }

    ViewTest::FakeApp app;
    HeadlessWindowSystem desktop;
    // Declared after app and desktop, so it is built after them and destroyed before them.
    Prompt prompt{desktop, app.agent};
    std::vector<int> answers;
};

}  // namespace

TEST_F(CloseNotifyPrompt, OpensAsACentredDialogAboveEverythingWithItsControls)
{
    Open();
    EXPECT_EQ(W().Text(), u"关闭提示");
    // Centred in the work area: x = (1280 - 360) / 2 = 460, y = 24 + (960 - 170) / 2 = 419.
    EXPECT_EQ(W().Rect(), WindowRect::FromSize((1280 - 360) / 2, 24 + (960 - 170) / 2, 360, 170));
    EXPECT_TRUE(W().IsVisible());
    EXPECT_TRUE(W().KeepAbove());
    EXPECT_EQ(desktop.Foreground(), &W());

    struct Row {
        UINT id;
        ControlKind kind;
        std::u16string text, tip;
        bool focusable;
    } rows[] = {
        {Prompt::kIdText, ControlKind::Label, u"退出系统时是否关闭所有正在会话的客户？            注：未关闭的会话无法被其他工号接入。",
         u"", false},
        {Prompt::kIdEndAll, ControlKind::RadioButton, u"关闭所有会话并退出", u"", true},
        {Prompt::kIdKeepAll, ControlKind::RadioButton, u"退出但保留所有会话", u"", true},
        {Prompt::kIdDoNotAsk, ControlKind::CheckBox, u"不再提醒", u"", true},
        {kOk, ControlKind::Button, u"确 定", u"", true},
        {kCancel, ControlKind::Button, u"取 消", u"关闭", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const ControlOptions o = W().ControlOptionsOf(row.id);
        ASSERT_TRUE(W().HasControl(row.id));
        EXPECT_EQ(o.kind, row.kind);
        EXPECT_EQ(o.text, row.text);
        EXPECT_EQ(o.tip, row.tip);
        EXPECT_EQ(o.focusable, row.focusable);
        EXPECT_EQ(o.rect, Rect(row.id));
        EXPECT_TRUE(W().ControlStateOf(row.id).visible);
    }
    // A shared group makes the two choices exclusive, so checking one unchecks the other.
    EXPECT_EQ(W().ControlOptionsOf(Prompt::kIdEndAll).group, W().ControlOptionsOf(Prompt::kIdKeepAll).group);
    EXPECT_EQ(W().ControlOptionsOf(SysCommand::kClose).tip, u"关闭") << "the caption's close button";

    // The caption drags the prompt; a press on its body does not.
    desktop.Click(W(), MouseEvent{MouseButton::Left, MouseAction::Down, 100, 12});
    desktop.Click(W(), MouseEvent{MouseButton::Left, MouseAction::Down, 150, 60});
    // Only the press at y 12, inside the caption, started a drag; the press at y 60 on the body
    // did not.
    EXPECT_EQ(desktop.MoveDrags(W()), 1);
    // Neither press counts as an answer.
    EXPECT_TRUE(answers.empty());
}

TEST_F(CloseNotifyPrompt, OpensWithTheStoredChoices)
{
    struct Row {
        DWORD closeAll, closeTips;
        bool endAll, doNotAsk;
    } rows[] = {
        {0, 1, false, false},
        {1, 1, true, false},
        {7, 1, false, false},
        {1, 0, true, true},
        {0, 5, false, true},
    };
    // Only CloseAllorReserve 1 checks end all (0 and 7 both open on keep all), and only CloseTips
    // 1 leaves the check box clear (0 and 5 both tick it).
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "CloseAllorReserve " << row.closeAll << ", CloseTips " << row.closeTips);
        Store(row.closeAll, row.closeTips);
        Open();
        EXPECT_EQ(Checked(Prompt::kIdEndAll), row.endAll);
        EXPECT_EQ(Checked(Prompt::kIdKeepAll), !row.endAll);
        EXPECT_EQ(Checked(Prompt::kIdDoNotAsk), row.doNotAsk);
        // The keyboard starts on the checked choice.
        EXPECT_EQ(desktop.FocusedControl(W()), row.endAll ? Prompt::kIdEndAll : Prompt::kIdKeepAll);
        // Ending the prompt and settling before the next row lets that row's Open start a new
        // prompt.
        prompt.EndDialog(kCancel);
        Settle();
    }
}

TEST_F(CloseNotifyPrompt, OkStoresEachCombinationOfTheChoices)
{
    for (const bool endAll : {false, true})
        for (const bool doNotAsk : {false, true}) {
            SCOPED_TRACE(testing::Message() << "end all " << endAll << ", do not ask " << doNotAsk);
            // Stored the other way round, so that every value has to change.
            Store(endAll ? 0 : 1, doNotAsk ? 1 : 0);
            answers.clear();
            Open();
            desktop.ClickControl(W(), endAll ? Prompt::kIdEndAll : Prompt::kIdKeepAll);
            desktop.ClickControl(W(), Prompt::kIdDoNotAsk);
            ASSERT_EQ(Checked(Prompt::kIdDoNotAsk), doNotAsk);
            desktop.ClickControl(W(), kOk);
            EXPECT_EQ(answers, std::vector<int>{kOk});
            // OK stores end all as CloseAllorReserve 1 and a ticked box as CloseTips 0, and also
            // updates the agent's in-memory value.
            EXPECT_EQ(Stored(u"CloseAllorReserve"), endAll ? 1u : 0u);
            EXPECT_EQ(Stored(u"CloseTips"), doNotAsk ? 0u : 1u);
            EXPECT_EQ(app.agent.CloseAllorReserve(), endAll ? 1u : 0u);
            Settle();
            EXPECT_FALSE(prompt.HasWindow()) << "the answered prompt's window goes";
        }
}

TEST_F(CloseNotifyPrompt, EveryOtherWayOutAnswersCancelAndStoresNothing)
{
    struct Row {
        const char* how;
        std::function<void(CloseNotifyPrompt&)> act;
    } rows[] = {
        {"取 消", [](CloseNotifyPrompt& t) { t.desktop.ClickControl(t.W(), kCancel); }},
        {"取 消 by the pointer",
         [](CloseNotifyPrompt& t) {
             const WindowRect r = Rect(kCancel);
             t.desktop.Click(t.W(), MouseEvent{MouseButton::Left, MouseAction::Down, r.left + 5, r.top + 5});
             // The release lands one pixel from the press but still inside the button, so it still
             // counts as a click.
             t.desktop.Click(t.W(), MouseEvent{MouseButton::Left, MouseAction::Up, r.left + 6, r.top + 5});
         }},
        {"caption close button", [](CloseNotifyPrompt& t) { t.desktop.ClickControl(t.W(), SysCommand::kClose); }},
        {"Esc", [](CloseNotifyPrompt& t) { t.Key(kEscape); }},
        {"desktop close", [](CloseNotifyPrompt& t) { t.desktop.RequestClose(t.W()); }},
        {"window destroyed unanswered", [](CloseNotifyPrompt& t) { t.W().Destroy(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        Store(0, 1);
        answers.clear();
        Open();
        // Both choices change before the prompt is left, so stored values that stay at 0 and 1
        // show that leaving discarded them.
        desktop.ClickControl(W(), Prompt::kIdEndAll);
        desktop.ClickControl(W(), Prompt::kIdDoNotAsk);
        row.act(*this);
        EXPECT_EQ(answers, std::vector<int>{kCancel});
        EXPECT_FALSE(prompt.Running());
        EXPECT_EQ(Stored(u"CloseAllorReserve"), 0u);
        EXPECT_EQ(Stored(u"CloseTips"), 1u);
        Settle();
        // Removing the window during Settle must not deliver a second answer.
        EXPECT_EQ(answers.size(), 1u) << "answered once";
    }
}

TEST_F(CloseNotifyPrompt, EnterAnswersOkExceptOnTheCancelButton)
{
    struct Row {
        const char* where;
        UINT focus;  // 0: where the prompt put it
        unsigned key;
        int answer;
    } rows[] = {
        {"on the choice", 0, kReturn, kOk},
        {"keypad, on the choice", 0, kPadEnter, kOk},
        {"on the check box", Prompt::kIdDoNotAsk, kReturn, kOk},
        {"on OK", kOk, kReturn, kOk},
        {"on Cancel", kCancel, kReturn, kCancel},
        {"keypad, on Cancel", kCancel, kPadEnter, kCancel},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        Store(0, 1);
        answers.clear();
        Open();
        // With Store(0, 1) the prompt's own focus is on the keep-all choice.
        if (row.focus) {
            ASSERT_TRUE(TabTo(row.focus));
        }
        Key(row.key);
        EXPECT_EQ(answers, std::vector<int>{row.answer});
        Settle();
    }
}

TEST_F(CloseNotifyPrompt, TheKeyboardAloneReachesEveryControlAndAnswers)
{
    Store(0, 1);
    Open();
    std::set<UINT> reached;
    // Twelve Tabs go round the five focusable controls more than twice, so every control that can
    // take the focus shows up in the set.
    for (int i = 0; i < 12; ++i) {
        Key(kTab);
        reached.insert(desktop.FocusedControl(W()));
    }
    EXPECT_EQ(reached, (std::set<UINT>{Prompt::kIdEndAll, Prompt::kIdKeepAll, Prompt::kIdDoNotAsk, kOk, kCancel}))
        << "the text and the caption's button take no focus";

    ASSERT_TRUE(TabTo(Prompt::kIdEndAll));
    // Space on end all checks it and, through the shared group, unchecks keep all.
    Key(kSpace);
    EXPECT_TRUE(Checked(Prompt::kIdEndAll));
    EXPECT_FALSE(Checked(Prompt::kIdKeepAll));
    ASSERT_TRUE(TabTo(Prompt::kIdDoNotAsk));
    Key(kSpace);
    EXPECT_TRUE(Checked(Prompt::kIdDoNotAsk));
    Key(kSpace);
    EXPECT_FALSE(Checked(Prompt::kIdDoNotAsk));
    // A third Space ticks the box again, so OK stores CloseTips 0.
    Key(kSpace);
    ASSERT_TRUE(TabTo(kOk));
    EXPECT_TRUE(answers.empty());
    // Space on OK answers OK and stores end all as 1.
    Key(kSpace);
    EXPECT_EQ(answers, std::vector<int>{kOk});
    EXPECT_EQ(Stored(u"CloseAllorReserve"), 1u);
    EXPECT_EQ(Stored(u"CloseTips"), 0u);

    // And Space on the focused Cancel button cancels.
    Settle();
    answers.clear();
    Open();
    ASSERT_TRUE(TabTo(kCancel));
    Key(kSpace);
    EXPECT_EQ(answers, std::vector<int>{kCancel});
    // The 1 from the first OK stays, because Cancel stores nothing.
    EXPECT_EQ(Stored(u"CloseAllorReserve"), 1u);
}

TEST_F(CloseNotifyPrompt, ASecondAskBringsTheOpenPromptForwardAndItsAnswerStands)
{
    Open();
    const std::uint32_t first = W().Handle();
    desktop.SetForeground(nullptr);  // the agent went to another program
    int secondAnswers = 0;
    // A second Ask while the prompt is open returns false and raises the same window, and its
    // callback is never called.
    EXPECT_FALSE(prompt.Ask([&](int) { ++secondAnswers; }));
    EXPECT_EQ(W().Handle(), first) << "no second window";
    ASSERT_TRUE(desktop.Foreground());
    EXPECT_EQ(desktop.Foreground()->Handle(), first);
    desktop.ClickControl(W(), kOk);
    EXPECT_EQ(answers, std::vector<int>{kOk});
    EXPECT_EQ(secondAnswers, 0);

    // Answered, its window not yet gone: the next exit asks afresh.
    ASSERT_TRUE(prompt.Ask([&](int) { ++secondAnswers; }));
    // Once answered, a new Ask opens a new window even before Settle has removed the old one.
    EXPECT_NE(W().Handle(), first) << "a new window (the old one may be gone already)";
    EXPECT_TRUE(prompt.Running());
    Settle();
    EXPECT_TRUE(prompt.Running()) << "the old window's removal leaves the new prompt alone";
    desktop.RequestClose(W());
    // The desktop's close answers the second callback once, as Cancel.
    EXPECT_EQ(secondAnswers, 1);
}

TEST_F(CloseNotifyPrompt, AnsweredOnceAndTheWindowGoesAfterTheAnswersCallback)
{
    bool windowDuringAnswer = false;
    ASSERT_TRUE(prompt.Ask([&](int result) {
        answers.push_back(result);
        // Records whether the window still exists while the answer callback runs.
        windowDuringAnswer = prompt.HasWindow() && !prompt.Wnd().IsDestroyed();
    }));
    prompt.EndDialog(kCancel);
    // The second EndDialog is ignored, so only Cancel is recorded.
    prompt.EndDialog(kOk);
    EXPECT_EQ(answers, std::vector<int>{kCancel});
    EXPECT_TRUE(windowDuringAnswer);
    // The window is hidden at once and removed only at the next Settle.
    EXPECT_FALSE(W().IsVisible()) << "hidden at once";
    Settle();
    EXPECT_FALSE(prompt.HasWindow());
    // EndDialog after the window has gone adds no answer.
    prompt.EndDialog(kOk);
    EXPECT_EQ(answers.size(), 1u);

    // A prompt that goes with the program while open answers nobody.
    {
        Prompt other(desktop, app.agent);
        ASSERT_TRUE(other.Ask([&](int result) { answers.push_back(result); }));
    }
    Settle();
    // The prompt was destroyed while still open, and its callback was never called.
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(CloseNotifyPrompt, OkButtonShowsItsHoverPictureAndAFocusRectangle)
{
    Open();
    const WindowRect ok = Rect(kOk);
    auto render = [&](const std::string& name) {
        cairo_surface_t* s = desktop.Render(W());
        SaveArtefact(s, name);
        return s;
    };
    // What the skin's picture strip paints for each state, on the prompt's body.
    auto reference = [&](bool hover, bool focused) {
        CxSkinButton b;
        b.SetSkin(LoadStrip(155, 3));
        b.SetFont(SkinDialog::kTextFont);
        b.SetText("确 定");
        b.SetTextColour(0x333333);
        b.Follow(true, hover, false, focused);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ok.Width(), ok.Height());
        cairo_t* cr = cairo_create(s);
        // Paints the prompt's body colour first, so the reference sits on the same background as
        // the real button.
        cairo_set_source_rgb(cr, 0xE1 / 255.0, 0xEE / 255.0, 0xF7 / 255.0);  // the body beneath
        cairo_paint(cr);
        b.Draw(cr, ok.Width(), ok.Height());
        cairo_destroy(cr);
        return s;
    };
    std::string why;

    cairo_surface_t* plain = render("close_prompt_plain");
    cairo_surface_t* normalPicture = reference(false, false);
    // The picture's left end, clear of the text (whose placement is the button's own test).
    const int edge = 12;
    // Compares only the left 12 columns of the button, with a tolerance of 2 per channel.
    EXPECT_TRUE(SameRegion(plain, ok.left, ok.top, normalPicture, 0, 0, edge, ok.Height(), 2, &why)) << why;

    desktop.HoverControl(W(), kOk, true);
    cairo_surface_t* hovered = render("close_prompt_ok_hover");
    cairo_surface_t* hoverPicture = reference(true, false);
    EXPECT_TRUE(SameRegion(hovered, ok.left, ok.top, hoverPicture, 0, 0, edge, ok.Height(), 2, &why)) << why;
    EXPECT_FALSE(SameRegion(hovered, ok.left, ok.top, plain, ok.left, ok.top, edge, ok.Height(), 2, nullptr))
        << "the hover picture differs from the normal one";
    const WindowRect cancel = Rect(kCancel);
    // With a tolerance of 0, Cancel must be pixel for pixel the same as before the hover.
    EXPECT_TRUE(SameRegion(hovered, cancel.left, cancel.top, plain, cancel.left, cancel.top, cancel.Width(),
                           cancel.Height(), 0, &why))
        << "Cancel is not hovered: " << why;
    // The hover is removed first, so the diff against plain below shows only the focus frame.
    desktop.HoverControl(W(), kOk, false);

    ASSERT_TRUE(TabTo(kOk));
    cairo_surface_t* focused = render("close_prompt_ok_focus");
    tagBox box{};
    // DiffBox returns the bounding box of the pixels that differ inside OK's rectangle; false
    // means nothing changed.
    ASSERT_TRUE(DiffBox(plain, focused, ok.left, ok.top, ok.Width(), ok.Height(), &box)) << "no focus rectangle";
    // A dotted frame inset in the button, the picture's edge left as it was.
    EXPECT_GT(box.left, ok.left);
    EXPECT_GT(box.top, ok.top);
    EXPECT_LT(box.right, ok.right);
    EXPECT_LT(box.bottom, ok.bottom);
    // The frame spans almost the whole button: at most 10 pixels narrower and shorter.
    EXPECT_GE(box.right - box.left, ok.Width() - 10);
    EXPECT_GE(box.bottom - box.top, ok.Height() - 10);
    // Frees the surfaces created by render and reference.
    for (cairo_surface_t* s : {plain, normalPicture, hovered, hoverPicture, focused})
        cairo_surface_destroy(s);
}
