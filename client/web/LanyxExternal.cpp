/*
 * Gives each ef_ method of window.external its body. The constructor registers one lambda per
 * name; Add looks the name up in ExternalMethods for its dispatch id and parameter types and wraps
 * the body so it runs on the view while a reference to the view is held. Bodies read the coerced
 * arguments from c.args, act through the view's application, frame or session, and hand results
 * back through Return. Bodies that do not call Return leave the result as the caller gave it.
 */
#include "client/web/LanyxExternal.h"

#include "client/web/ExternalMethods.h"
#include "client/web/ILanyxViewApp.h"
#include "client/web/ILanyxViewContainer.h"
#include "client/web/LanyxView.h"

#include "com/TextCase.h"
#include "common/Clock.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "platform/registry/Profile.h"
#include "client/session/AgentSettings.h"
#include "platform/shell/ExternalUrl.h"
#include "platform/shell/UrlOpen.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

constexpr std::u16string_view kOpenBlank = u"bazaro://openblank/";
constexpr std::u16string_view kNotify = u"bazaro://notify/";

template <class T>
HRESULT Return(DispatchCall& c, T value) {
    // The value is wrapped in a CVariant and detached into the caller's result slot; the call
    // always reports S_OK.
    CVariant(value).Detach(c.result);
    return S_OK;
}

std::u16string Text(const CVariant& v) { return std::u16string(v.Text()); }
// Any nonzero VARIANT_BOOL counts as true.
bool Bool(const CVariant& v) { return v.boolVal != VARIANT_FALSE; }
DWORD BoolDword(const CVariant& v) { return Bool(v) ? 1 : 0; }
// Page sizes arrive unsigned; anything past INT_MAX is no size a frame can take.
int Side(const CVariant& v) { return static_cast<int>(std::min<ULONG>(v.ulVal, INT_MAX)); }

// ef_OnWebLoginDone and ef_OnReloginSuccess share this; the key, group and server kept here are
// what ef_StartClientLogin later passes to StartLogin.
void RememberWebLogin(CLanyxView& view, DWORD groupId, DWORD serverId, const CVariant& key, ULONGLONG flags,
                      const CVariant& host) {
    ILanyxViewApp& app = view.App();
    CWebSessionValues& ws = app.WebSession();
    ws.dwGroupId = groupId;
    ws.dwServerId = serverId;
    ws.strKey = Text(key);
    ws.strHost = Text(host);
    app.OpenHomePage(flags, ws.strHost);
}

// The login time is cleared before going offline; quiet skips the login window, and urlKey picks
// the "url" setting it opens.
void ForceLogout(CLanyxView& view, bool quiet, const char16_t* urlKey) {
    ILanyxViewApp& app = view.App();
    app.Session().SetLoginUtc(0);
    app.Session().GoOffline();
    if (!quiet) app.OpenLoginWindow(app.Setting(u"url", urlKey));
}

// A view without a frame counts as not on the main frame.
bool OnMainFrame(CLanyxView& view) { return view.Frame() && view.Frame()->Kind() == FrameKind::Main; }

}  // namespace

