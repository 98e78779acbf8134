// The application on the in-memory desktop with fake pages: start-up, the windows it switches,
// page calls, hotkeys, tray commands and the exit sequence.
#include "AppTestSupport.h"

#include "client/app/LanyxApp.h"
#include "client/app/SingleInstance.h"

#include "client/session/LanyxConfig.h"

#include "common/Clock.h"
#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/web/FakeWebView.h"
#include "platform/window/WindowHeadless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using apptest::RecordingApi;
using apptest::RecordingTray;

namespace {

// Converts UTF-16 text to UTF-8 so that app strings, page arguments and URLs can be compared with
// the std::string logs the fixture keeps.
std::string Narrow(const std::u16string& s) { return TextConv::ToUtf8(s); }

// Each test builds a new CLanyxApp on a headless desktop, with a registry inside the test
// directory and a fake web whose pages write every script call into pageCalls. The callbacks that
// Start installs write into the other vectors and counters, so each expectation reads what the app
// did through one of its services.
class LanyxAppTest : public ::testing::Test {
protected:
    // The ScopedEnv members point the web host, the CGI host, the config file and the temp
    // directory at test values. They may use dir.Path() here because dir is declared before them,
    // and members are built in declaration order.
    LanyxAppTest()
        : webHost("LANYX_WEB_HOST", "shop.test"),
          cgiHost("LANYX_CGI_HOST", "127.0.0.1:1"),
          configFile("LANYX_CONFIG_FILE", dir.Path() + "/Lanyx.dat"),
          tempDir("LANYX_TEMP_DIR", dir.Path() + "/tmp") {
        // Clears any configuration already loaded, so the app and GetConfigString read the file
        // named by LANYX_CONFIG_FILE from scratch.
        LanyxConfig::Reset();
        registry = std::make_unique<Registry>(dir.Path() + "/registry");
        profile = std::make_unique<Profile>(*registry);
        // Keeps every log message in logLines for the tests to search. The destructor removes the
        // observer because the lambda captures this.
        ZRLog::SetObserver([this](const tagLogObj&, const std::string&, const std::string& message) {
            logLines.push_back(message);
        });
        // Both URLs come from the configuration. The same recording page is registered under each,
        // so calls are recorded whether the login window or the main view shows it.
        loginUrl = GetConfigString(u"url", u"login");
        homeUrl = GetConfigString(u"url", u"home");
        FakePage page;
        page.functions[u"es_showLoginStep"] = Recorder("es_showLoginStep");
        page.functions[u"es_resetMessageQueueCounter"] = Recorder("es_resetMessageQueueCounter");
        page.functions[u"es_OnClientHotkeyEvt"] = Recorder("es_OnClientHotkeyEvt");
        page.functions[u"es_setCheckLogout"] = Recorder("es_setCheckLogout");
        // Answers with activeCases as a LONG, or with the text "3" when activeCasesAsText is set.
        // The text case lets a test check that a non-numeric answer counts as no active cases.
        page.functions[u"es_getActiveCaseNum"] = [this](FakeScript&, std::span<const CVariant>, CVariant& result) {
            pageCalls.push_back("es_getActiveCaseNum");
            result = activeCasesAsText ? CVariant(u"3") : CVariant(static_cast<LONG>(activeCases));
            return S_OK;
        };
        // about:blank gets a page with no functions, so any page call made while a view shows it
        // fails. Add returns the web, which allows the chained calls.
        web.Add(loginUrl, page).Add(homeUrl, page).Add(u"about:blank", FakePage{});
    }

    // The app is reset first, while the observer and the configuration still exist, so whatever it
    // logs or releases on the way out lands in this fixture's vectors. Only then is the observer
    // dropped.
    ~LanyxAppTest() override {
        app.reset();
        ZRLog::SetObserver(nullptr);
        LanyxConfig::Reset();
    }

    // Builds a page function that records its name followed by each argument converted to text,
    // separated by spaces. For example, one argument 2.2 gives "es_showLoginStep 2.2". An argument
    // that yields no string adds an empty word. The function always returns S_OK.
    FakeFunction Recorder(std::string name) {
        return [this, name](FakeScript&, std::span<const CVariant> args, CVariant&) {
            std::string line = name;
            for (const CVariant& a : args) {
                CVariant text;
                VariantChangeType(&text, &a, 0, VT_BSTR);
                line += " " + Narrow(text.bstrVal ? std::u16string(text.bstrVal) : std::u16string());
            }
            pageCalls.push_back(line);
            return S_OK;
        };
    }

    // Fills LanyxAppServices with fakes and runs InitInstance. Without withApi, loadApiModule is
    // left unset, and start-up then logs the module path followed by the failure line the start-up
    // test looks for.
    void Start(bool withApi = false) {
        LanyxAppServices s;
        s.windows = &desktop;
        s.profile = profile.get();
        s.createView = [this](IWebViewHost& host) { return std::make_unique<FakeWebView>(web, host); };
        s.programDir = "/opt/lanyx";
        s.programPath = "/opt/lanyx/lanyx";
        // Logs the path and keeps a raw pointer in api, while the app owns the module. Once
        // "released" appears in apiLog, api must no longer be used.
        if (withApi) s.loadApiModule = [this](const std::string& path) -> std::unique_ptr<IApiModule> {
            apiLog.push_back("load " + path);
            auto made = std::make_unique<RecordingApi>(apiLog);
            api = made.get();
            return made;
        };
        // Records the count passed to the prompt. It answers at once with promptAnswer, or, when
        // answerPromptLater is set, keeps the callback in pendingAnswer so the test can answer
        // later while the loop keeps running.
        s.closePrompt = [this](long count, std::function<void(int)> answered) {
            prompts.push_back(count);
            if (answerPromptLater) pendingAnswer = std::move(answered);
            else answered(promptAnswer);
        };
        s.openInBrowser = [this](const std::string& url) { opened.push_back(url); };
        s.openCaptured = [this](const std::u16string& url) { opened.push_back(Narrow(url)); };
        s.quit = [this] { ++quits; };
        // Reports whether a notice popup could take the keyboard, and counts only the calls where
        // it could.
        s.focusNotice = [this] {
            noticeFocused += noticeShown ? 1 : 0;
            return noticeShown;
        };
        app = std::make_unique<CLanyxApp>(std::move(s));
        // A failing ASSERT here returns from Start only. The calling test goes on with whatever
        // app was built.
        ASSERT_TRUE(app->InitInstance());
        // The tray is attached only after start-up. Attaching it shows the icon and the signed-out
        // tip straight away, and the list is cleared afterwards so each test sees only the tray
        // calls it causes.
        tray.calls.clear();
        app->MainFrame()->SetTray(&tray);
        EXPECT_EQ(tray.calls, (std::vector<std::string>{"icon out", "tip"}));
        EXPECT_EQ(tray.lastTip, u"Lanyx-未登录");
        tray.calls.clear();
    }

