// The close prompt as the agent meets it on the real desktop: which choice it starts with, what
// OK stores for the agent, that every other way out keeps the program running, that the main
// loop goes on while it waits, and what an assistive technology finds in it.
#include "SkinPixels.h"

#include "tests/support/AccessibleTree.h"
#include "tests/support/RegistryTestDir.h"

#include "client/ui/BazaroCloseNotifyMsgDlg.h"

#include "common/MainLoop.h"
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/window/WindowGtk.h"
#include "client/session/AgentSettings.h"

#include "tests/support/WebGuiSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>


namespace {

constexpr DWORD kBoss = 12345, kWorker = 3;
using Prompt = CBazaroCloseNotifyMsgDlg;

std::string Shell(const std::string& command)
{
    gchar* out = nullptr;
    gint status = 0;
    g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

/// The prompt of this process as the X server shows it; empty until it is mapped.
std::string PromptXId()
{
    return Shell("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " --name '^" +
                 std::string(Prompt::kTitle) + "$'");
}

/// A real click of the left button in the middle of the prompt's control `id`.
void ClickControl(const std::string& xid, UINT id)
{
    const SkinDialog::tagRect r = Prompt::ControlRect(id, Prompt::kWidth, Prompt::kHeight);
    Shell("xdotool mousemove --window " + xid + " " + std::to_string(r.x + r.w / 2) + " " +
          std::to_string(r.y + r.h / 2) + " click 1 mousemove 1 1");
}

/// The caption's close button, where the skin puts it.
void ClickCaptionClose(const std::string& xid)
{
    Shell("xdotool mousemove --window " + xid + " " + std::to_string(Prompt::kWidth - 25 + 9) + " 16 click 1 mousemove 1 1");
}

// The X headers' Window would clash with the window layer's: the prompt's native window is
// found among GTK's top-levels by its title instead.
GtkWindow* PromptGtkWindow()
{
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
        if (title && std::string(title) == Prompt::kTitle && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
}

/// The desktop's close request, as a window manager's close reaches the window.
void RequestClose(const std::string&)
{
    if (GtkWindow* w = PromptGtkWindow())
        gtk_window_close(w);
}

void Drain()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

template <typename Condition>
bool WaitFor(Condition done)
{
    return MainLoop::RunUntil([&] { return done(); }, std::chrono::seconds(10));
}

/// The pixels of our window `g` as the X server holds them, kept as the artefact `name`.
Surface SnapshotOf(GdkWindow* g, const std::string& name)
{
    return WindowPixels(g, gdk_window_get_width(g), gdk_window_get_height(g), name);
}

class CloseNotifyPromptGui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A display of its own: the prompt opens in the middle of the screen, where other
        // tests' windows would take its clicks.
        static WebTest::PrivateDisplay display;
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        desktop = CreateGtkWindowSystem().release();
    }
    static void TearDownTestSuite()
    {
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override { Reopen(); }

    // A registry, profile and settings read afresh from the folder, as at the next start.
    void Reopen()
    {
        settings.reset();
        profile.reset();
        registry = std::make_unique<Registry>(dir.Path());
        profile = std::make_unique<Profile>(*registry);
        settings = std::make_unique<CAgentSettings>(*profile, [] { return CAgentSettings::SectionFor(kBoss, kWorker); });
        settings->LoadForAgent(kBoss, kWorker);
    }

    DWORD Stored(const char16_t* key) const
    {
        Registry fresh(dir.Path());
        Profile p(fresh);
        return p.GetInt(CAgentSettings::SectionFor(kBoss, kWorker), key, 999);
    }

    // Runs the prompt; `act` runs once it is on the screen, with its X window. No loop of the
    // prompt's own: the test's loop serves it, as the program's does.
    int Run(Prompt& prompt, std::function<void(Prompt&, const std::string& xid)> act)
    {
        int result = -1;
        bool answered = false;
        const bool shown = prompt.Ask([&](int r) {
            result = r;
            answered = true;
        });
        EXPECT_TRUE(shown);
        std::string xid;
        if (!shown || !MainLoop::RunUntil([&] { return !(xid = PromptXId()).empty(); }, std::chrono::seconds(10))) {
            ADD_FAILURE() << "the prompt never showed";
            prompt.EndDialog(-99);
            return result;
        }
        act(prompt, xid);
        EXPECT_TRUE(MainLoop::RunUntil([&] { return answered; }, std::chrono::seconds(10))) << "the prompt did not end";
        if (!answered)
            prompt.EndDialog(-99);
        // The answered prompt's window goes at the next turn of the loop.
        EXPECT_TRUE(MainLoop::RunUntil([&] { return PromptXId().empty(); }, std::chrono::seconds(10)));
        return result;
    }

    // Turns the loop until the control's state, as the desktop changed it, is `checked`.
    static bool WaitChecked(Prompt& p, UINT id, bool checked)
    {
        return MainLoop::RunUntil([&] { return p.Wnd().ControlStateOf(id).checked == checked; }, std::chrono::seconds(5));
    }

    // The agent chooses "关闭所有会话并退出", ticks "不再提醒" and presses OK.
    static void EndAllDoNotAskOk(Prompt& p, const std::string& xid)
    {
        ClickControl(xid, Prompt::kIdEndAll);
        EXPECT_TRUE(WaitChecked(p, Prompt::kIdEndAll, true));
        const bool ticked = p.Wnd().ControlStateOf(Prompt::kIdDoNotAsk).checked;
        ClickControl(xid, Prompt::kIdDoNotAsk);
        EXPECT_TRUE(WaitChecked(p, Prompt::kIdDoNotAsk, !ticked));
        ClickControl(xid, Prompt::kIdOk);
    }

    static WindowSystem* desktop;
    RegistryTestDir dir;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<Profile> profile;
    std::unique_ptr<CAgentSettings> settings;
};
WindowSystem* CloseNotifyPromptGui::desktop = nullptr;

}  // namespace

TEST_F(CloseNotifyPromptGui, OpensWithTheStoredChoiceAndCancelKeepsIt)
{
    struct Row {
        DWORD closeAll, closeTips;
        bool keepAll, endAll, doNotAsk;
    } rows[] = {
        {0, 1, true, false, false},
        {1, 1, false, true, false},
        {7, 1, true, false, false},
        {1, 0, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "CloseAllorReserve " << row.closeAll << ", CloseTips " << row.closeTips);
        settings->SetCloseAllorReserve(row.closeAll);
        settings->SetCloseTips(row.closeTips);
        Prompt prompt(*desktop, *settings);
        const int result = Run(prompt, [&](Prompt& p, const std::string& xid) {
            Window& w = p.Wnd();
            EXPECT_EQ(w.ControlStateOf(Prompt::kIdKeepAll).checked, row.keepAll);
            EXPECT_EQ(w.ControlStateOf(Prompt::kIdEndAll).checked, row.endAll);
            EXPECT_EQ(w.ControlStateOf(Prompt::kIdDoNotAsk).checked, row.doNotAsk);
            EXPECT_EQ(Shell("xdotool getwindowname " + xid), "关闭提示");
            // The agent changes everything, then cancels.
            const UINT other = row.keepAll ? Prompt::kIdEndAll : Prompt::kIdKeepAll;
            ClickControl(xid, other);
            EXPECT_TRUE(WaitChecked(p, other, true));
            ClickControl(xid, Prompt::kIdDoNotAsk);
            EXPECT_TRUE(WaitChecked(p, Prompt::kIdDoNotAsk, !row.doNotAsk));
            ClickControl(xid, Prompt::kIdCancel);
        });
        EXPECT_EQ(result, Prompt::kIdCancel);
        EXPECT_EQ(settings->CloseAllorReserve(), row.closeAll);
        EXPECT_EQ(settings->CloseTips(), row.closeTips);
        EXPECT_EQ(Stored(u"CloseAllorReserve"), row.closeAll);
        EXPECT_EQ(Stored(u"CloseTips"), row.closeTips);
    }
}

TEST_F(CloseNotifyPromptGui, OkWithEndAllAndDoNotAskStoresBothForTheAgent)
{
    ASSERT_EQ(settings->CloseTips(), 1u);
    ASSERT_EQ(settings->CloseAllorReserve(), 0u);
    Prompt prompt(*desktop, *settings);
    const int result = Run(prompt, EndAllDoNotAskOk);
    EXPECT_EQ(result, Prompt::kIdOk);
    EXPECT_EQ(Stored(u"CloseAllorReserve"), 1u);
    EXPECT_EQ(Stored(u"CloseTips"), 0u);

    // The next start reads them back: the exit no longer asks, and ends all conversations.
    Reopen();
    EXPECT_EQ(settings->CloseTips(), 0u);
    EXPECT_EQ(settings->CloseAllorReserve(), 1u);
}

TEST_F(CloseNotifyPromptGui, EveryOtherWayOutKeepsTheProgramAndTheSettings)
{
    struct Row {
        const char* how;
        std::function<void(const std::string& xid)> act;
    } rows[] = {
        {"取 消", [](const std::string& xid) { ClickControl(xid, Prompt::kIdCancel); }},
        {"caption close button", ClickCaptionClose},
        {"desktop close", RequestClose},
        {"Esc", [](const std::string& xid) { Shell("xdotool key --window " + xid + " Escape"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        Prompt prompt(*desktop, *settings);
        const int result = Run(prompt, [&](Prompt& p, const std::string& xid) {
            ClickControl(xid, Prompt::kIdEndAll);
            EXPECT_TRUE(WaitChecked(p, Prompt::kIdEndAll, true));
            row.act(xid);
        });
        EXPECT_EQ(result, Prompt::kIdCancel);
        EXPECT_EQ(settings->CloseAllorReserve(), 0u);
        EXPECT_EQ(Stored(u"CloseAllorReserve"), 0u);
    }
}

// The keyboard alone, as the X server delivers it: Tab reaches the choices and the buttons,
// Space checks, and Enter on the focused Cancel button is its click, not OK.
TEST_F(CloseNotifyPromptGui, TheKeyboardAloneChoosesAndAnswers)
{
    Prompt prompt(*desktop, *settings);
    const int result = Run(prompt, [&](Prompt& p, const std::string& xid) {
        Shell("xdotool windowfocus --sync " + xid);
        auto key = [&](const char* name) { Shell("xdotool key --window " + xid + " " + name); };
        // Keep all is checked and has the focus; the radio buttons' arrows move the choice, and
        // end all stands above it.
        key("Up");
        EXPECT_TRUE(WaitChecked(p, Prompt::kIdEndAll, true)) << "the arrow reached the other choice";
        key("Tab");
        key("space");
        EXPECT_TRUE(WaitChecked(p, Prompt::kIdDoNotAsk, true)) << "Tab reached the check box";
        key("Tab");
        EXPECT_TRUE(MainLoop::RunUntil([&] { return p.Wnd().ControlStateOf(Prompt::kIdOk).focused; }, std::chrono::seconds(5)));
        key("Tab");
        EXPECT_TRUE(MainLoop::RunUntil([&] { return p.Wnd().ControlStateOf(Prompt::kIdCancel).focused; },
                                       std::chrono::seconds(5)));
        key("Return");
    });
    EXPECT_EQ(result, Prompt::kIdCancel) << "Enter on Cancel";
    EXPECT_EQ(Stored(u"CloseAllorReserve"), 0u);

    Prompt again(*desktop, *settings);
    const int second = Run(again, [&](Prompt& p, const std::string& xid) {
        Shell("xdotool windowfocus --sync " + xid);
        Shell("xdotool key --window " + xid + " Up Tab space");
        EXPECT_TRUE(WaitChecked(p, Prompt::kIdDoNotAsk, true));
        Shell("xdotool key --window " + xid + " Return");
    });
    EXPECT_EQ(second, Prompt::kIdOk) << "Enter elsewhere is OK";
    EXPECT_EQ(Stored(u"CloseAllorReserve"), 1u);
    EXPECT_EQ(Stored(u"CloseTips"), 0u);
}

// What a screen reader finds: the question, both choices, the check box and the buttons with
// their names; its action on OK answers the prompt.
TEST_F(CloseNotifyPromptGui, AnAssistiveTechnologyReadsTheControlsAndAnswersWithOk)
{
    settings->SetCloseAllorReserve(1);
    Prompt prompt(*desktop, *settings);
    const int result = Run(prompt, [&](Prompt&, const std::string&) {
        AtkObject* top = a11y::TopLevel(Prompt::kTitle);
        ASSERT_TRUE(top);
        std::vector<std::string> tree;
        a11y::Dump(top, tree);
        std::string all;
        for (const std::string& line : tree)
            all += line + "\n";
        for (const std::string& line :
             {std::string("label '") + Prompt::kText + "'", std::string("radio button '关闭所有会话并退出' checked"),
              std::string("radio button '退出但保留所有会话'"), std::string("check box '不再提醒'"),
              std::string("push button '确 定'"), std::string("push button '取 消' (关闭)"),
              std::string("push button '关闭' (关闭)")})
            EXPECT_NE(std::find(tree.begin(), tree.end(), line), tree.end()) << line << " in\n" << all;
        AtkObject* ok = a11y::Find(top, "确 定");
        g_object_unref(top);
        ASSERT_TRUE(ok && ATK_IS_ACTION(ok));
        EXPECT_TRUE(atk_action_do_action(ATK_ACTION(ok), 0));
        g_object_unref(ok);
    });
    EXPECT_EQ(result, Prompt::kIdOk);
    EXPECT_EQ(Stored(u"CloseAllorReserve"), 1u);
}

TEST_F(CloseNotifyPromptGui, TheMainLoopGoesOnWhileThePromptWaits)
{
    int ticks = 0;
    const guint timer = g_timeout_add(
        5,
        [](gpointer n) -> gboolean {
            ++*static_cast<int*>(n);
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    Prompt prompt(*desktop, *settings);
    int ticksWhileOpen = -1;
    const int result = Run(prompt, [&](Prompt& p, const std::string& xid) {
        const int at = ticks;
        EXPECT_TRUE(WaitFor([&] { return ticks >= at + 3; }));
        ticksWhileOpen = ticks - at;
        EXPECT_TRUE(p.Running());
        ClickControl(xid, Prompt::kIdOk);
    });
    g_source_remove(timer);
    EXPECT_EQ(result, Prompt::kIdOk);
    EXPECT_GE(ticksWhileOpen, 3);
}

TEST_F(CloseNotifyPromptGui, PageCallStepsRunWhileThePromptIsOpen)
{
    Prompt prompt(*desktop, *settings);
    int answers = 0;
    ASSERT_TRUE(prompt.Ask([&](int) { ++answers; }));
    bool stepRan = false;
    MainLoop::PostTopLevel([&] { stepRan = true; });
    EXPECT_TRUE(MainLoop::RunUntil([&] { return stepRan; }, std::chrono::seconds(5)))
        << "a push's page call waited for the prompt";
    EXPECT_TRUE(prompt.Running());
    EXPECT_EQ(answers, 0);
    prompt.EndDialog(Prompt::kIdCancel);
    prompt.EndDialog(Prompt::kIdOk);
    EXPECT_EQ(answers, 1) << "answered once";
    EXPECT_FALSE(prompt.Running());
}

TEST_F(CloseNotifyPromptGui, AFailedWriteKeepsTheStoredValuesAndTheExitFollowsTheChoice)
{
    settings->SetCloseAllorReserve(0);
    settings->SetCloseTips(1);
    // The registry can no longer take its lock: every write fails from here on.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.front() == '.')
            continue;
        const std::string lock = dir.Path() + "/." + name + ".lock";
        std::filesystem::remove(lock);
        std::filesystem::create_directory(lock);
    }
    Reopen();
    ASSERT_FALSE(profile->WriteInt(u"probe", u"value", 1)) << "the registry still writes";

    Prompt prompt(*desktop, *settings);
    const int result = Run(prompt, EndAllDoNotAskOk);
    EXPECT_EQ(result, Prompt::kIdOk);
    EXPECT_EQ(settings->CloseAllorReserve(), 1u) << "the logout follows the agent's choice";
    EXPECT_EQ(Stored(u"CloseAllorReserve"), 0u);
    EXPECT_EQ(Stored(u"CloseTips"), 1u);
}

TEST_F(CloseNotifyPromptGui, LooksLikeTheSkinWithItsPictureAndBodyColour)
{
    Prompt prompt(*desktop, *settings);
    Run(prompt, [](Prompt& p, const std::string& xid) {
        // Our own window, as the X server holds its pixels.
        (void)xid;
        GtkWindow* top = PromptGtkWindow();
        ASSERT_TRUE(top);
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(top));
        ASSERT_TRUE(g);
        p.Wnd().Invalidate();
        Drain();
        const int w = Prompt::kWidth, h = Prompt::kHeight;
        ASSERT_EQ(gdk_window_get_width(g), w);
        ASSERT_EQ(gdk_window_get_height(g), h);
        Surface shot = SnapshotOf(g, "close_prompt");
        EXPECT_EQ(Rgb(shot.get(), 5, 100), 0xE1EEF7u);
        EXPECT_EQ(Rgb(shot.get(), w / 2, h - 40), 0xE1EEF7u);
        // The picture's blue circle fills the middle of (20, 45, 38, 38).
        const std::uint32_t centre = Rgb(shot.get(), 20 + 10, 45 + 19);
        EXPECT_GT(centre & 0xFF, (centre >> 16) & 0xFF) << "blue, not the body";
        EXPECT_NE(Rgb(shot.get(), w / 2, 15), 0xE1EEF7u);
        p.EndDialog(Prompt::kIdCancel);
    });
}