CLanyxExternal::CLanyxExternal(CLanyxView& view) : m_view(&view) {
    Add(u"ef_GetLoginInfo", [](CLanyxView& v, DispatchCall& c) -> HRESULT {
        IViewSession& s = v.App().Session();
        const std::u16string_view key = c.args[0].Text();
        // No best server gives -1, which becomes 0xFFFFFFFF as a ULONG.
        if (TextCase::EqualsNoCase(key, u"SvrId")) return Return(c, static_cast<ULONG>(s.GetBestServer({})));
        if (TextCase::EqualsNoCase(key, u"LUTC")) {
            const ULONG now = static_cast<ULONG>(Clock::Now());
            // Reading "LUTC" also stamps the current time as the login time.
            s.SetLoginUtc(now);
            return Return(c, now);
        }
        if (TextCase::EqualsNoCase(key, u"NetIp")) return Return(c, ULONG{s.GetNetIp()});
        if (TextCase::EqualsNoCase(key, u"NetPort")) return Return(c, USHORT{s.GetNetPort()});
        // An unknown key leaves the result untouched.
        return S_OK;
    });
    Add(u"ef_GetServerID", [](CLanyxView& v, DispatchCall& c) {
        const std::int64_t id = v.App().Session().GetBestServer(c.args[0].Text());
        // Any negative id comes back as -1.
        return Return(c, static_cast<LONG>(id < 0 ? -1 : id));
    });
    Add(u"ef_SetAutoLoginInfo", [](CLanyxView& v, DispatchCall& c) {
        // Build cuts the password to 32 characters.
        tagAutoLoginInfo record = tagAutoLoginInfo::Build(c.args[0].ulVal, c.args[1].ulVal, c.args[2].Text());
        if (!record.Store(v.App().UserProfile())) ZRLOG(1, "LanyxView", "cannot store the auto-login record");
        // The session keeps its own copy with the password; only the local record is wiped. A
        // failed Store is only logged, and the page still gets 0.
        v.App().WebSession().autoLogin = record;
        record.Wipe();
        return Return(c, LONG{0});
    });
    Add(u"ef_OnWebLoginDone", [](CLanyxView& v, DispatchCall& c) {
        RememberWebLogin(v, c.args[0].ulVal, c.args[1].ulVal, c.args[2], c.args[3].ullVal, c.args[4]);
        return Return(c, LONG{0});
    });
    Add(u"ef_StartClientLogin", [](CLanyxView& v, DispatchCall& c) {
        ILanyxViewApp& app = v.App();
        CWebSessionValues& ws = app.WebSession();
        // Without a key from an earlier web login nothing starts and the page gets 0.
        if (ws.strKey.empty()) return Return(c, LONG{0});
        // The "log_js" setting equal to 1 turns page logging on through es_enableLog before the
        // login starts.
        CVariant enable(ZRLog::TextToInt(app.Setting(u"setting", u"log_js")) == 1);
        app.CallPage(u"es_enableLog", AsVariants(enable), nullptr);
        // A non-empty second argument replaces the stored key.
        if (!c.args[1].Text().empty()) ws.strKey = Text(c.args[1]);
        // Boss and worker ids come from the auto-login record kept in the web session.
        const int started = app.Session().StartLogin(ws.strKey, ws.autoLogin.dwBossId, ws.autoLogin.dwWorkerId,
                                                     ws.dwGroupId, ws.dwServerId);
        return Return(c, LONG{started});
    });
    Add(u"ef_SetForegroundWindow", [](CLanyxView& v, DispatchCall&) -> HRESULT {
        // Only the main frame handles message 2024.
        if (OnMainFrame(v)) v.Frame()->PostMessage(kMsgRestoreAndActivate, 0, 0);
        return S_OK;
    });
    Add(u"ef_FlashWindow", [](CLanyxView& v, DispatchCall&) -> HRESULT {
        v.FlashWindow();
        return S_OK;
    });
    Add(u"ef_StopFlashWindow", [](CLanyxView& v, DispatchCall&) -> HRESULT {
        v.StopFlashWindow();
        return S_OK;
    });
    Add(u"ef_BalloonTips", [](CLanyxView& v, DispatchCall& c) { return Return(c, v.App().StartTrayAttention()); });
    Add(u"ef_GetShowStyle", [](CLanyxView& v, DispatchCall& c) {
        const std::u16string_view what = c.args[0].Text();
        ILanyxViewContainer* f = v.Frame();
        LONG r = -1;
        // Without a frame, "isForeground" answers whether no desktop window is in the foreground;
        // names not listed give -1.
        if (TextCase::EqualsNoCase(what, u"isForeground")) r = f ? f->IsForeground() : !v.App().HasForegroundWindow();
        else if (TextCase::EqualsNoCase(what, u"isIconic")) r = f && f->IsIconic();
        else if (TextCase::EqualsNoCase(what, u"isMaximize")) r = f && f->IsMaximized();
        else if (TextCase::EqualsNoCase(what, u"isHidden")) r = !f || !f->IsVisible();
        return Return(c, r);
    });
    Add(u"ef_GetTickCount", [](CLanyxView&, DispatchCall& c) {
        // Tick counts past 2^31 - 1 come out negative.
        return Return(c, static_cast<LONG>(Clock::TickCount()));
    });
    Add(u"ef_SetWebSize", [](CLanyxView& v, DispatchCall& c) -> HRESULT {
        v.SetWebSize(Side(c.args[0]), Side(c.args[1]));
        return S_OK;
    });
    Add(u"ef_OpenInNewWindow", [](CLanyxView& v, DispatchCall& c) {
        const std::u16string url = Text(c.args[0]);
        // Only the exact notify address in the popup shows the detail; it returns true even when
        // the frame gives no notice.
        if (url == kNotify && v.Frame() && v.Frame()->Kind() == FrameKind::Popup) {
            if (INoticeFrame* notice = v.Frame()->NoticeFrame()) notice->ShowNoticeDetail();
            return Return(c, true);
        }
        if (url.starts_with(kOpenBlank)) {
            // The rest is an address without its "http://": a new window of the desktop's browser.
            const std::string target = "http://" + TextConv::ToUtf8(std::u16string_view(url).substr(kOpenBlank.size()));
            if (!Shell::MayOpenOnDesktop(Shell::ClassifyUrl(target), "ef_OpenInNewWindow")) return Return(c, false);
            Shell::OpenUrlInNewWindow(target);
            return Return(c, true);
        }
        // A capture window hands the address to the desktop: only what may go there gets one.
        if (!Shell::MayOpenOnDesktop(Shell::ClassifyUrl(url), "ef_OpenInNewWindow")) return Return(c, false);
        ISubFrame* frame = v.App().CreateSubFrame(SubFrameKind::Capture);
        if (!frame) return Return(c, false);
        frame->Navigate(url, {});
        // The frame is resized only when both width and height are nonzero; either way it is
        // centred.
        if (c.args[1].ulVal && c.args[2].ulVal) frame->MoveWindow(0, 0, Side(c.args[1]), Side(c.args[2]));
        frame->CenterWindow();
        frame->ShowWindow(true);
        return Return(c, true);
    });
    Add(u"ef_GetLoginURL", [](CLanyxView& v, DispatchCall& c) {
        return Return(c, std::u16string_view(v.App().Setting(u"url", u"login")));
    });
    Add(u"ef_StartRelogin", [](CLanyxView& v, DispatchCall&) -> HRESULT {
        v.StartRelogin();
        return S_OK;
    });
    Add(u"ef_OnReloginSuccess", [](CLanyxView& v, DispatchCall& c) {
        RememberWebLogin(v, c.args[2].ulVal, c.args[3].ulVal, c.args[4], c.args[5].ullVal, c.args[6]);
        return Return(c, LONG{0});
    });
    Add(u"ef_OnWebForceLogout", [](CLanyxView& v, DispatchCall& c) -> HRESULT {
        ForceLogout(v, Bool(c.args[0]), u"logout");
        return S_OK;
    });
    Add(u"ef_OnYomiClientForceLogout", [](CLanyxView& v, DispatchCall& c) -> HRESULT {
        ForceLogout(v, Bool(c.args[0]), u"logout_yomi");
        return S_OK;
    });
    Add(u"ef_OpenInBackWindow", [](CLanyxView& v, DispatchCall& c) {
        // A back window is a full client view with window.external: web addresses only.
        const std::u16string url = Text(c.args[0]);
        if (!Shell::MayLoadInView(Shell::ClassifyUrl(url), "ef_OpenInBackWindow")) return Return(c, false);
        ISubFrame* frame = v.App().CreateSubFrame(SubFrameKind::Back);
        if (!frame) return Return(c, false);
        // Closing a back window leaves the program running.
        frame->SetClosingQuits(false);
        // The fourth argument becomes UTF-8 form data; an empty one sends no POST.
        frame->Navigate(url, TextConv::ToUtf8(c.args[3].Text()));
        if (c.args[1].ulVal && c.args[2].ulVal) frame->MoveWindow(0, 0, Side(c.args[1]), Side(c.args[2]));
        frame->CenterWindow();
        return Return(c, true);
    });
    Add(u"ef_GetValueByParameter", [](CLanyxView& v, DispatchCall& c) -> HRESULT {
        ILanyxViewContainer* f = v.Frame();
        // Any other parameter, or a frame that is not the popup, leaves the result untouched.
        if (TextCase::EqualsNoCase(c.args[0].Text(), u"bazaro:NotifyMsg") && f && f->Kind() == FrameKind::Popup) {
            const INoticeFrame* notice = f->NoticeFrame();
            return Return(c, std::u16string_view(notice ? notice->NoticeText() : std::u16string()));
        }
        return S_OK;
    });
    Add(u"ef_Log", [](CLanyxView&, DispatchCall& c) -> HRESULT {
        ZRLOG_IF(1, 2, "Msg Log", "Msg Log:: FromUin:%u; ToKFUin;%u; MsgType:%u; MsgTime:%s",
                 static_cast<unsigned>(c.args[0].ulVal), static_cast<unsigned>(c.args[1].ulVal),
                 static_cast<unsigned>(c.args[2].ulVal), TextConv::ToUtf8(c.args[3].Text()).c_str());
        return S_OK;
    });
    Add(u"ef_OnCGIReturnFormServer", [](CLanyxView& v, DispatchCall& c) -> HRESULT {
        // Arguments map in order to code, value, note and message; code and message are what a
        // report sends.
        v.ReportFailure(tagCgiInfo{c.args[0].lVal, c.args[1].lVal, Text(c.args[2]), Text(c.args[3])});
        return S_OK;
    });
    Add(u"ef_SendChatMsg", [](CLanyxView& v, DispatchCall& c) -> HRESULT {
        v.App().Session().SendChatMsg(c.args[0].ulVal, c.args[1].ulVal, c.args[2].Text());
        return S_OK;
    });
    Add(u"ef_SetAlertAudio", [](CLanyxView& v, DispatchCall& c) -> HRESULT {
        v.App().AgentSettings().SetAlterAudio(BoolDword(c.args[0]));
        return S_OK;
    });
    Add(u"ef_SetLocalConfig", [](CLanyxView& v, DispatchCall& c) -> HRESULT {
        CAgentSettings& s = v.App().AgentSettings();
        // The four arguments set audio, show-tips, close-tips and close-all-or-reserve in that
        // order.
        s.SetAlterAudio(BoolDword(c.args[0]));
        s.SetShowTips(BoolDword(c.args[1]));
        s.SetCloseTips(BoolDword(c.args[2]));
        s.SetCloseAllorReserve(BoolDword(c.args[3]));
        return S_OK;
    });
    Add(u"ef_GetShowTips", [](CLanyxView& v, DispatchCall& c) { return Return(c, v.App().AgentSettings().ShowTips() != 0); });
    Add(u"ef_GetCloseTips", [](CLanyxView& v, DispatchCall& c) { return Return(c, v.App().AgentSettings().CloseTips() != 0); });
    Add(u"ef_GetAlertAudio", [](CLanyxView& v, DispatchCall& c) { return Return(c, v.App().AgentSettings().AlterAudio() != 0); });
    Add(u"ef_GetCloseAllorReserver",
        [](CLanyxView& v, DispatchCall& c) { return Return(c, v.App().AgentSettings().CloseAllorReserve() != 0); });
    // These three read the view's auto-login record.
    Add(u"ef_GetBossId", [](CLanyxView& v, DispatchCall& c) { return Return(c, ULONG{v.AutoLoginRecord().dwBossId}); });
    Add(u"ef_GetWorkId", [](CLanyxView& v, DispatchCall& c) { return Return(c, ULONG{v.AutoLoginRecord().dwWorkerId}); });
    Add(u"ef_GetPassword", [](CLanyxView& v, DispatchCall& c) {
        return Return(c, std::u16string_view(v.AutoLoginRecord().szPassword));
    });
    Add(u"ef_ShowCalc", [](CLanyxView&, DispatchCall&) -> HRESULT {
        Shell::LaunchCalculator();
        return S_OK;
    });
}

void CLanyxExternal::Add(const char16_t* name, Body body) {
    const std::vector<ExternalMethod>& methods = ExternalMethods();
    const auto method = std::find_if(methods.begin(), methods.end(),
                                     [name](const ExternalMethod& m) { return std::u16string_view(m.name) == name; });
    // Every name must be in ExternalMethods; a body for an unlisted name ends the program when the
    // external object is built.
    if (method == methods.end()) std::abort();  // a body for a method the table does not list
    // Method index 0 gets dispatch id 1, index 32 gets 33.
    const DISPID id = static_cast<DISPID>(method - methods.begin()) + 1;
    // The listed parameter types are what the page's arguments are coerced to before the body
    // reads c.args.
    Table().Method(name, id, method->params, [this, body](DispatchCall& c) -> HRESULT {
        // Once the view pointer is null, every call returns E_UNEXPECTED.
        if (!m_view) return E_UNEXPECTED;
        // A method may close the frame that holds the view; the view outlives the call.
        ComPtr<CLanyxView> keep(m_view);
        return body(*m_view, c);
    });
}