    // The main frame's window, through which tests send messages, show commands and key presses.
    Window& Main() { return app->MainFrame()->Wnd(); }
    // The main frame's web view, used to navigate it and to read its current URL.
    IWebView& MainWeb() { return *app->MainFrame()->View()->WebView(); }
    /// The main view on a page that records its calls.
    void LoadMainPage() { MainWeb().Navigate(homeUrl); }

    // Starts from the default configuration, overrides each (section, key, value) triple, encodes
    // the result and writes it to Lanyx.dat in the test directory, the file LANYX_CONFIG_FILE
    // names. The trailing Reset makes the next read pick the file up. A section missing from the
    // defaults stops the helper at the assert.
    void WriteConfig(std::initializer_list<std::tuple<const char16_t*, const char16_t*, const char16_t*>> values) {
        auto root = CLanyxConfig::Defaults();
        for (const auto& [section, key, value] : values) {
            ComPtr<IZRData> sec;
            ASSERT_TRUE(SUCCEEDED(root->GetData(section, sec.Put())) && sec);
            sec->SetString(key, value);
        }
        std::string bytes;
        ASSERT_TRUE(CLanyxConfig::EncodeFile(root.Get(), &bytes));
        std::ofstream(dir.Path() + "/Lanyx.dat", std::ios::binary) << bytes;
        LanyxConfig::Reset();
    }

    // Declared first because the ScopedEnv initialisers below call dir.Path().
    TestDir dir;
    ScopedEnv webHost, cgiHost, configFile, tempDir;
    // Timers are driven by clock.Advance in milliseconds, as the balloon and exit tests show:
    // nothing fires on real time.
    TestClock clock;
    HeadlessWindowSystem desktop;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<Profile> profile;
    FakeWeb web;
    RecordingTray tray;
    // Declared after the desktop, profile, web and tray it uses, so even without the explicit
    // reset it would be destroyed before them.
    std::unique_ptr<CLanyxApp> app;

    std::u16string loginUrl, homeUrl;
    std::vector<std::string> logLines, pageCalls, apiLog, opened;
    std::vector<long> prompts;
    // kIdOk by default, so an immediate prompt lets the exit go ahead unless a row says otherwise.
    int promptAnswer = kIdOk;
    bool answerPromptLater = false;
    std::function<void(int)> pendingAnswer;
    long activeCases = 0;
    bool activeCasesAsText = false;
    int quits = 0;
    bool noticeShown = false;  // whether the popup shows a notice the keyboard can go to
    int noticeFocused = 0;
    // Non-owning pointer to the module the app loaded; valid only until apiLog records "released".
    RecordingApi* api = nullptr;
};

// Start-up opens only the login window, centred and in front, while the main frame waits hidden
// behind it as the script target.
TEST_F(LanyxAppTest, StartUpShowsTheLoginWindowOverAHiddenMainFrame) {
    Start();
    CSubFrameWnd* login = app->LoginFrame();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->Wnd().IsVisible());
    EXPECT_TRUE(login->Wnd().IsForeground());
    // Centring gives equal margins: 513 + 254 + 513 = 1280 across and 211 + 561 + 211 = 983 down.
    EXPECT_EQ(login->Wnd().Rect(), WindowRect::FromSize(513, 211, 254, 561)) << "254 x 561, centred";
    EXPECT_EQ(login->Wnd().Text(), u"Lanyx");
    EXPECT_EQ(login->Web()->Url(), loginUrl);
    // Closing this start-up login window ends the program, as ClosingTheLoginWindowEndsTheProgram
    // checks.
    EXPECT_TRUE(login->ClosingQuits());

    EXPECT_FALSE(Main().IsVisible());
    EXPECT_EQ(Main().Rect(), WindowRect::FromSize(513, 211, 254, 561));
    EXPECT_EQ(app->ScriptTarget(), app->MainFrame()->View());
    // The login window is held apart from the sub-window list.
    EXPECT_TRUE(app->SubFrames().empty()) << "the login window is not in the sub-window list";

    // Only these two messages are picked out of the whole log, and they must appear in this order.
    const std::vector<std::string> expected = {"路径: /opt/lanyx/LanyxAPI.so", "获取不到IMAPI!"};
    std::vector<std::string> seen;
    for (const auto& l : logLines)
        if (std::find(expected.begin(), expected.end(), l) != expected.end()) seen.push_back(l);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(app->ApiModule(), nullptr);
}

// Web presence, the EnableVBZ calls on the module, is switched on while the main frame is in use
// and off while the login window replaces it or the program exits.
TEST_F(LanyxAppTest, WebPresenceFollowsTheWindows) {
    Start(true);
    // On load the module first gets its host, then presence is enabled.
    EXPECT_EQ(apiLog, (std::vector<std::string>{"load /opt/lanyx/LanyxAPI.so", "SetHost(page)", "EnableVBZ(1)"}));
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "初始化 CRMAPI 成功!"), logLines.end());
    EXPECT_NE(std::find(logLines.begin(), logLines.end(), "启动 vbz 成功!"), logLines.end());
    apiLog.clear();

    // Showing the main window closes the login window without quitting, even though that window
    // would quit when the user closes it.
    app->ShowMainWindow();
    EXPECT_EQ(app->LoginFrame(), nullptr);
    EXPECT_TRUE(Main().IsVisible());
    EXPECT_EQ(quits, 0) << "closing the login window this way does not end the program";

    // Going back to the login window hides the main frame and moves its view to the given URL.
    app->ShowLoginWindow(u"about:blank");
    EXPECT_FALSE(Main().IsVisible());
    EXPECT_EQ(MainWeb().Url(), u"about:blank");
    ASSERT_NE(app->LoginFrame(), nullptr);
    EXPECT_TRUE(app->LoginFrame()->Wnd().IsVisible());

    // The log holds, in order, what showing the main window, showing the login window and exiting
    // produced. The exit closes the login window, and with no exit timer run yet nothing quits.
    app->OnAppExit();
    EXPECT_EQ(app->LoginFrame(), nullptr);
    EXPECT_EQ(apiLog, (std::vector<std::string>{"EnableVBZ(1)", "EnableVBZ(0)", "EnableVBZ(0)"}));
    EXPECT_EQ(quits, 0);

    // The user closes a login window: web presence comes back on.
    apiLog.clear();
    app->ShowLoginWindow(u"about:blank");
    apiLog.clear();
    // Without quit-on-close, destroying the window only turns presence back on.
    app->LoginFrame()->SetClosingQuits(false);
    app->LoginFrame()->DestroyWindow();
    EXPECT_EQ(apiLog, (std::vector<std::string>{"EnableVBZ(1)"}));
}

