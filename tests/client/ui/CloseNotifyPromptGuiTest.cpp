// The close prompt as the agent meets it: which choice it starts with, what OK stores for the
// agent, that every other way out keeps the program running, and that the main loop goes on
// while it waits.
#include "DialogGuiSupport.h"

#include "tests/support/RegistryTestDir.h"

#include "client/ui/BazaroCloseNotifyMsgDlg.h"

#include "common/MainLoop.h"
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"
#include "client/session/AgentSettings.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

using namespace DialogGui;

namespace {

constexpr DWORD kBoss = 12345, kWorker = 3;

class CloseNotifyPromptGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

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

    // Runs the prompt; `act` runs once it is on the screen, inside its loop.
    int Run(CBazaroCloseNotifyMsgDlg& prompt, std::function<void(CBazaroCloseNotifyMsgDlg&)> act)
    {
        struct Pending {
            CBazaroCloseNotifyMsgDlg* prompt;
            std::function<void(CBazaroCloseNotifyMsgDlg&)> act;
            bool done = false;
        } pending{&prompt, std::move(act)};
        const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        struct Tick {
            Pending* p;
            gint64 end;
        } tick{&pending, end};
        const guint source = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* t = static_cast<Tick*>(data);
                Pending* p = t->p;
                GtkWindow* window = p->prompt->Window();
                if (g_get_monotonic_time() > t->end) {
                    ADD_FAILURE() << (p->done ? "the prompt did not end" : "the prompt never showed");
                    p->prompt->EndDialog(-99);
                    return G_SOURCE_CONTINUE;
                }
                if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window)) || !p->prompt->OkButton().Widget() ||
                    gtk_widget_get_allocated_width(p->prompt->OkButton().Widget()) != 65)
                    return G_SOURCE_CONTINUE;
                if (!p->done) {
                    p->done = true;
                    p->act(*p->prompt);
                }
                // What the action started may take a few turns of the loop to end the prompt.
                return G_SOURCE_CONTINUE;
            },
            &tick);
        int result = -1;
        bool answered = false;
        const bool shown = prompt.Ask([&](int r) {
            result = r;
            answered = true;
        });
        EXPECT_TRUE(shown);
        // No loop of the prompt's own: the test's loop serves it, as the program's does.
        if (shown) MainLoop::RunUntil([&] { return answered; }, std::chrono::seconds(12));
        g_source_remove(source);
        EXPECT_TRUE(pending.done);
        EXPECT_TRUE(answered);
        return result;
    }

    static bool Active(GtkToggleButton* b) { return gtk_toggle_button_get_active(b); }

    // The agent chooses "关闭所有会话并退出", ticks "不再提醒" and presses OK.
    static void EndAllDoNotAskOk(CBazaroCloseNotifyMsgDlg& p)
    {
        ClickCentre(GTK_WIDGET(p.Radio(CBazaroCloseNotifyMsgDlg::kIdEndAll)));
        ClickCentre(GTK_WIDGET(p.DoNotAskBox()));
        ClickCentre(p.OkButton().Widget());
    }

    RegistryTestDir dir;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<Profile> profile;
    std::unique_ptr<CAgentSettings> settings;
};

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
        CBazaroCloseNotifyMsgDlg prompt(*settings);
        const int result = Run(prompt, [&](CBazaroCloseNotifyMsgDlg& p) {
            EXPECT_EQ(Active(p.Radio(CBazaroCloseNotifyMsgDlg::kIdKeepAll)), row.keepAll);
            EXPECT_EQ(Active(p.Radio(CBazaroCloseNotifyMsgDlg::kIdEndAll)), row.endAll);
            EXPECT_EQ(Active(p.DoNotAskBox()), row.doNotAsk);
            EXPECT_STREQ(gtk_window_get_title(p.Window()), "关闭提示");
            // The agent changes everything, then cancels.
            GtkToggleButton* other = p.Radio(row.keepAll ? CBazaroCloseNotifyMsgDlg::kIdEndAll
                                                         : CBazaroCloseNotifyMsgDlg::kIdKeepAll);
            ClickCentre(GTK_WIDGET(other));
            EXPECT_TRUE(WaitFor([&] { return Active(other); }));
            ClickCentre(GTK_WIDGET(p.DoNotAskBox()));
            EXPECT_TRUE(WaitFor([&] { return Active(p.DoNotAskBox()) != row.doNotAsk; }));
            ClickCentre(p.CancelButton().Widget());
        });
        EXPECT_EQ(result, CBazaroCloseNotifyMsgDlg::kIdCancel);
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
    CBazaroCloseNotifyMsgDlg prompt(*settings);
    const int result = Run(prompt, EndAllDoNotAskOk);
    EXPECT_EQ(result, CBazaroCloseNotifyMsgDlg::kIdOk);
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
        std::function<void(CBazaroCloseNotifyMsgDlg&)> act;
    } rows[] = {
        {"取 消", [](CBazaroCloseNotifyMsgDlg& p) { ClickCentre(p.CancelButton().Widget()); }},
        {"caption close button",
         [](CBazaroCloseNotifyMsgDlg& p) { ClickCentre(p.CaptionButton(CBazaroCloseNotifyMsgDlg::kIdCancel)->Widget()); }},
        {"desktop close", [](CBazaroCloseNotifyMsgDlg& p) { gtk_window_close(p.Window()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        CBazaroCloseNotifyMsgDlg prompt(*settings);
        const int result = Run(prompt, [&](CBazaroCloseNotifyMsgDlg& p) {
            ClickCentre(GTK_WIDGET(p.Radio(CBazaroCloseNotifyMsgDlg::kIdEndAll)));
            row.act(p);
        });
        EXPECT_EQ(result, CBazaroCloseNotifyMsgDlg::kIdCancel);
        EXPECT_EQ(settings->CloseAllorReserve(), 0u);
        EXPECT_EQ(Stored(u"CloseAllorReserve"), 0u);
    }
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
    CBazaroCloseNotifyMsgDlg prompt(*settings);
    int ticksWhileOpen = -1;
    const int result = Run(prompt, [&](CBazaroCloseNotifyMsgDlg& p) {
        const int at = ticks;
        EXPECT_TRUE(WaitFor([&] { return ticks >= at + 3; }));
        ticksWhileOpen = ticks - at;
        EXPECT_TRUE(p.Running());
        ClickCentre(p.OkButton().Widget());
    });
    g_source_remove(timer);
    EXPECT_EQ(result, CBazaroCloseNotifyMsgDlg::kIdOk);
    EXPECT_GE(ticksWhileOpen, 3);
}

TEST_F(CloseNotifyPromptGui, PageCallStepsRunWhileThePromptIsOpen)
{
    CBazaroCloseNotifyMsgDlg prompt(*settings);
    int answers = 0;
    ASSERT_TRUE(prompt.Ask([&](int) { ++answers; }));
    bool stepRan = false;
    MainLoop::PostTopLevel([&] { stepRan = true; });
    EXPECT_TRUE(MainLoop::RunUntil([&] { return stepRan; }, std::chrono::seconds(5)))
        << "a push's page call waited for the prompt";
    EXPECT_TRUE(prompt.Running());
    EXPECT_EQ(answers, 0);
    prompt.EndDialog(CBazaroCloseNotifyMsgDlg::kIdCancel);
    prompt.EndDialog(CBazaroCloseNotifyMsgDlg::kIdOk);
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

    CBazaroCloseNotifyMsgDlg prompt(*settings);
    const int result = Run(prompt, EndAllDoNotAskOk);
    EXPECT_EQ(result, CBazaroCloseNotifyMsgDlg::kIdOk);
    EXPECT_EQ(settings->CloseAllorReserve(), 1u) << "the logout follows the agent's choice";
    EXPECT_EQ(Stored(u"CloseAllorReserve"), 0u);
    EXPECT_EQ(Stored(u"CloseTips"), 1u);
}

TEST_F(CloseNotifyPromptGui, LooksLikeTheSkinWithItsPictureAndBodyColour)
{
    CBazaroCloseNotifyMsgDlg prompt(*settings);
    Run(prompt, [](CBazaroCloseNotifyMsgDlg& p) {
        Surface shot = Snapshot(p.Window(), "close_prompt");
        const int w = CBazaroCloseNotifyMsgDlg::kWidth, h = CBazaroCloseNotifyMsgDlg::kHeight;
        ASSERT_EQ(cairo_image_surface_get_width(shot.get()), w);
        ASSERT_EQ(cairo_image_surface_get_height(shot.get()), h);
        EXPECT_EQ(Rgb(shot.get(), 5, 100), 0xE1EEF7u);
        EXPECT_EQ(Rgb(shot.get(), w / 2, h - 40), 0xE1EEF7u);
        // The picture's blue circle fills the middle of (20, 45, 38, 38).
        const std::uint32_t centre = Rgb(shot.get(), 20 + 10, 45 + 19);
        EXPECT_GT(centre & 0xFF, (centre >> 16) & 0xFF) << "blue, not the body";
        EXPECT_NE(Rgb(shot.get(), w / 2, 15), 0xE1EEF7u);
        p.EndDialog(CBazaroCloseNotifyMsgDlg::kIdCancel);
    });
}
