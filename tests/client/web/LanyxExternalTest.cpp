// window.external's ef_ methods, called the way the bridge calls them (Invoke with the
// arguments last first) and from a page of the fake browser.
#include "tests/support/FakeDesktop.h"
#include "tests/support/ViewTestRig.h"

#include "client/web/LanyxExternal.h"

#include "com/TextCase.h"
#include "client/protocol/Tea.h"

#include <climits>

using namespace ViewTest;

namespace {

class LanyxExternalTest : public ViewFixture {
protected:
    void SetUp() override {
        // FakeDesktop is reached through Get() and shared across tests, so its logs are cleared
        // before each one.
        FakeDesktop::Get().ClearLogs();
        ViewFixture::SetUp();
        MakeView();
        Show(kHome);
    }

    /// Calls window.external.name(args...) with the arguments in page order.
    HRESULT Call(const char16_t* name, std::vector<CVariant> args = {}, CVariant* result = nullptr) {
        // scratch catches the result when the caller does not ask for one, so InvokeByName always
        // has an output.
        CVariant scratch;
        // The plain VARIANTs are built from args in page order, and args lives until the call
        // returns.
        std::vector<VARIANT> plain(args.begin(), args.end());
        return InvokeByName(view->External(), name, DISPATCH_METHOD, plain, result ? result : &scratch);
    }
    CVariant Result(const char16_t* name, std::vector<CVariant> args = {}) {
        CVariant out;
        // Any failure names the method, so a wrong HRESULT in a table row can be traced.
        EXPECT_EQ(Call(name, std::move(args), &out), S_OK) << U8(name);
        return out;
    }
};

// Index i in this table has dispatch id i + 1, so ef_GetLoginInfo answers 1 and ef_ShowCalc
// answers 33.
const char16_t* const kNames[] = {
    u"ef_GetLoginInfo",        u"ef_GetServerID",         u"ef_SetAutoLoginInfo",     u"ef_OnWebLoginDone",
    u"ef_StartClientLogin",    u"ef_SetForegroundWindow", u"ef_FlashWindow",          u"ef_StopFlashWindow",
    u"ef_BalloonTips",         u"ef_GetShowStyle",        u"ef_GetTickCount",         u"ef_SetWebSize",
    u"ef_OpenInNewWindow",     u"ef_GetLoginURL",         u"ef_StartRelogin",         u"ef_OnReloginSuccess",
    u"ef_OnWebForceLogout",    u"ef_OnYomiClientForceLogout", u"ef_OpenInBackWindow", u"ef_GetValueByParameter",
    u"ef_Log",                 u"ef_OnCGIReturnFormServer", u"ef_SendChatMsg",        u"ef_SetAlertAudio",
    u"ef_SetLocalConfig",      u"ef_GetShowTips",         u"ef_GetCloseTips",         u"ef_GetAlertAudio",
    u"ef_GetCloseAllorReserver", u"ef_GetBossId",         u"ef_GetWorkId",            u"ef_GetPassword",
    u"ef_ShowCalc",
};

TEST_F(LanyxExternalTest, DispatchIdsFollowTheTableAndNamesIgnoreCase) {
    // The static_assert makes the table's length match kMethodCount at compile time, so a method
    // added without a row here fails the build.
    static_assert(std::size(kNames) == CLanyxExternal::kMethodCount);
    for (DISPID i = 0; i < CLanyxExternal::kMethodCount; ++i) {
        std::u16string name = kNames[i];
        SCOPED_TRACE(U8(name));
        // Three spellings must each map to id i + 1: the name as written, its case-folded form,
        // and the "EF_" prefix with the rest unchanged.
        for (std::u16string spelling : {name, TextCase::Fold(name), std::u16string(u"EF_") + name.substr(3)}) {
            LPWSTR names[] = {spelling.data()};
            DISPID id = 0;
            EXPECT_EQ(view->External()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id), S_OK);
            EXPECT_EQ(id, i + 1);
        }
    }
    std::u16string unknown = u"ef_Nothing";
    LPWSTR names[] = {unknown.data()};
    DISPID id = 0;
    // An unlisted name is refused with DISP_E_UNKNOWNNAME and is given no id.
    EXPECT_EQ(view->External()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id), DISP_E_UNKNOWNNAME);
}