// Setting the same target again does nothing. Setting no target detaches the module from its host
// and releases it, and after that no window change reaches a module.
TEST_F(LanyxAppTest, DroppingTheScriptTargetCutsTheApiModuleLoose) {
    Start(true);
    apiLog.clear();
    app->SetScriptTarget(app->MainFrame()->View());
    EXPECT_TRUE(apiLog.empty()) << "the same target again changes nothing";
    app->SetScriptTarget(nullptr);
    EXPECT_EQ(apiLog, (std::vector<std::string>{"SetHost(null)", "released"}));
    EXPECT_EQ(app->ApiModule(), nullptr);
    app->ShowMainWindow();
    EXPECT_EQ(apiLog.size(), 2u) << "no module, no calls";
}

// CallPage returns 1 on success and 0 otherwise. Only a missing script target also shows a message
// box.
TEST_F(LanyxAppTest, CallWithoutAScriptTargetShowsTheMessageBox) {
    Start();
    app->SetScriptTarget(nullptr);
    EXPECT_EQ(app->CallPage(u"es_anything", {}, nullptr), 0);
    ASSERT_EQ(desktop.MessageBoxes().size(), 1u);
    EXPECT_EQ(desktop.MessageBoxes()[0].text, u"CLanyxApp::CallJavaScript m_pHtmlView  == NULL");

    // A registered target whose page fails gives 0 without a box.
    app->SetScriptTarget(app->MainFrame()->View());
    // The first call fails because the view holds no page yet, and the second because the loaded
    // page has no such function. Neither adds a box.
    EXPECT_EQ(app->CallPage(u"es_missing", {}, nullptr), 0);
    LoadMainPage();
    EXPECT_EQ(app->CallPage(u"es_missing", {}, nullptr), 0);
    EXPECT_EQ(desktop.MessageBoxes().size(), 1u);
    EXPECT_EQ(app->CallPage(u"es_resetMessageQueueCounter", {}, nullptr), 1);
}

// Clearing the foreground first makes IsForeground prove that the restore brought the window
// forward.
TEST_F(LanyxAppTest, RestoreMessageActivatesTheLoginWindowWhileItExists) {
    Start();
    LoadMainPage();
    desktop.SetForeground(nullptr);
    Main().PostMessage(WindowMessage::kRestoreActivate);
    // PostMessage only queues the message, so the loop is run until the page call arrives, for at
    // most two seconds.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return !pageCalls.empty(); }, 2s));
    EXPECT_TRUE(app->LoginFrame()->Wnd().IsForeground());
    EXPECT_FALSE(Main().IsVisible()) << "the main frame stays hidden";
    EXPECT_EQ(pageCalls, (std::vector<std::string>{"es_resetMessageQueueCounter"}));
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"stop animation"}));
}

// Each way of restoring a minimised main frame brings it back to normal and calls
// es_resetMessageQueueCounter once.
TEST_F(LanyxAppTest, RestoreMessageBringsBackAMinimisedMainFrame) {
    Start();
    app->ShowMainWindow();
    LoadMainPage();
    Main().Show(ShowCommand::Minimize);
    desktop.SetForeground(nullptr);
    // The open-main-window command takes the same restore path as the restore message.
    app->OnCommand(CLanyxApp::kCmdOpenMainWindow);
    EXPECT_EQ(Main().State(), ShowState::Normal);
    EXPECT_TRUE(Main().IsForeground());
    EXPECT_EQ(pageCalls, (std::vector<std::string>{"es_resetMessageQueueCounter"}));

    // The system restore command also resets the page's counter.
    Main().Show(ShowCommand::Minimize);
    // SendMessage is handled at once, so no loop run is needed before checking.
    Main().SendMessage(WindowMessage::kSysCommand, SysCommand::kRestore);
    EXPECT_EQ(Main().State(), ShowState::Normal);
    EXPECT_EQ(pageCalls.size(), 2u);

    // So does a restore through the taskbar or the window manager, to either size, once each;
    // a frame that was not minimised is no restore.
    desktop.SetShowState(Main(), ShowState::Minimized);
    desktop.SetShowState(Main(), ShowState::Normal);
    EXPECT_EQ(pageCalls.size(), 3u);
    desktop.SetShowState(Main(), ShowState::Minimized);
    desktop.SetShowState(Main(), ShowState::Maximized);
    EXPECT_EQ(pageCalls.size(), 4u);
    desktop.SetShowState(Main(), ShowState::Normal);
    EXPECT_EQ(pageCalls.size(), 4u);
    EXPECT_EQ(pageCalls.back(), "es_resetMessageQueueCounter");
}

