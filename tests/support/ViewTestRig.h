/*
 * Surrounds a CLanyxView with fakes that record what it asks for: a frame, a session with scripted
 * answers, sub-frames and an application that owns a real registry profile in a temporary folder.
 * ViewFixture registers the test pages in SetUp. MakeView then builds the view on a FakeWebView,
 * capturing the browser pointer, and runs OnCreate and OnInitialUpdate. Show navigates and then
 * drains the main loop's posted tasks, so page callbacks have run before the test checks anything.
 * TearDown clears queued reports, destroys the view, drains the loop again and drops both
 * references to the view.
 */
#pragma once
// The view's surroundings for unit tests: a frame and an application that record what the
// view asks of them, a session with scripted answers, a fake browser, the test clock, and a
// real profile in a folder of its own.
#include "client/web/ILanyxViewApp.h"
#include "client/web/ILanyxViewContainer.h"
#include "client/web/LanyxView.h"

#include "tests/support/RegistryTestDir.h"

#include "common/Clock.h"
#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"
#include "client/session/AgentSettings.h"
#include "platform/shell/ShellPaths.h"
#include "platform/web/FakeWebView.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ViewTest {

inline std::string U8(std::u16string_view s) { return TextConv::ToUtf8(s); }

/// "127.0.0.1:<port>" where nothing listens: a port the system handed out and took back.
inline std::string ClosedLoopbackHost() {
    // Binding with port zero lets the system choose a free loopback port, and getsockname reads it
    // back. Closing the socket frees that port, so connecting to it is refused unless another
    // process takes it in the meantime. If socket fails, bind also fails and the fallback port is
    // used.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        addr.sin_port = htons(9);  // discard: not served on test machines
    close(s);
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

/// A frame whose outside is the page area plus a 1-pixel border and a 30-pixel caption.
class FakeFrame final : public ILanyxViewContainer, public IFlashingFrame, public INoticeFrame {
public:
    // Two border pixels in width, and one border pixel plus the 30-pixel caption in height.
    static constexpr int kChromeWidth = 2;
    static constexpr int kChromeHeight = 31;

    FrameKind kind = FrameKind::Main;
    std::u16string text;
    // A 402 by 331 outer rectangle at (100, 100), which leaves a page area of 400 by 300.
    FrameRect window{100, 100, 100 + 400 + kChromeWidth, 100 + 300 + kChromeHeight};
    std::vector<FrameRect> invalidated;
    int updates = 0;
    std::vector<std::pair<int, int>> resizes;
    int centred = 0;
    bool foreground = false, iconic = false, maximized = false, visible = true;
    std::vector<UINT> posted;
    bool flashing = false;
    int captionFlashes = 0, taskbarFlashes = 0, stopFlashes = 0;
    std::u16string notice;
    int detailShown = 0;
    /// Whether the frame gives the flashing and the notice (a host without them answers null).
    bool canFlash = true, showsNotice = true;

    FrameKind Kind() const override { return kind; }
    std::u16string WindowText() const override { return text; }
    void SetWindowText(const std::u16string& t) override { text = t; }
    void InvalidateRect(const FrameRect& r) override { invalidated.push_back(r); }
    void UpdateWindow() override { ++updates; }
    // Spans the whole window, whereas ViewClientRect removes the chrome, so the two differ by
    // exactly 2 by 31.
    FrameRect ClientRect() const override { return {0, 0, window.Width(), window.Height()}; }
    FrameRect WindowRect() const override { return window; }
    FrameRect ViewClientRect() const override {
        return {0, 0, window.Width() - kChromeWidth, window.Height() - kChromeHeight};
    }
    // Keeps the top-left corner and moves the right and bottom edges, so later rectangles reflect
    // the new size: SetWindowSize(250, 557) gives a page area of 248 by 526.
    void SetWindowSize(int w, int h) override {
        resizes.emplace_back(w, h);
        window.right = window.left + w;
        window.bottom = window.top + h;
    }
    void CenterWindow() override { ++centred; }
    bool IsForeground() const override { return foreground; }
    bool IsIconic() const override { return iconic; }
    bool IsMaximized() const override { return maximized; }
    bool IsVisible() const override { return visible; }
    void PostMessage(UINT message, std::uintptr_t, std::intptr_t) override { posted.push_back(message); }
    // Returning null when the flag is off lets a test play a host that lacks flashing or the
    // notice.
    IFlashingFrame* FlashingFrame() override { return canFlash ? this : nullptr; }
    INoticeFrame* NoticeFrame() override { return showsNotice ? this : nullptr; }
    bool Flashing() const override { return flashing; }
    void SetFlashing(bool on) override { flashing = on; }
    void FlashCaption() override { ++captionFlashes; }
    void FlashTaskbar() override { ++taskbarFlashes; }
    void StopFlash() override { ++stopFlashes; }
    std::u16string NoticeText() const override { return notice; }
    void ShowNoticeDetail() override { ++detailShown; }
};

// Records every request and answers from fields the test sets: an unknown filter gives -1 for the
// best server, and StartLogin returns startResult, which is 1 unless changed.
class FakeSession final : public IViewSession {
public:
    std::map<std::u16string, std::int64_t> best;  // filter -> server id
    std::vector<std::u16string> bestAsked;
    int pings = 0;
    struct Login {
        std::u16string key;
        DWORD boss, worker, group, server;
    };
    std::vector<Login> logins;
    int startResult = 1;
    struct Chat {
        DWORD worker, caseId;
        std::u16string text;
    };
    std::vector<Chat> chats;
    int offline = 0;
    DWORD kfUin = 0, kfExt = 0, netIp = 0, loginUtc = 0;
    WORD netPort = 0;

    std::int64_t GetBestServer(std::u16string_view filter) override {
        bestAsked.emplace_back(filter);
        auto it = best.find(std::u16string(filter));
        return it == best.end() ? -1 : it->second;
    }
    int DoPingServer() override {
        ++pings;
        return 1;
    }
    int StartLogin(std::u16string_view key, DWORD b, DWORD w, DWORD g, DWORD s) override {
        logins.push_back({std::u16string(key), b, w, g, s});
        return startResult;
    }
    int SendChatMsg(DWORD w, DWORD c, std::u16string_view t) override {
        chats.push_back({w, c, std::u16string(t)});
        return 1;
    }
    void GoOffline() override { ++offline; }
    DWORD GetKFUin() const override { return kfUin; }
    DWORD GetKFExt() const override { return kfExt; }
    DWORD GetNetIp() const override { return netIp; }
    WORD GetNetPort() const override { return netPort; }
    DWORD GetLoginUtc() const override { return loginUtc; }
    void SetLoginUtc(DWORD utc) override { loginUtc = utc; }
};

class FakeSubFrame final : public ISubFrame {
public:
    explicit FakeSubFrame(SubFrameKind k) : kind(k) {}
    SubFrameKind kind;
    std::u16string url;
    std::string post;
    bool navigated = false;
    // The optionals tell "never called" apart from a call with false or an empty value.
    std::optional<FrameRect> moved;
    int centred = 0;
    std::optional<bool> shown;
    std::optional<bool> closingQuits;

    void Navigate(const std::u16string& u, const std::string& p) override {
        url = u;
        post = p;
        navigated = true;
    }
    void MoveWindow(int x, int y, int w, int h) override { moved = FrameRect{x, y, x + w, y + h}; }
    void CenterWindow() override { ++centred; }
    void ShowWindow(bool s) override { shown = s; }
    void SetClosingQuits(bool q) override { closingQuits = q; }
};

/// A page call the application forwarded: name and arguments in page order.
struct ForwardedCall {
    std::u16string name;
    std::vector<CVariant> args;
};

class FakeApp final : public ILanyxViewApp {
public:
    // Members are built in declaration order, so the registry opens the folder only after dir has
    // created it, and the profile and agent settings build on it in turn. Reordering these
    // declarations would hand the registry an empty path.
    FakeApp() : registry(dir.Path()), profile(registry), agent(profile, [] { return CAgentSettings::SectionFor(12345, 3); }) {}

    RegistryTestDir dir;
    Registry registry;
    Profile profile;
    CAgentSettings agent;
    FakeSession session;
    CWebSessionValues web;
    CCgiInfoQueue reports;
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> settings;
    ComPtr<ILanyxHTMLView> target;
    std::vector<bool> targetChanges;  // true: set, false: cleared
    std::vector<ForwardedCall> forwarded;
    std::vector<std::pair<ULONGLONG, std::u16string>> homePages;
    std::vector<std::u16string> loginWindows;
    std::vector<std::unique_ptr<FakeSubFrame>> subFrames;
    bool refuseSubFrames = false;
    std::vector<NewWindowRequest> newWindows;
    std::string hotkeys;
    HWND mainWindow = reinterpret_cast<HWND>(std::uintptr_t{0x2024});
    bool anyForeground = true;
    bool trayAttentionResult = true;
    int trayAttentions = 0, trayStops = 0;

    // Holds a reference to the view until TearDown clears it; targetChanges keeps the order of
    // sets and clears.
    void SetScriptTarget(CLanyxView* v) override {
        target = ComPtr<ILanyxHTMLView>(v);
        targetChanges.push_back(v != nullptr);
    }
    // The arguments are copied into CVariants so they outlive the span. The result VARIANT is left
    // untouched, and the call always reports 1.
    int CallPage(const std::u16string& name, std::span<const VARIANT> args, VARIANT*) override {
        forwarded.push_back(ForwardedCall{name, std::vector<CVariant>(args.begin(), args.end())});
        return 1;
    }
    void OnHotkey(char letter) override { hotkeys.push_back(letter); }
    BOOL OpenHomePage(ULONGLONG flags, const std::u16string& host) override {
        homePages.emplace_back(flags, host);
        return TRUE;
    }
    BOOL OpenLoginWindow(const std::u16string& url) override {
        loginWindows.push_back(url);
        return TRUE;
    }
    // The app owns each sub-frame, so the pointer it returns stays valid for the app's lifetime.
    // With refuseSubFrames set, the view gets null.
    ISubFrame* CreateSubFrame(SubFrameKind kind) override {
        if (refuseSubFrames) return nullptr;
        subFrames.push_back(std::make_unique<FakeSubFrame>(kind));
        return subFrames.back().get();
    }
    // Records the request and returns null, so no new view is attached.
    IWebView* CaptureNewWindow(IWebView&, const NewWindowRequest& r) override {
        newWindows.push_back(r);
        return nullptr;
    }
    HWND MainWindow() const override { return mainWindow; }
    bool HasForegroundWindow() const override { return anyForeground; }
    bool StartTrayAttention() override {
        ++trayAttentions;
        return trayAttentionResult;
    }
    void StopTrayAnimation() override { ++trayStops; }
    // An unknown section and key pair reads as an empty string.
    std::u16string Setting(std::u16string_view section, std::u16string_view key) const override {
        auto it = settings.find({std::u16string(section), std::u16string(key)});
        return it == settings.end() ? std::u16string() : it->second;
    }
    IViewSession& Session() override { return session; }
    CAgentSettings& AgentSettings() override { return agent; }
    Profile& UserProfile() override { return profile; }
    CWebSessionValues& WebSession() override { return web; }
    CCgiInfoQueue& CgiReports() override { return reports; }

    /// Runs the steps queued through the page-call port, and what they queue, in order.
    /// Returns how many ran.
    int RunPosted() { return static_cast<int>(MainLoop::RunTopLevelTasks()); }
};

/// Records the log lines written while it exists.
class LogCapture {
public:
    struct Line {
        std::string category, message, function, file;
        int level;
    };
    // The observer captures `this`, so the destructor must remove it before the object goes away.
    // Null function or file names are stored as empty strings.
    LogCapture() {
        ZRLog::SetObserver([this](const tagLogObj& o, const std::string& c, const std::string& m) {
            lines.push_back({c, m, o.szFunction ? o.szFunction : "", o.szFile ? o.szFile : "", o.nLevel});
        });
    }
    ~LogCapture() { ZRLog::SetObserver(nullptr); }
    // An empty category selects every line.
    std::vector<std::string> Messages(const std::string& category = {}) const {
        std::vector<std::string> out;
        for (const Line& l : lines)
            if (category.empty() || l.category == category) out.push_back(l.message);
        return out;
    }
    // Counts exact matches of the whole message only.
    int Count(const std::string& message) const {
        int n = 0;
        for (const Line& l : lines) n += l.message == message;
        return n;
    }
    std::vector<Line> lines;
};

inline const std::u16string kHome = u"http://app.test/home_desk.htm";
inline const std::u16string kLoginPage = u"http://app.test/login_desk.htm";

/// A view in a main frame on a fake browser, created and set up like the main view.
class ViewFixture : public ::testing::Test {
protected:
    // The error page answers es_getDefaultSize with "248,526" itself, and each test page answers
    // with sizeAnswer.
    void SetUp() override {
        policy.hosts = {"app.test"};
        web.Add(u"about:blank", {});
        web.Add(ErrorPage(), FakePage{u"Lanyx2.4", {{u"es_getDefaultSize", Answer(CVariant(u"248,526"))}}});
        AddPage(kHome, u"Home");
        AddPage(kLoginPage, u"Login");
    }
    void TearDown() override {
        // A destroyed view sends a queued report; unit tests send none.
        app.reports.clear();
        // OnDestroy runs only when creation got as far as a web view. The drain that follows runs
        // what destruction queued, while the app and frame still exist.
        if (view && view->WebView()) view->OnDestroy();
        app.RunPosted();
        view = nullptr;
        app.target = nullptr;
    }

    // The value is copied into the function, so each call returns the same answer, however the
    // test's variable changes later.
    static FakeFunction Answer(CVariant value) {
        return [value](FakeScript&, std::span<const CVariant>, CVariant& out) {
            out = value;
            return S_OK;
        };
    }
    /// A page whose functions record their calls (name and page-order arguments).
    FakePage& AddPage(const std::u16string& url, const std::u16string& title) {
        FakePage page{title, {}};
        // Each of these functions records its name and arguments and leaves the result empty.
        for (const char16_t* fn : {u"es_setCheckLogout", u"es_doRelogin", u"es_enableLog"})
            page.functions[fn] = [this, fn](FakeScript&, std::span<const CVariant> args, CVariant&) {
                pageCalls.push_back({fn, std::vector<CVariant>(args.begin(), args.end())});
                return S_OK;
            };
        // sizeAnswer is read at call time, so a test may change it after the page is added.
        page.functions[u"es_getDefaultSize"] = [this](FakeScript&, std::span<const CVariant>, CVariant& out) {
            pageCalls.push_back({u"es_getDefaultSize", {}});
            out = sizeAnswer;
            return S_OK;
        };
        web.Add(url, page);
        return const_cast<FakePage&>(*web.Find(url));
    }
    // Converted to UTF-16 so it matches the key the page is stored under in the fake web.
    std::u16string ErrorPage() const {
        return TextConv::FromUtf8(BuiltInPageUrl(Shell::ProgramPath(), CLanyxView::kErrorPage));
    }

    /// Constructs, creates and (unless `hostSetup` is false) initially updates the view.
    void MakeView(FrameKind kind = FrameKind::Main, bool hostSetup = true) {
        frame.kind = kind;
        view = CLanyxView::Create(app, [this](IWebViewHost& host) {
            auto v = std::make_unique<FakeWebView>(web, host, policy, Shell::ProgramPath());
            browser = v.get();
            return v;
        });
        view->SetHostSetup(hostSetup);
        ASSERT_TRUE(view->OnCreate(frame));
        view->OnInitialUpdate();
    }
    void Show(const std::u16string& url) {
        view->WebView()->Navigate(url);
        app.RunPosted();
    }

    // Declared first, so the test clock exists before any fake and outlives them all.
    TestClock clock;
    FakeWeb web;
    ExternalPolicy policy;
    FakeFrame frame;
    FakeApp app;
    ComPtr<CLanyxView> view;
    FakeWebView* browser = nullptr;
    std::vector<ForwardedCall> pageCalls;
    /// What the test pages' es_getDefaultSize answers.
    CVariant sizeAnswer{LONG{5}};

    // Counts only calls from the test pages' own functions, not calls the application forwarded.
    int PageCalls(std::u16string_view name) const {
        int n = 0;
        for (const ForwardedCall& c : pageCalls) n += c.name == name;
        return n;
    }
};

}  // namespace ViewTest