TEST_F(LanyxExternalTest, ArgumentsAreCoercedOrRefusedWithATypedError) {
    // ef_SetWebSize sizes the page area, so the frame is asked for the page size plus its chrome
    // and 4 pixels each way: 300 wide becomes 300 + kChromeWidth + 4.
    const int chromeW = FakeFrame::kChromeWidth + 4, chromeH = FakeFrame::kChromeHeight + 4;
    struct Row {
        const char* what;
        const char16_t* name;
        std::vector<CVariant> args;
        HRESULT hr;
        std::function<void()> check;
    };
    // The rows run in order and share state. The two accepted ef_SetWebSize calls leave two
    // resizes, and each refused row then checks that the count is still 2, proving it had no
    // effect. Text with spaces is read as a number. Halves round to the even neighbour (310.5 to
    // 310, 199.5 to 200). "False" and 2.5 become 0 and 1, a number passed as a host becomes its
    // text, 3.0 becomes id 3, a value past 32 bits overflows, and "32" becomes flags 32.
    const Row rows[] = {
        {"numbers as text", u"ef_SetWebSize", {CVariant(u" 300 "), CVariant(u"200")}, S_OK,
         [&] { EXPECT_EQ(frame.resizes.back(), std::make_pair(300 + chromeW, 200 + chromeH)); }},
        {"fractions round", u"ef_SetWebSize", {CVariant(310.5), CVariant(199.5)}, S_OK,
         [&] { EXPECT_EQ(frame.resizes.back(), std::make_pair(310 + chromeW, 200 + chromeH)); }},
        {"negative size", u"ef_SetWebSize", {CVariant(LONG{-1}), CVariant(LONG{10})}, DISP_E_OVERFLOW,
         [&] { EXPECT_EQ(frame.resizes.size(), 2u); }},
        {"not a number", u"ef_SetWebSize", {CVariant(u"wide"), CVariant(LONG{10})}, DISP_E_TYPEMISMATCH,
         [&] { EXPECT_EQ(frame.resizes.size(), 2u); }},
        {"too few", u"ef_SetWebSize", {CVariant(LONG{10})}, DISP_E_BADPARAMCOUNT, [&] { EXPECT_EQ(frame.resizes.size(), 2u); }},
        {"too many", u"ef_GetBossId", {CVariant(LONG{1})}, DISP_E_BADPARAMCOUNT, [] {}},
        {"number as host", u"ef_GetServerID", {CVariant(LONG{5})}, S_OK,
         [&] { EXPECT_EQ(app.session.bestAsked.back(), u"5"); }},
        {"text as boolean", u"ef_SetAlertAudio", {CVariant(u"False")}, S_OK, [&] { EXPECT_EQ(app.agent.AlterAudio(), 0u); }},
        {"number as boolean", u"ef_SetAlertAudio", {CVariant(2.5)}, S_OK, [&] { EXPECT_EQ(app.agent.AlterAudio(), 1u); }},
        {"nothing as boolean", u"ef_OnWebForceLogout", {CVariant()}, S_OK, [&] { EXPECT_EQ(app.session.offline, 1); }},
        {"doubles as ids", u"ef_SendChatMsg", {CVariant(3.0), CVariant(LONG{88}), CVariant(u"你好")}, S_OK,
         [&] {
             ASSERT_EQ(app.session.chats.size(), 1u);
             EXPECT_EQ(app.session.chats[0].worker, 3u);
             EXPECT_EQ(app.session.chats[0].caseId, 88u);
             EXPECT_EQ(app.session.chats[0].text, u"你好");
         }},
        {"id past 32 bits", u"ef_SendChatMsg", {CVariant(LONGLONG{1} << 32), CVariant(LONG{1}), CVariant(u"x")},
         DISP_E_OVERFLOW, [&] { EXPECT_EQ(app.session.chats.size(), 1u); }},
        {"flags as text", u"ef_OnWebLoginDone",
         {CVariant(LONG{9}), CVariant(LONG{4}), CVariant(u"K"), CVariant(u"32"), CVariant(u"h.test")}, S_OK,
         [&] { EXPECT_EQ(app.homePages.back().first, 32u); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CVariant out;
        // check runs even when hr is an error, so each refused call also proves it had no side
        // effect.
        EXPECT_EQ(Call(r.name, r.args, &out), r.hr);
        r.check();
    }
    // A null string is no value: it does not become "null".
    CVariant nullArg;
    // A VT_NULL argument where text is expected is refused with a type mismatch.
    nullArg.vt = VT_NULL;
    EXPECT_EQ(Call(u"ef_SendChatMsg", {CVariant(LONG{1}), CVariant(LONG{1}), nullArg}), DISP_E_TYPEMISMATCH);
}

TEST_F(LanyxExternalTest, LoginInfoByKey) {
    // The session answers server 6 for the empty host, which is the host that ef_GetLoginInfo's
    // SvrId asks about.
    app.session.best[u""] = 6;
    app.session.netIp = 0x0100007F;
    app.session.netPort = 8000;
    struct Row {
        const char16_t* key;
        VARTYPE vt;
        ULONGLONG value;
    };
    const ULONGLONG now = static_cast<ULONGLONG>(clock.WallSeconds());
    // Keys match in any letter case. The port comes back as VT_UI2, the other known keys as
    // VT_UI4, and an unknown key such as NetPorts as VT_EMPTY.
    const Row rows[] = {
        {u"SvrId", VT_UI4, 6},      {u"svrid", VT_UI4, 6},       {u"LUTC", VT_UI4, now},
        {u"NetIp", VT_UI4, 0x0100007F}, {u"netport", VT_UI2, 8000}, {u"NetPorts", VT_EMPTY, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(r.key));
        CVariant v = Result(u"ef_GetLoginInfo", {CVariant(r.key)});
        EXPECT_EQ(v.vt, r.vt);
        if (r.vt == VT_UI4) {
            EXPECT_EQ(v.ulVal, r.value);
        }
        if (r.vt == VT_UI2) {
            EXPECT_EQ(v.uiVal, r.value);
        }
    }
    // After the lookups, the session's loginUtc holds the clock's wall seconds, the same value
    // LUTC returned.
    EXPECT_EQ(app.session.loginUtc, now);
    EXPECT_EQ(app.session.bestAsked.front(), u"");
    // No server: the unsigned form of -1; by host: -1.
    app.session.best.clear();
    // With no server known, SvrId gives 0xFFFFFFFF as VT_UI4, while ef_GetServerID for a host
    // gives VT_I4 -1.
    EXPECT_EQ(Result(u"ef_GetLoginInfo", {CVariant(u"SvrId")}).ulVal, 0xFFFFFFFFu);
    CVariant byHost = Result(u"ef_GetServerID", {CVariant(u"web.test")});
    EXPECT_EQ(byHost.vt, VT_I4);
    EXPECT_EQ(byHost.lVal, -1);
}

TEST_F(LanyxExternalTest, AutoLoginRecordIsStoredButThisViewKeepsItsOwn) {
    // Thirty ASCII characters plus ten CJK ones make forty units, of which the record keeps the
    // first 32.
    const std::u16string forty = u"abcdefghij0123456789ABCDEFGHIJ零一二三四五六七八九";
    CVariant r = Result(u"ef_SetAutoLoginInfo", {CVariant(ULONG{12345}), CVariant(ULONG{3}), CVariant(forty)});
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 0);
    std::vector<BYTE> stored;
    ASSERT_TRUE(app.profile.GetBinary(u"AutoLogin", u"Info", &stored));
    // The stored value is the 112-byte ciphertext of the packed record, as in AutoLoginInfoTest.
    ASSERT_EQ(stored.size(), 112u);
    std::array<BYTE, 96> plain{};
    std::size_t len = plain.size();
    ASSERT_TRUE(TeaCbcDecrypt(stored.data(), stored.size(), plain.data(), &len));
    const tagAutoLoginInfo record = tagAutoLoginInfo::Unpack(plain);
    EXPECT_EQ(record.dwBossId, 12345u);
    EXPECT_EQ(record.szPassword, forty.substr(0, 32));
    // The app's own copy of the record is updated along with the profile.
    EXPECT_EQ(app.web.autoLogin, record);
    // This view read the profile when it was made, before the record existed.
    EXPECT_EQ(Result(u"ef_GetBossId").ulVal, 0u);
    EXPECT_EQ(Result(u"ef_GetPassword").Text(), u"");
    // A view made now sees it.
    view->OnDestroy();
    MakeView();
    CVariant boss = Result(u"ef_GetBossId");
    EXPECT_EQ(boss.vt, VT_UI4);
    EXPECT_EQ(boss.ulVal, 12345u);
    EXPECT_EQ(Result(u"ef_GetWorkId").ulVal, 3u);
    CVariant password = Result(u"ef_GetPassword");
    EXPECT_EQ(password.vt, VT_BSTR);
    EXPECT_EQ(password.Text(), forty.substr(0, 32));
}

TEST_F(LanyxExternalTest, ClientLoginNeedsTheWebLoginFirst) {
    app.web.autoLogin = tagAutoLoginInfo::Build(12345, 3, u"pw");
    // An auto-login record alone is not enough: before ef_OnWebLoginDone has run,
    // ef_StartClientLogin returns 0 and neither logs in nor forwards anything.
    EXPECT_EQ(Result(u"ef_StartClientLogin", {CVariant(true), CVariant(u"")}).lVal, 0);
    EXPECT_TRUE(app.session.logins.empty());
    EXPECT_TRUE(app.forwarded.empty());

    // The arguments are group 9, server 4, key, flags 0x20 and host. The app keeps the group,
    // server, key and host, and opens the home page with the flags and host pair.
    CVariant done = Result(u"ef_OnWebLoginDone",
                           {CVariant(ULONG{9}), CVariant(ULONG{4}), CVariant(u"KEY"), CVariant(ULONGLONG{0x20}), CVariant(u"h.test")});
    EXPECT_EQ(done.lVal, 0);
    EXPECT_EQ(app.web.dwGroupId, 9u);
    EXPECT_EQ(app.web.dwServerId, 4u);
    EXPECT_EQ(app.web.strKey, u"KEY");
    EXPECT_EQ(app.web.strHost, u"h.test");
    ASSERT_EQ(app.homePages.size(), 1u);
    EXPECT_EQ(app.homePages[0], std::make_pair(ULONGLONG{0x20}, std::u16string(u"h.test")));

    struct Row {
        const char16_t* logJs;
        const char16_t* key;
        bool enableLog;
        const char16_t* usedKey;
    };
    // log_js "1" turns page logging on and anything else turns it off. An empty key argument
    // reuses the stored key, while a non-empty one replaces it, so the third row still logs in
    // with "NEW". Each start forwards one boolean es_enableLog and logs in with boss 12345 and
    // worker 3 from the record, and group 9 and server 4 from the web login.
    for (const Row& r : {Row{u"1", u"", true, u"KEY"}, Row{u"2", u"NEW", false, u"NEW"}, Row{u"", u"", false, u"NEW"}}) {
        SCOPED_TRACE(U8(r.logJs));
        app.settings[{u"setting", u"log_js"}] = r.logJs;
        app.forwarded.clear();
        CVariant started = Result(u"ef_StartClientLogin", {CVariant(false), CVariant(r.key)});
        EXPECT_EQ(started.vt, VT_I4);
        EXPECT_EQ(started.lVal, 1);
        ASSERT_EQ(app.forwarded.size(), 1u);
        EXPECT_EQ(app.forwarded[0].name, u"es_enableLog");
        ASSERT_EQ(app.forwarded[0].args.size(), 1u);
        EXPECT_EQ(app.forwarded[0].args[0].vt, VT_BOOL);
        EXPECT_EQ(app.forwarded[0].args[0].boolVal != VARIANT_FALSE, r.enableLog);
        const FakeSession::Login& l = app.session.logins.back();
        EXPECT_EQ(l.key, r.usedKey);
        EXPECT_EQ(std::vector<DWORD>({l.boss, l.worker, l.group, l.server}), std::vector<DWORD>({12345, 3, 9, 4}));
    }
    // When the session's start fails (result 0), the page also gets 0.
    app.session.startResult = 0;
    EXPECT_EQ(Result(u"ef_StartClientLogin", {CVariant(false), CVariant(u"")}).lVal, 0);

    // The relogin variant takes its last five arguments.
    Result(u"ef_OnReloginSuccess", {CVariant(ULONG{1}), CVariant(ULONG{2}), CVariant(ULONG{19}), CVariant(ULONG{14}),
                                    CVariant(u"K2"), CVariant(ULONGLONG{0}), CVariant(u"r.test")});
    EXPECT_EQ(app.web.dwGroupId, 19u);
    EXPECT_EQ(app.web.dwServerId, 14u);
    EXPECT_EQ(app.web.strKey, u"K2");
    EXPECT_EQ(app.homePages.back(), std::make_pair(ULONGLONG{0}, std::u16string(u"r.test")));
}

TEST_F(LanyxExternalTest, FrameMethodsActOnTheMainFrameOnly) {
    // For each frame kind the view is remade on a fresh frame, so posts and flashes from the last
    // kind do not carry over. Only the main frame posts the restore message, flashes its caption
    // once in 200 ms, and stops tray attention on ef_StopFlashWindow.
    for (FrameKind kind : {FrameKind::Main, FrameKind::Secondary, FrameKind::Popup}) {
        SCOPED_TRACE(static_cast<int>(kind));
        view->OnDestroy();
        frame = FakeFrame();
        MakeView(kind, false);
        EXPECT_EQ(Call(u"ef_SetForegroundWindow"), S_OK);
        EXPECT_EQ(Call(u"ef_FlashWindow"), S_OK);
        const bool main = kind == FrameKind::Main;
        EXPECT_EQ(frame.posted, main ? std::vector<UINT>{kMsgRestoreAndActivate} : std::vector<UINT>{});
        EXPECT_EQ(frame.flashing, main);
        clock.Advance(200);
        EXPECT_EQ(frame.captionFlashes, main ? 1 : 0);
        EXPECT_EQ(Call(u"ef_StopFlashWindow"), S_OK);
        EXPECT_EQ(app.trayStops, main ? 1 : 0);
        app.trayStops = 0;
    }
}

TEST_F(LanyxExternalTest, ShowStyleAnswersFourQuestions) {
    struct Row {
        const char16_t* what;
        bool fg, iconic, max, visible;
        LONG want;
    };
    // The question names match in any letter case, and an unknown question such as "isMinimized"
    // gives -1 even with every flag set.
    const Row rows[] = {
        {u"isForeground", true, false, false, true, 1}, {u"ISFOREGROUND", false, false, false, true, 0},
        {u"isIconic", false, true, false, true, 1},     {u"isIconic", false, false, false, true, 0},
        {u"isMaximize", false, false, true, true, 1},   {u"isHidden", false, false, false, false, 1},
        {u"isHidden", false, false, false, true, 0},    {u"isMinimized", true, true, true, true, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(r.what));
        frame.foreground = r.fg;
        frame.iconic = r.iconic;
        frame.maximized = r.max;
        frame.visible = r.visible;
        CVariant v = Result(u"ef_GetShowStyle", {CVariant(r.what)});
        EXPECT_EQ(v.vt, VT_I4);
        EXPECT_EQ(v.lVal, r.want);
    }
}

TEST_F(LanyxExternalTest, NewWindowOpensACaptureFrameOrTheBrowser) {
    // With a URL, width and height, the page opens a capture sub-frame without post data, placed
    // at 0, 0 with that size, centred once and shown.
    EXPECT_TRUE(Result(u"ef_OpenInNewWindow", {CVariant(u"http://shop.test/a"), CVariant(ULONG{640}), CVariant(ULONG{480})}).boolVal);
    ASSERT_EQ(app.subFrames.size(), 1u);
    FakeSubFrame& f = *app.subFrames[0];
    EXPECT_EQ(f.kind, SubFrameKind::Capture);
    EXPECT_EQ(f.url, u"http://shop.test/a");
    EXPECT_TRUE(f.post.empty());
    EXPECT_EQ(f.moved, (FrameRect{0, 0, 640, 480}));
    EXPECT_EQ(f.centred, 1);
    EXPECT_EQ(f.shown, true);

    Result(u"ef_OpenInNewWindow", {CVariant(u"http://shop.test/b"), CVariant(ULONG{640}), CVariant(ULONG{0})});
    // A zero height leaves the sub-frame unplaced.
    EXPECT_FALSE(app.subFrames.back()->moved.has_value());

    app.refuseSubFrames = true;
    // A refused sub-frame comes back as a VT_BOOL false.
    CVariant refused = Result(u"ef_OpenInNewWindow", {CVariant(u"http://shop.test/c"), CVariant(ULONG{0}), CVariant(ULONG{0})});
    EXPECT_EQ(refused.vt, VT_BOOL);
    EXPECT_EQ(refused.boolVal, VARIANT_FALSE);

    // The pseudo-URL opens the rest in a new system-browser window, with no frame.
    FakeDesktop& desktop = FakeDesktop::Get();
    EXPECT_TRUE(Result(u"ef_OpenInNewWindow", {CVariant(u"bazaro://openblank/shop.test/x?y=1"), CVariant(ULONG{0}),
                                               CVariant(ULONG{0})})
                    .boolVal);
    // The test waits for the browser log to fill rather than reading it at once.
    ASSERT_TRUE(desktop.WaitFor([&] { return !desktop.BrowserLog().empty(); }));
    EXPECT_EQ(desktop.BrowserLog(), "--new-window http://shop.test/x?y=1\n");
    EXPECT_EQ(app.subFrames.size(), 2u);
}

// The popup's notice link runs its detail action and the page reads the notice; a popup host
// that shows no notice keeps the link (no window opens) and reads empty.
TEST_F(LanyxExternalTest, NoticeLinkInThePopupRunsItsDetailAction) {
    struct Row {
        bool showsNotice;
        int details;
        const char16_t* text;
    };
    // A popup that shows notices runs its detail action once; one that does not shows no detail,
    // and its notice reads empty.
    for (const Row& row : {Row{true, 1, u"<b>新</b> notice"}, Row{false, 0, u""}}) {
        SCOPED_TRACE(row.showsNotice);
        view->OnDestroy();
        frame.showsNotice = row.showsNotice;
        frame.detailShown = 0;
        MakeView(FrameKind::Popup, false);
        frame.notice = u"<b>新</b> notice";
        EXPECT_TRUE(Result(u"ef_OpenInNewWindow", {CVariant(u"bazaro://notify/"), CVariant(ULONG{0}), CVariant(ULONG{0})}).boolVal);
        EXPECT_EQ(frame.detailShown, row.details);
        EXPECT_TRUE(app.subFrames.empty());
        // The parameter name matches in any letter case, and any other parameter reads as
        // VT_EMPTY.
        CVariant text = Result(u"ef_GetValueByParameter", {CVariant(u"BAZARO:notifymsg")});
        EXPECT_EQ(text.vt, VT_BSTR);
        EXPECT_EQ(text.Text(), row.text);
        EXPECT_EQ(Result(u"ef_GetValueByParameter", {CVariant(u"other")}).vt, VT_EMPTY);
    }
}

TEST_F(LanyxExternalTest, NoticeTextIsOnlyThePopups) {
    frame.notice = u"not for the main frame";
    // A notice set on the main frame is not readable; only a popup gives it out.
    EXPECT_EQ(Result(u"ef_GetValueByParameter", {CVariant(u"bazaro:NotifyMsg")}).vt, VT_EMPTY);
}

TEST_F(LanyxExternalTest, BackWindowLoadsHiddenWithPostData) {
    CVariant ok = Result(u"ef_OpenInBackWindow",
                         {CVariant(u"http://app.test/back"), CVariant(ULONG{300}), CVariant(ULONG{200}), CVariant(u"a=1&b=中")});
    EXPECT_TRUE(ok.boolVal);
    ASSERT_EQ(app.subFrames.size(), 1u);
    FakeSubFrame& f = *app.subFrames[0];
    EXPECT_EQ(f.kind, SubFrameKind::Back);
    EXPECT_EQ(f.closingQuits, false);
    EXPECT_EQ(f.url, u"http://app.test/back");
    EXPECT_EQ(f.post, "a=1&b=中");
    EXPECT_EQ(f.moved, (FrameRect{0, 0, 300, 200}));
    EXPECT_EQ(f.centred, 1);
    // shown stays unset, so the back window loads without being shown, and closing it does not
    // quit.
    EXPECT_FALSE(f.shown.has_value());
    app.refuseSubFrames = true;
    // Refused sub-frames give false here too.
    EXPECT_FALSE(Result(u"ef_OpenInBackWindow", {CVariant(u"x"), CVariant(ULONG{0}), CVariant(ULONG{0}), CVariant(u"")}).boolVal);
}

TEST_F(LanyxExternalTest, ForcedLogoutsGoOfflineAndShowTheirPage) {
    app.settings[{u"url", u"logout"}] = u"http://app.test/logout_desk.htm";
    app.settings[{u"url", u"logout_yomi"}] = u"http://app.test/logout_desk_byyomi.htm";
    struct Row {
        const char16_t* method;
        bool quiet;
        const char16_t* page;
    };
    // Quiet or not, both methods zero the login time and take the session offline. Only the
    // non-quiet call opens a login window, on that method's logout page.
    const Row rows[] = {
        {u"ef_OnWebForceLogout", false, u"http://app.test/logout_desk.htm"},
        {u"ef_OnWebForceLogout", true, nullptr},
        {u"ef_OnYomiClientForceLogout", false, u"http://app.test/logout_desk_byyomi.htm"},
        {u"ef_OnYomiClientForceLogout", true, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(U8(r.method) + (r.quiet ? " quiet" : ""));
        app.session.loginUtc = 99;
        app.session.offline = 0;
        app.loginWindows.clear();
        EXPECT_EQ(Call(r.method, {CVariant(r.quiet)}), S_OK);
        EXPECT_EQ(app.session.loginUtc, 0u);
        EXPECT_EQ(app.session.offline, 1);
        EXPECT_EQ(app.loginWindows, r.page ? std::vector<std::u16string>{r.page} : std::vector<std::u16string>{});
    }
}

TEST_F(LanyxExternalTest, LocalConfigGoesToTheAgentsSettings) {
    // The arguments set alert audio, show tips, close tips and close-all, and the getters read
    // them back.
    Call(u"ef_SetLocalConfig", {CVariant(false), CVariant(false), CVariant(false), CVariant(true)});
    EXPECT_FALSE(Result(u"ef_GetAlertAudio").boolVal);
    EXPECT_FALSE(Result(u"ef_GetShowTips").boolVal);
    EXPECT_FALSE(Result(u"ef_GetCloseTips").boolVal);
    CVariant all = Result(u"ef_GetCloseAllorReserver");
    EXPECT_EQ(all.vt, VT_BOOL);
    EXPECT_TRUE(all.boolVal);
    // The same settings are stored in the profile under the agent's section; 7 is the default that
    // would appear if a key were missing.
    EXPECT_EQ(app.profile.GetInt(u"12345(3)", u"CloseAllorReserve", 7), 1u);
    EXPECT_EQ(app.profile.GetInt(u"12345(3)", u"ShowTips", 7), 0u);
    // ef_SetAlertAudio changes the same setting that ef_GetAlertAudio reads.
    Call(u"ef_SetAlertAudio", {CVariant(true)});
    EXPECT_TRUE(Result(u"ef_GetAlertAudio").boolVal);
}

TEST_F(LanyxExternalTest, FailureReportsAreQueuedWithAllFourFields) {
    // All four arguments are kept as code, value, note and message. A single queued entry starts
    // no upload.
    Call(u"ef_OnCGIReturnFormServer", {CVariant(LONG{-404}), CVariant(LONG{7}), CVariant(u"note"), CVariant(u"m&x=1")});
    ASSERT_EQ(app.reports.size(), 1u);
    EXPECT_EQ(app.reports[0].nCode, -404);
    EXPECT_EQ(app.reports[0].nValue, 7);
    EXPECT_EQ(app.reports[0].strNote, u"note");
    EXPECT_EQ(app.reports[0].strMessage, u"m&x=1");
    EXPECT_FALSE(view->Reporting());
}

TEST_F(LanyxExternalTest, SmallQueriesAndLog) {
    app.settings[{u"url", u"login"}] = u"http://app.test/login_desk.htm";
    CVariant url = Result(u"ef_GetLoginURL");
    EXPECT_EQ(url.vt, VT_BSTR);
    EXPECT_EQ(url.Text(), u"http://app.test/login_desk.htm");
    CVariant tick = Result(u"ef_GetTickCount");
    EXPECT_EQ(tick.vt, VT_I4);
    // The tick count is returned as VT_I4 and matches Clock::TickCount once read as unsigned.
    EXPECT_EQ(static_cast<std::uint32_t>(tick.lVal), Clock::TickCount());
    for (bool started : {true, false}) {
        app.trayAttentionResult = started;
        // The balloon's result is whether the tray started getting attention.
        CVariant b = Result(u"ef_BalloonTips", {CVariant(u"t"), CVariant(u"x"), CVariant(ULONG{1}), CVariant(true)});
        EXPECT_EQ(b.vt, VT_BOOL);
        EXPECT_EQ(b.boolVal != VARIANT_FALSE, started);
    }
    for (const char16_t* level : {u"0", u"1"}) {
        // ef_Log writes a "Msg Log" line only at client level "1"; afterwards the level is set
        // back to "2".
        ZRLog::SetClientLevelText(level);
        LogCapture log;
        Call(u"ef_Log", {CVariant(ULONG{1}), CVariant(ULONG{2}), CVariant(ULONG{3}), CVariant(u"12:00")});
        EXPECT_EQ(log.Messages("Msg Log").size(), level[0] == u'1' ? 1u : 0u);
        if (level[0] == u'1') {
            EXPECT_EQ(log.Messages("Msg Log")[0], "Msg Log:: FromUin:1; ToKFUin;2; MsgType:3; MsgTime:12:00");
        }
    }
    ZRLog::SetClientLevelText(u"2");
}

TEST_F(LanyxExternalTest, CalculatorStartsFromThePage) {
    FakeDesktop& desktop = FakeDesktop::Get();
    EXPECT_EQ(Call(u"ef_ShowCalc"), S_OK);
    // The calculator is started through the desktop, and the test waits until its log shows the
    // launch.
    ASSERT_TRUE(desktop.WaitFor([&] { return !desktop.CalcLog().empty(); }));
}

TEST_F(LanyxExternalTest, PagesReachTheTableOnlyFromTrustedHosts) {
    FakePage page{u"p", {}};
    // The page function calls a lower-case method name and returns either the answer or the
    // failing HRESULT as a LONG.
    page.functions[u"ask"] = [](FakeScript& s, std::span<const CVariant>, CVariant& out) {
        CVariant r;
        const HRESULT hr = s.CallExternal(u"ef_getlogininfo", {CVariant(u"SvrId")}, &r);
        out = FAILED(hr) ? CVariant(LONG{hr}) : r;
        return S_OK;
    };
    app.session.best[u""] = 42;
    for (const char16_t* url : {u"http://app.test/p", u"http://evil.test/p"}) {
        SCOPED_TRACE(U8(url));
        web.Add(url, page);
        Show(url);
        CVariant out;
        ASSERT_EQ(view->CallJavaScript(std::u16string(u"ask"), {}, &out), 1);
        // From app.test the page reaches the table and gets server 42, while the call from
        // evil.test is refused with E_ACCESSDENIED.
        if (std::u16string_view(url).starts_with(u"http://app.test")) {
            EXPECT_EQ(out.vt, VT_UI4);
            EXPECT_EQ(out.ulVal, 42u);
        } else {
            EXPECT_EQ(out.lVal, E_ACCESSDENIED);
        }
    }
}

TEST_F(LanyxExternalTest, CallsAfterTheViewIsGoneFailQuietly) {
    // The ComPtr keeps the dispatch object alive after the view is gone, and a call on it then
    // returns E_UNEXPECTED.
    ComPtr<IDispatch> external(view->External());
    view->OnDestroy();
    app.RunPosted();
    view = nullptr;
    CVariant out;
    std::vector<VARIANT> none;
    EXPECT_EQ(InvokeByName(external.Get(), u"ef_GetBossId", DISPATCH_METHOD, none, &out), E_UNEXPECTED);
}

}  // namespace