// A second instance started with a token hands it to the first, which brings forward the login
// window or the main frame and passes the token on to the desktop.
TEST_F(LanyxAppTest, ASecondInstancesTokenReachesTheWindowItBringsForward) {
    Start();
    LoadMainPage();
    // This instance claims the socket in the test directory and routes every activation request to
    // the app.
    CSingleInstance first(dir.Path() + "/lanyx-test.sock");
    first.SetActivateHandler([this](const std::string& token) { app->ActivateFromOtherInstance(token); });
    ASSERT_EQ(first.Claim(), CSingleInstance::Role::Primary);
    // The second instance runs on its own thread while this thread runs the loop that delivers its
    // request. Waiting for both done and a new page call keeps the join from coming before the
    // handler has run.
    auto secondInstance = [&](const std::string& token) {
        std::atomic<bool> done{false};
        std::thread other([&] {
            CSingleInstance second(first.Path());
            EXPECT_EQ(second.Claim(token), CSingleInstance::Role::Secondary);
            done = true;
        });
        const std::size_t before = pageCalls.size();
        EXPECT_TRUE(MainLoop::RunUntil([&] { return done && pageCalls.size() > before; }, 10s));
        other.join();
    };

    // The login window first, then the main frame once signed in.
    desktop.SetForeground(nullptr);
    secondInstance("lanyx/second/1-0-host_TIME10");
    EXPECT_TRUE(app->LoginFrame()->Wnd().IsForeground());
    EXPECT_EQ(desktop.LastActivationToken(), "lanyx/second/1-0-host_TIME10");

    app->ShowMainWindow();
    Main().Show(ShowCommand::Minimize);
    desktop.SetForeground(nullptr);
    pageCalls.clear();
    secondInstance("xdg-token-2");
    EXPECT_TRUE(Main().IsForeground());
    EXPECT_EQ(Main().State(), ShowState::Normal);
    EXPECT_EQ(desktop.LastActivationToken(), "xdg-token-2");
    EXPECT_EQ(pageCalls, (std::vector<std::string>{"es_resetMessageQueueCounter"})) << "once, through the port";

    // A token is used once: the tray's double-click afterwards has none.
    app->OnTrayActivate();
    EXPECT_EQ(desktop.LastActivationToken(), "");
}

// A display that lets no window raise itself without a token leaves the frame shown but behind,
// marks it urgent and logs the line once. Coming to the front clears the urgency.
TEST_F(LanyxAppTest, WithoutATokenADisplayThatWillNotRaiseIsAskedForAttention) {
    Start();
    app->ShowMainWindow();
    LoadMainPage();
    // Every capability is off, so without a token the app cannot place, keep above or raise the
    // window.
    desktop.SetCapabilities({.placeTopLevels = false, .keepAbove = false, .raiseWithoutToken = false});
    const std::string said = "no activation token: asking for attention";
    auto saidTimes = [&] { return std::count(logLines.begin(), logLines.end(), said); };

    desktop.SetForeground(nullptr);
    app->ActivateFromOtherInstance("");
    ASSERT_TRUE(MainLoop::RunUntil([&] { return !pageCalls.empty(); }, 2s));
    EXPECT_TRUE(Main().IsVisible());
    EXPECT_FALSE(Main().IsForeground());
    EXPECT_TRUE(Main().Urgent());
    EXPECT_EQ(saidTimes(), 1);
    desktop.SetForeground(&Main());
    EXPECT_FALSE(Main().Urgent()) << "the user came: no more attention wanted";

    // With a token the window comes forward and asks for nothing.
    desktop.SetForeground(nullptr);
    pageCalls.clear();
    app->ActivateFromOtherInstance("xdg-token-3");
    ASSERT_TRUE(MainLoop::RunUntil([&] { return !pageCalls.empty(); }, 2s));
    EXPECT_TRUE(Main().IsForeground());
    EXPECT_FALSE(Main().Urgent());
    EXPECT_EQ(saidTimes(), 1);

    // A display that raises windows needs no token and no attention.
    desktop.SetCapabilities({});
    desktop.SetForeground(nullptr);
    app->OnTrayActivate();
    EXPECT_TRUE(Main().IsForeground());
    EXPECT_FALSE(Main().Urgent());
    EXPECT_EQ(saidTimes(), 1);
}

// Closing the main frame hides it instead of destroying it and shows a three-second balloon, which
// the app hides when its timer fires.
TEST_F(LanyxAppTest, CloseHidesToTheTrayAndTheBalloonGoesAfterThreeSeconds) {
    Start();
    app->ShowMainWindow();
    tray.calls.clear();
    desktop.RequestClose(Main());
    EXPECT_FALSE(Main().IsVisible());
    EXPECT_FALSE(Main().IsDestroyed());
    EXPECT_EQ(tray.balloonTitle, u"Lanyx提示");
    EXPECT_EQ(tray.balloonText, u"Lanyx窗口已经最小化到任务栏，\n可双击此处图标还原窗口。");
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"balloon 3"}));
    // At 2999 ms the balloon is still up; the next millisecond, 3000 in all, hides it.
    clock.Advance(2999);
    EXPECT_TRUE(tray.visible);
    clock.Advance(1);
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"balloon 3", "hide balloon 1"}));
    // Another ten seconds add no calls, so the timer does not repeat.
    clock.Advance(10000);
    EXPECT_EQ(tray.calls.size(), 2u) << "timer 6 runs once";
    EXPECT_EQ(quits, 0);

    // The close button says the same through the system close command.
    Main().Show(ShowCommand::Show);
    Main().SendMessage(WindowMessage::kSysCommand, SysCommand::kClose);
    EXPECT_FALSE(Main().IsVisible());
    EXPECT_EQ(tray.calls.back(), "balloon 3");
}

// What a close does depends on the tray. A tray whose icon a panel shows lets the frame hide. An
// icon with no host, or no tray at all, leaves the frame minimised. The minimised message appears
// as the balloon when there is a tray and only in the log when there is none.
TEST_F(LanyxAppTest, CloseMinimisesWhenNoPanelShowsTheTray) {
    const std::u16string minimised = u"Lanyx 已最小化到任务栏，可从任务栏还原窗口。";
    struct Case {
        const char* name;
        bool tray;
        bool hasHost;
        bool hidden;
        std::u16string balloon;  // empty: none
    };
    const Case cases[] = {
        {"a panel shows the icon", true, true, true, u"Lanyx窗口已经最小化到任务栏，\n可双击此处图标还原窗口。"},
        {"an icon no panel shows", true, false, false, minimised},
        {"no tray at all", false, false, false, u""},
    };
    Start();
    app->ShowMainWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // hasHost is set before the tray is attached, so the frame sees the row's value.
        tray.hasHost = c.hasHost;
        // The balloon fields are cleared because with no tray nothing writes them, which is what
        // makes the empty-balloon expectation meaningful.
        tray.balloonTitle.clear();
        tray.balloonText.clear();
        app->MainFrame()->SetTray(c.tray ? &tray : nullptr);
        logLines.clear();
        // Each row starts from a visible, normal frame, so the state afterwards comes from this
        // close alone.
        Main().Show(ShowCommand::Normal);
        desktop.RequestClose(Main());
        EXPECT_FALSE(Main().IsDestroyed());
        EXPECT_EQ(Main().IsVisible(), !c.hidden);
        EXPECT_EQ(Main().State(), c.hidden ? ShowState::Normal : ShowState::Minimized);
        EXPECT_EQ(tray.balloonText, c.balloon);
        EXPECT_EQ(tray.balloonTitle, c.balloon.empty() ? u"" : u"Lanyx提示");
        const bool logged = std::find(logLines.begin(), logLines.end(), Narrow(minimised)) != logLines.end();
        EXPECT_EQ(logged, !c.tray) << "without a tray the log says what happened";
    }
    EXPECT_EQ(quits, 0);

    // The close button goes the same way.
    app->MainFrame()->SetTray(&tray);
    tray.hasHost = false;
    Main().Show(ShowCommand::Normal);
    Main().SendMessage(WindowMessage::kSysCommand, SysCommand::kClose);
    EXPECT_EQ(Main().State(), ShowState::Minimized);
    EXPECT_EQ(tray.balloonText, minimised);
}

// Activation ends both the flashing and its dimmed caption. With the tray visible, it also hides
// the balloon and stops the icon animation.
TEST_F(LanyxAppTest, ActivatingTheFrameEndsFlashingAndTheBalloon) {
    Start();
    app->ShowMainWindow();
    desktop.SetForeground(nullptr);
    app->MainFrame()->SetFlashing(true);
    IFlashingFrame* flashing = app->MainFrame()->Container().FlashingFrame();
    ASSERT_NE(flashing, nullptr) << "the main frame flashes";
    // One flash step is run by hand, so the dimmed caption is known to be present before
    // activation.
    flashing->FlashCaption();
    EXPECT_TRUE(app->MainFrame()->Caption().Dimmed()) << "a flash step shows the inactive caption";
    tray.visible = true;
    tray.calls.clear();
    desktop.SetForeground(&Main());
    EXPECT_FALSE(app->MainFrame()->Flashing());
    EXPECT_FALSE(app->MainFrame()->Caption().Dimmed()) << "coming to the front ends the inactive look";
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"hide balloon 0", "stop animation"}));
}

// Whether the exit asks the page, prompts the agent, and starts the one-second exit timer depends
// on the close-tips setting, the active case count and the agent's answer.
TEST_F(LanyxAppTest, ExitSequenceFollowsTheCloseTipsSetting) {
    struct Row {
        const char* name;
        DWORD closeTips;
        long active;
        int answer;
        bool asks;        // the page is asked for its active cases
        bool prompts;     // the close prompt comes up
        bool closes;      // timer 4 runs and the program ends
    };
    const Row rows[] = {
        {"close tips off", 0, 5, kIdOk, false, false, true},
        {"no active cases", 1, 0, kIdOk, true, false, true},
        {"active cases, agent goes on", 1, 2, kIdOk, true, true, true},
        {"active cases, agent cancels", 1, 2, kIdCancel, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row builds a new app and resets it at the end, while the fixture's shared vectors
        // and counters are cleared by hand.
        Start();
        app->ShowMainWindow();
        LoadMainPage();
        app->SetCloseTips(row.closeTips);
        activeCases = row.active;
        promptAnswer = row.answer;
        pageCalls.clear();
        prompts.clear();
        // quits is zeroed because earlier rows may have counted a quit.
        quits = 0;

        app->OnAppExit();
        EXPECT_EQ(!pageCalls.empty(), row.asks);
        EXPECT_EQ(!prompts.empty(), row.prompts);
        if (row.prompts) {
            EXPECT_EQ(prompts[0], row.active);
        }
        EXPECT_EQ(Main().HasTimer(CMainFrame::kExitTimer), row.closes);
        // The exit timer fires at exactly 1000 ms: nothing at 999, the quit and the destroyed
        // frame at 1000.
        clock.Advance(999);
        EXPECT_EQ(quits, 0);
        clock.Advance(1);
        EXPECT_EQ(quits, row.closes ? 1 : 0);
        EXPECT_EQ(Main().IsDestroyed(), row.closes);
        if (!row.closes) {
            EXPECT_FALSE(app->Exiting()) << "a cancelled exit allows another";
            // The second exit reaches the prompt again, so there are two prompts in all.
            app->OnAppExit();
            EXPECT_EQ(prompts.size(), 2u);
        }
        app.reset();
    }
}

// With close tips on, an exit already waiting on the page is not started again. With close tips
// off, each exit restarts the exit timer.
TEST_F(LanyxAppTest, SecondExitWhileOneRunsIsIgnoredOnlyWithCloseTips) {
    Start();
    app->ShowMainWindow();
    LoadMainPage();
    app->SetCloseTips(1);
    app->OnAppExit();
    app->OnAppExit();
    // The second exit made no further page call.
    EXPECT_EQ(pageCalls, (std::vector<std::string>{"es_getActiveCaseNum"}));

    app.reset();
    pageCalls.clear();
    Start();
    app->ShowMainWindow();
    app->SetCloseTips(0);
    app->OnAppExit();
    clock.Advance(500);
    // Restarted at 500 ms, the timer fires at 1500: 500 + 999 = 1499 gives no quit, one more
    // millisecond gives it.
    app->OnAppExit();  // starts the sequence again: timer 4 restarts
    clock.Advance(999);
    EXPECT_EQ(quits, 0);
    clock.Advance(1);
    EXPECT_EQ(quits, 1);
}

// While the prompt awaits its answer, no exit timer runs, time passing changes nothing, and a
// further exit neither prompts nor restarts anything.
TEST_F(LanyxAppTest, TheExitWaitsForThePromptsAnswerWhileTheLoopGoesOn) {
    Start();
    app->ShowMainWindow();
    LoadMainPage();
    app->SetCloseTips(1);
    activeCases = 2;
    answerPromptLater = true;
    app->OnAppExit();
    ASSERT_EQ(prompts, std::vector<long>{2});
    ASSERT_TRUE(pendingAnswer);
    clock.Advance(5000);
    EXPECT_FALSE(Main().HasTimer(CMainFrame::kExitTimer)) << "nothing happens before the answer";
    EXPECT_EQ(quits, 0);
    app->OnAppExit();
    EXPECT_EQ(prompts.size(), 1u) << "a second exit while the prompt is open asks nothing more";
    // exchange empties pendingAnswer before the answer runs, so the stored callback is called only
    // once.
    std::exchange(pendingAnswer, nullptr)(kIdOk);
    EXPECT_TRUE(Main().HasTimer(CMainFrame::kExitTimer));
    clock.Advance(1000);
    EXPECT_EQ(quits, 1);
}

// A page that answers with text is treated as having no active cases, so no prompt comes up. The
// log still records the text and a current session of 0.
TEST_F(LanyxAppTest, ActiveCasesAnsweredAsTextCountAsNone) {
    Start();
    app->ShowMainWindow();
    LoadMainPage();
    activeCasesAsText = true;
    app->OnAppExit();
    EXPECT_TRUE(prompts.empty());
    EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                        "CallJavaScript es_getActiveCaseNum::vtResult.bstrVal= 3,lCurrentSession = 0"),
              logLines.end());
}

// With only the login window open, an exit closes that window without its quit-on-close, turns
// presence off, leaves the statistics offline and quits when the exit timer fires at 1000 ms.
TEST_F(LanyxAppTest, ExitWithOnlyTheLoginWindowClosesItAndEnds) {
    Start(true);
    apiLog.clear();
    app->OnAppExit();
    EXPECT_EQ(app->LoginFrame(), nullptr);
    EXPECT_EQ(apiLog, (std::vector<std::string>{"EnableVBZ(0)"}));
    EXPECT_EQ(quits, 0) << "the login window's own close would quit at once";
    EXPECT_FALSE(app->StatLogic().IsOnline());
    clock.Advance(1000);
    EXPECT_EQ(quits, 1);
}

// A press and a release 5 px inside the close control make a click on it. The quit comes through
// the loop, so it is waited for.
TEST_F(LanyxAppTest, ClosingTheLoginWindowEndsTheProgram) {
    Start();
    Window& login = app->LoginFrame()->Wnd();
    const WindowRect close = login.ControlOptionsOf(SysCommand::kClose).rect;
    desktop.Click(login, MouseEvent{MouseButton::Left, MouseAction::Down, close.left + 5, close.top + 5, 0, 0, 0});
    desktop.Click(login, MouseEvent{MouseButton::Left, MouseAction::Up, close.left + 5, close.top + 5, 0, 0, 0});
    ASSERT_TRUE(MainLoop::RunUntil([&] { return quits > 0; }, 2s));
    EXPECT_EQ(app->LoginFrame(), nullptr);
    EXPECT_TRUE(Main().IsDestroyed());
}

// A left press on bare frame area starts one move drag, and a press on a control does not. A right
// release opens the system menu. Releasing the left button away from the close control closes
// nothing, which the 50 ms loop run confirms for any queued work too.
TEST_F(LanyxAppTest, FramesDragFromThemselvesAndOpenTheMenuOnARightClick) {
    Start();
    Window& login = app->LoginFrame()->Wnd();
    desktop.Click(login, MouseEvent{MouseButton::Left, MouseAction::Down, 60, 10, 0, 0, 0});
    EXPECT_EQ(desktop.MoveDrags(login), 1);
    const WindowRect close = login.ControlOptionsOf(SysCommand::kClose).rect;
    desktop.Click(login, MouseEvent{MouseButton::Left, MouseAction::Down, close.left + 2, close.top + 2, 0, 0, 0});
    EXPECT_EQ(desktop.MoveDrags(login), 1) << "a press on a button is the button's";
    desktop.Click(login, MouseEvent{MouseButton::Left, MouseAction::Up, 100, 100, 0, 0, 0});
    desktop.Click(login, MouseEvent{MouseButton::Right, MouseAction::Up, 60, 10, 0, 0, 0});
    EXPECT_EQ(desktop.SystemMenus(login), 1);
    MainLoop::RunUntil([] { return false; }, 50ms);
    EXPECT_EQ(quits, 0) << "releasing away from the close button closes nothing";
}

// Alt+S, Alt+C and Alt+A become page events 1, 2 and 3, and Shift does not change them. Ctrl+Alt
// with these letters is consumed without an event. Other letters, keys without Alt, and Alt+N with
// no popup pass through to the page.
TEST_F(LanyxAppTest, AltHotkeysBecomePageEventsAndCtrlAltIsSwallowed) {
    struct Row {
        unsigned key;
        unsigned modifiers;
        bool consumed;
        const char* event;  // null: no page call
        bool toContent = false;  // the page has the keyboard
    };
    const Row rows[] = {
        // A page with the keyboard takes the key in its turn and hands it back (below).
        {'S', kModAlt, false, nullptr, true},
        {'A', kModAlt | kModCtrl, true, nullptr, true},
        {'S', kModAlt, true, "es_OnClientHotkeyEvt 1"},
        {'C', kModAlt, true, "es_OnClientHotkeyEvt 2"},
        {'A', kModAlt, true, "es_OnClientHotkeyEvt 3"},
        {'S', kModAlt | kModShift, true, "es_OnClientHotkeyEvt 1"},
        {'S', kModAlt | kModCtrl, true, nullptr},
        {'C', kModAlt | kModCtrl, true, nullptr},
        {'A', kModAlt | kModCtrl, true, nullptr},
        {'Q', kModAlt, false, nullptr},
        {'N', kModAlt, false, nullptr},  // no popup shown: the page's key
        {'S', 0, false, nullptr},
        {'S', kModCtrl, false, nullptr},
    };
    Start();
    app->ShowMainWindow();
    LoadMainPage();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(1, static_cast<char>(row.key)) + " modifiers " + std::to_string(row.modifiers));
        pageCalls.clear();
        // The third KeyEvent field says whether the page's content has the keyboard. In the first
        // two rows the page takes Alt+S, while Ctrl+Alt+A is still consumed.
        EXPECT_EQ(desktop.PressKey(Main(), KeyEvent{row.key, row.modifiers, row.toContent}), row.consumed);
        const std::vector<std::string> expected = row.event ? std::vector<std::string>{row.event} : std::vector<std::string>{};
        EXPECT_EQ(pageCalls, expected);
    }
    // Handed back by the page while its key event is being handled: the call follows at the
    // top level.
    pageCalls.clear();
    // A hotkey the page hands back is not handled at once: the page call waits for the loop.
    app->OnHotkey('C');
    EXPECT_TRUE(pageCalls.empty());
    MainLoop::RunUntil([&] { return !pageCalls.empty(); }, 1s);
    EXPECT_EQ(pageCalls, std::vector<std::string>{"es_OnClientHotkeyEvt 2"});

    // With a notice shown, Alt+N is consumed and sent to the popup, not to the page.
    noticeShown = true;
    pageCalls.clear();
    EXPECT_TRUE(desktop.PressKey(Main(), KeyEvent{'N', kModAlt}));
    EXPECT_EQ(noticeFocused, 1) << "Alt+N brings the keyboard to a shown popup";
    EXPECT_TRUE(pageCalls.empty());
}

TEST_F(LanyxAppTest, HomePageUrlFromTheSettingAndTheHost) {
    struct Row {
        ULONGLONG flags;
        const char16_t* home;
        const char16_t* homeclosechat;
        const char16_t* expected;
    };
    // 0x1000000020 still has bit 0x20 set, and the higher bit does not change the choice.
    const Row rows[] = {
        {0x20, u"home.htm", u"kf/index.htm", u"http://h/kf/index.htm"},
        {0x0, u"home.htm", u"kf/index.htm", u"http://h/home.htm"},
        {0x1000000020ull, u"home.htm", u"kf/index.htm", u"http://h/kf/index.htm"},
        {0x20, u"home.htm", u"http://other.test/x.htm", u"http://other.test/x.htm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.expected));
        // The configuration is written before Start, so this row's app reads these pages.
        WriteConfig({{u"url", u"home", row.home}, {u"url", u"homeclosechat", row.homeclosechat}});
        // The expected URL gets a page so that the main view's navigation lands somewhere.
        web.Add(row.expected, FakePage{});
        Start();
        // Registers at the login window's URL a page that records only es_showLoginStep, for the
        // step the home page sends.
        FakePage login;
        login.functions[u"es_showLoginStep"] = Recorder("es_showLoginStep");
        web.Add(app->LoginFrame()->Web()->Url(), login);
        pageCalls.clear();
        EXPECT_NE(app->OpenHomePage(row.flags, u"h"), 0);
        EXPECT_EQ(MainWeb().Url(), row.expected);
        // Opening the home page tells the login page to move to step 2.2.
        EXPECT_EQ(pageCalls, (std::vector<std::string>{"es_showLoginStep 2.2"}));
        app.reset();
    }
}

// Each %u in the tray format takes the next of the two ids (0 here, with nobody signed in), and %%
// becomes %. A third %u, other conversions and a trailing % stay as written, so "100%% %u %u %u"
// gives "100% 0 0 %u".
TEST_F(LanyxAppTest, TrayTipTakesOnlyTheIdsFromItsFormat) {
    struct Row {
        const char16_t* format;
        const char16_t* tip;
    };
    const Row rows[] = {
        {u"Lanyx：%u(%u)", u"Lanyx：0(0)"},
        {u"%s%n%x %u", u"%s%n%x 0"},
        {u"100%% %u %u %u", u"100% 0 0 %u"},
        {u"trailing %", u"trailing %"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.format));
        WriteConfig({{u"string", u"tray_login", row.format}});
        Start();
        // The signed-out state always shows the fixed tip, whatever the format.
        app->SetTrayState(ISessionHost::TrayState::SignedIn);
        EXPECT_EQ(tray.lastTip, row.tip);
        app->SetTrayState(ISessionHost::TrayState::SignedOut);
        EXPECT_EQ(tray.lastTip, u"Lanyx-未登录");
        app.reset();
    }
}

// The tray menu's commands: toggle tips, help and exit.
TEST_F(LanyxAppTest, TrayCommandsToggleTipsOpenHelpAndExit) {
    Start();
    app->ShowMainWindow();
    // The loaded settings start with ShowTips at 1.
    app->LoadAgentSettings(7, 2);
    ASSERT_EQ(app->AgentSettings().ShowTips(), 1u);
    // The toggle writes 0 under "Settings" while the "0(0)" section keeps its 1.
    app->OnCommand(CLanyxApp::kCmdToggleTips);
    EXPECT_EQ(app->AgentSettings().ShowTips(), 0u);
    EXPECT_EQ(profile->GetInt(u"Settings", u"ShowTips", 99), 0u);
    // The setters write under the signed-in agent's section (no agent yet: "0(0)").
    EXPECT_EQ(profile->GetInt(u"0(0)", u"ShowTips", 99), 1u) << "the agent's own section is left alone";

    app->OnCommand(CLanyxApp::kCmdHelp);
    // Help opens a page on the web host set through LANYX_WEB_HOST in the browser callback.
    EXPECT_EQ(opened, (std::vector<std::string>{"http://shop.test/freasher_bazaro.htm"}));

    app->SetCloseTips(0);
    // With close tips off, the exit command starts the exit timer directly.
    app->OnCommand(CLanyxApp::kCmdExit);
    EXPECT_TRUE(Main().HasTimer(CMainFrame::kExitTimer));
}

// A closed sub-window's entry turns into nullptr, so the others keep their positions. Reporting an
// already closed frame again returns 0.
TEST_F(LanyxAppTest, SubFramesLeaveANullSlotWhenTheyClose) {
    Start();
    CSubFrameWnd* a = app->CreateSubFrame(SubFrameKind::Capture);
    CSubFrameWnd* b = app->CreateSubFrame(SubFrameKind::Back);
    ASSERT_TRUE(a && b);
    // A capture window opens at 986 x 675.
    EXPECT_EQ(a->Wnd().Rect().Width(), 986);
    EXPECT_EQ(a->Wnd().Rect().Height(), 675);
    a->Wnd().SendMessage(WindowMessage::kSysCommand, SysCommand::kClose);
    EXPECT_EQ(app->SubFrames(), (std::vector<CSubFrameWnd*>{nullptr, b}));
    EXPECT_EQ(app->OnSubFrameClosed(a), 0) << "already gone";
    // The short loop run lets any queued close work happen before quits is checked.
    MainLoop::RunUntil([] { return false; }, 20ms);
    EXPECT_EQ(quits, 0) << "closing a back window does not end the program";
}

// What a compositor places by itself: the login window keeps its own size (a tiling one then
// floats it), and every secondary frame belongs to the main frame (shown over it).
TEST_F(LanyxAppTest, SecondaryFramesBelongToTheMainFrameAndTheLoginWindowKeepsItsSize) {
    // The login window keeps a fixed size and has no owner. The main frame may be resized and has
    // no owner. Every sub-window, including one a page opens, is owned by the main frame and may
    // be resized.
    Start();
    CSubFrameWnd* login = app->LoginFrame();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->Wnd().FixedSize());
    EXPECT_EQ(login->Wnd().OwnerHandle(), 0u) << "no owner: the main frame is hidden meanwhile";
    EXPECT_FALSE(Main().FixedSize());
    EXPECT_EQ(Main().OwnerHandle(), 0u);

    LoadMainPage();
    for (SubFrameKind kind : {SubFrameKind::Back, SubFrameKind::Capture}) {
        SCOPED_TRACE(kind == SubFrameKind::Back ? "back window" : "capture window");
        CSubFrameWnd* frame = app->CreateSubFrame(kind);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->Wnd().OwnerHandle(), Main().Handle());
        EXPECT_FALSE(frame->Wnd().FixedSize()) << "a page may size it";
    }
    ASSERT_NE(app->MainFrame()->View()->OnNewWindow(MainWeb(), {u"http://shop.test/x", u"_blank", true}), nullptr);
    EXPECT_EQ(app->SubFrames().back()->Wnd().OwnerHandle(), Main().Handle()) << "a page's new window too";
}

// A capture window has no client view. It hands its first address to a browser callback only when
// it is an http address (about:blank and the bazaro address hand nothing), never loads it itself,
// and then closes. Since closed entries stay as nullptr, each new window takes the next position,
// which slot follows.
TEST_F(LanyxAppTest, CaptureWindowsHandTheirFirstAddressToTheBrowserAndClose) {
    struct Row {
        const char16_t* url;
        std::vector<std::string> opened;
    };
    const Row rows[] = {
        {u"http://shop.test/item?id=7", {"http://shop.test/item?id=7"}},
        {u"about:blank", {}},
        {u"bazaro://openblank/anything", {}},
    };
    Start();
    std::size_t slot = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.url));
        opened.clear();
        CSubFrameWnd* frame = app->CreateSubFrame(SubFrameKind::Capture);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->View(), nullptr) << "not a client view";
        frame->Navigate(row.url, {});
        EXPECT_EQ(opened, row.opened);
        EXPECT_EQ(frame->Web()->Url(), u"") << "the capture view never navigates itself";
        ASSERT_TRUE(MainLoop::RunUntil([&] { return app->SubFrames()[slot] == nullptr; }, 2s)) << "the frame closes";
        ++slot;
    }
    EXPECT_EQ(quits, 0);

    // A page's new-window request loads into a hidden capture view related to the page.
    LoadMainPage();
    IWebView* capture = app->MainFrame()->View()->OnNewWindow(MainWeb(), {u"http://shop.test/x", u"_blank", true});
    ASSERT_NE(capture, nullptr);
    EXPECT_FALSE(app->SubFrames().back()->Wnd().IsVisible());
    opened.clear();
    capture->Navigate(u"http://shop.test/x");
    EXPECT_EQ(opened, (std::vector<std::string>{"http://shop.test/x"}));
    ASSERT_TRUE(MainLoop::RunUntil([&] { return app->SubFrames().back() == nullptr; }, 2s));
}

// The host given to the module answers for both the HTML view and the window host. Through them
// the module reaches the main window, the script target's page and the restore message, and after
// the app is gone only failure codes come back.
TEST_F(LanyxAppTest, ApiModuleReachesThePageAndTheWindowsThroughItsHost) {
    Start(true);
    ASSERT_TRUE(api && api->host);
    ComPtr<ILanyxHTMLView> view;
    ComPtr<ILanyxWindowHost> windows;
    ASSERT_EQ(api->host->QueryInterface(IidOf<ILanyxHTMLView>(), view.PutVoid()), S_OK);
    ASSERT_EQ(api->host->QueryInterface(IidOf<ILanyxWindowHost>(), windows.PutVoid()), S_OK);

    HWND main = nullptr;
    view->GetMainWnd(&main);
    ASSERT_NE(main, nullptr);
    BSTR title = nullptr;
    // The title comes back as a BSTR, which the caller frees.
    ASSERT_EQ(windows->GetWindowText(main, &title), S_OK);
    EXPECT_EQ(std::u16string(title), u"Lanyx");
    SysFreeString(title);

    // Page calls go to the script target's page.
    LoadMainPage();
    // The ULONG argument 3 reaches the page as the text "3".
    CVariant arg(ULONG{3});
    EXPECT_EQ(view->CallJavaScript(u"es_OnClientHotkeyEvt", &arg, 1, nullptr), S_OK);
    EXPECT_EQ(pageCalls, (std::vector<std::string>{"es_OnClientHotkeyEvt 3"}));

    // Bringing the main window forward is message 2024: with the login window open, that one.
    pageCalls.clear();
    desktop.SetForeground(nullptr);
    // With the login window open, both the foreground request and message 2024 on the main window
    // bring the login window forward, and the message also resets the page's counter.
    EXPECT_EQ(windows->SetForegroundWindow(main), S_OK);
    EXPECT_EQ(windows->SendMessage(main, 2024, 0, 0, nullptr), S_OK);
    EXPECT_EQ(pageCalls, (std::vector<std::string>{"es_resetMessageQueueCounter"}));
    EXPECT_TRUE(app->LoginFrame()->Wnd().IsForeground());

    // A handle that names no window of the app, as the E_INVALIDARG answer shows.
    const HWND unknown = reinterpret_cast<HWND>(std::uintptr_t{0xFFFFFF});
    EXPECT_EQ(windows->SendMessage(unknown, 2024, 0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(windows->SetForegroundWindow(nullptr), E_INVALIDARG);

    // Once the application is gone the module's host reaches nothing.
    ComPtr<IUnknown> kept = api->host;
    app.reset();
    EXPECT_EQ(view->CallJavaScript(u"es_OnClientHotkeyEvt", &arg, 1, nullptr), S_FALSE);
    EXPECT_EQ(windows->SendMessage(main, 2024, 0, 0, nullptr), E_INVALIDARG);
}

}  // namespace
