#include "client/session/LanyxStatLogic.h"

#include "client/session/LanyxConfig.h"
#include "client/session/LanyxHosts.h"

#include "common/Clock.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr WORD kCmdEcho = 0x0202;  // the prober's
constexpr WORD kCmdSendMsg = 0x0204;
constexpr WORD kCmdHeartBeat = 0x0206;
constexpr WORD kCmdLogout = 0x0208;

constexpr DWORD kKeyLength = 32;
constexpr std::size_t kKeyTextBytes = 10;
constexpr WORD kLastTrySendCount = 5;

// Every line of the session is written at this level.
constexpr int kLogLevel = 2;

DWORD NowUtc32() { return static_cast<DWORD>(static_cast<std::uint64_t>(Clock::Now()) & 0xFFFFFFFFu); }

}  // namespace

CLanyxStatLogic::CLanyxStatLogic()
    : m_pSendSink(MakeComObject<CCsSendEventSink<CLanyxStatLogic>>(this, &CLanyxStatLogic::OnSendReply,
                                                                  &CLanyxStatLogic::OnSendTimeout)),
      m_pHeartBeatTimer(MakeComObject<CZRTimerCallback<CLanyxStatLogic>>(this, &CLanyxStatLogic::OnHeartBeatTimer)),
      m_strListUrl(LanyxHosts::CgiUrl(ServerList::kPath)) {
    ServerList::ConfigureDownloader(m_download, this);
}

CLanyxStatLogic::~CLanyxStatLogic() {
    // The prober cancels its own echo timers and cuts its own sink loose.
    if (m_pHeartBeatTimer) {
        ZRTimer::EraseAll(m_pHeartBeatTimer.Get());
        m_pHeartBeatTimer->Detach();
    }
    // Requests still pending in the dispatcher keep the sink; cut it loose before it outlives us.
    if (m_pSendSink) m_pSendSink->Detach();
    m_download.Stop();
    m_download.SetUIInterface(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Server list and probing (the probing itself is the prober's)

int CLanyxStatLogic::DownloadServerList() {
    m_download.ClearRequestHeaders();
    // Into a name of its own: the list in use is replaced only by a download that holds one.
    std::string path = ServerList::DownloadPath();
    if (!m_download.Start(m_strListUrl, path)) {
        // No transfer means no notification: end it the way a failed transfer ends, so that
        // probing still runs (on a list kept from an earlier run, if any).
        ZRLOG(kLogLevel, "DownloadServerList", "DownloadServerList:: cannot start %s", m_strListUrl.c_str());
        OnFailed(CHttpDownload::kFailed);
        OnFinished(CHttpDownload::kFailed, path);
    }
    return 1;
}

void CLanyxStatLogic::OnFailed(int) {
    SetServerList({});
    DoPingServer();
}

void CLanyxStatLogic::OnFinished(int status, const std::string&) {
    // A failed or unusable transfer also ends here: the list kept from an earlier run is used.
    SetServerList(ServerList::FinishDownload(status));
    DoPingServer();
}

void CLanyxStatLogic::SetCsCenter(ICsCenter* center) {
    m_pCsCenter = ComPtr<ICsCenter>(center);
    m_prober.SetCsCenter(center);
    InstallAcceptedPeers();
}

void CLanyxStatLogic::SetServerList(std::vector<tagSrvAddr> servers) {
    m_arrServers = std::move(servers);
    InstallAcceptedPeers();
}

void CLanyxStatLogic::InstallAcceptedPeers() {
    if (!m_pCsCenter) return;
    // Every server the session talks to is a list entry (echoes go to each, the session to
    // the chosen one), and a server answers and pushes from the address it is reached at.
    std::vector<tagCsPeer> peers;
    for (const tagSrvAddr& entry : m_arrServers) {
        in_addr addr{};
        if (inet_pton(AF_INET, TextConv::ToUtf8(entry.strIp).c_str(), &addr) == 1)
            peers.push_back({ntohl(addr.s_addr), entry.wPort});
    }
    m_pCsCenter->SetAcceptedPeers(static_cast<DWORD>(peers.size()), peers.data());
}

int CLanyxStatLogic::DoPingServer() {
    m_prober.Probe();
    return 1;
}

std::int64_t CLanyxStatLogic::GetBestServer(std::u16string_view filter) {
    const CServerProber::tagServerChoice choice = m_prober.Choose(filter);
    if (choice.login) {
        m_dwNetIp = choice.login->dwIp;
        m_wNetPort = choice.login->wPort;
    }
    return choice.serverId;
}

// ---------------------------------------------------------------------------------------------
// The session

int CLanyxStatLogic::StartLogin(std::u16string_view key, DWORD kfUin, DWORD kfExt, DWORD groupId, DWORD serverId) {
    std::string ansi = TextConv::WideToGbk(key);
    BYTE sessionKey[kKeyLength] = {};
    std::memcpy(sessionKey, ansi.data(), std::min(ansi.size(), kKeyTextBytes));
    if (m_pCsCenter) m_pCsCenter->SetSessionKey(kKeyLength, sessionKey);

    RestartHeartBeat();
    dwKFUin = kfUin;
    dwKFExt = kfExt;
    dwGroupId = groupId;
    if (m_pCsCenter) m_pCsCenter->SetOffline(FALSE);

    if (m_arrServers.empty()) return 0;
    const tagSrvAddr* chosen = nullptr;
    for (const tagSrvAddr& entry : m_arrServers)
        if (entry.dwId == serverId) chosen = &entry;
    if (!chosen || chosen->strIp.empty() || chosen->wPort == 0) return 0;

    if (m_pDataSender) m_pDataSender->SetDefaultDest(TextConv::ToUtf8(chosen->strIp).c_str(), chosen->wPort);
    if (m_pCsCenter) m_pCsCenter->SetAccount(dwKFUin, dwKFExt);
    if (m_pHost) m_pHost->ShowMainWindow();
    // Online before the page hears of it: the call pumps the loop, and a forced logout or a
    // lost session handled meanwhile must not be overwritten when it returns.
    SetState(State::Online);
    const DWORD session = ++m_dwSessionSeq;
    CallPage(u"es_getOnClientLogin", 1);
    if (!SessionStillOn(session)) return 1;
    if (m_pHost) {
        m_pHost->SetTrayState(ISessionHost::TrayState::SignedIn);
        char uin[16];
        std::snprintf(uin, sizeof uin, "%lu", static_cast<unsigned long>(dwKFUin));
        m_pHost->ApiLogin(TextConv::FromUtf8(uin), dwKFUin);
        if (!SessionStillOn(session)) return 1;
        m_pHost->LoadAgentSettings(dwKFUin, dwKFExt);
    }
    return 1;
}

void CLanyxStatLogic::RestartHeartBeat() {
    ZRTimer::EraseTimerCallback(m_pHeartBeatTimer.Get(), 0);
    ZRTimer::SetInterval(static_cast<DWORD>(m_nHeartBeatSec) * 1000, m_pHeartBeatTimer.Get(), 0);
}

void CLanyxStatLogic::OnHeartBeatTimer(DWORD) {
    if (!IsOnline()) return;
    ComPtr<IZRData> request;
    if (FAILED(Util::Data::CreateZRData(request.Put())) || !request) return;
    request->SetWord(CsKey::kCmdNo, kCmdHeartBeat);
    request->SetDWord(u"dwClientUTCTime", NowUtc32());
    request->SetDWord(u"dwDropCount", static_cast<DWORD>(m_nFailedCount));
    // The last try before the limit goes out in more copies.
    if (m_nFailedCount == m_nMaxFailedCount - 1) request->SetWord(u"CsSenderCount", kLastTrySendCount);
    if (m_pCsCenter) m_pCsCenter->SendData(request.Get(), m_pSendSink.Get());
}

void CLanyxStatLogic::OnHeartBeatReplay(IZRData* reply) {
    WORD limit = 0;
    if (SUCCEEDED(reply->GetWord(u"wHeartBeatTimout", &limit)) && limit >= 2 && limit <= 100)
        m_nMaxFailedCount = limit;
    DWORD next = 0;
    if (SUCCEEDED(reply->GetDWord(u"dwNextHeartBeatSec", &next)) && next != static_cast<DWORD>(m_nHeartBeatSec) &&
        next >= 1 && next <= 180) {
        m_nHeartBeatSec = static_cast<int>(next);
        RestartHeartBeat();
        ZRLOG_IF(2, kLogLevel, "Heartbeat_config_changed Log",
                 "Heartbeat_config_changed Log :: heartbeatsec=%u, failed count=%u", static_cast<unsigned>(m_nHeartBeatSec),
                 static_cast<unsigned>(m_nMaxFailedCount));
    }
    m_nFailedCount = 0;
}

void CLanyxStatLogic::OnHeartBeatTimeOut() {
    ++m_nFailedCount;
    ZRLOG_IF(2, kLogLevel, "HeartBeatTimeOut Log",
             "HeartBeatTimeOut Log:: dwKFUin;%u; dwKFExt:%u; dwGroupId:%u; FailedCount:%u", dwKFUin, dwKFExt, dwGroupId,
             static_cast<unsigned>(m_nFailedCount));
    if (m_nFailedCount < m_nMaxFailedCount) return;
    // A heartbeat sent before the session ended (lost, forced out, logged out) still counts,
    // but there is no session left to lose: with the server's shorter intervals several are
    // in flight, and each would show the relogin page again, over the forced-logout page too.
    if (!IsOnline()) return;
    ZRLOG_IF(2, kLogLevel, "HeartBeatTimeOut2Relogin Log",
             "HeartBeatTimeOut2Relogin Log:: dwKFUin;%u; dwKFExt:%u; dwGroupId:%u; FailedCount:%u", dwKFUin, dwKFExt,
             dwGroupId, static_cast<unsigned>(m_nFailedCount));
    LoseSession();
}

void CLanyxStatLogic::LoseSession() {
    ZRTimer::EraseTimerCallback(m_pHeartBeatTimer.Get(), 0);
    DropSession();
    // Reached from the sender's tick: the page call and the steps after it run at the loop's
    // top level, unless a new session has begun by then (its pages must stay).
    const DWORD session = m_dwSessionSeq;
    m_tasks.Post([this, session] {
        if (!SessionStillLost(session)) return;
        CallPage(u"es_logoutByDisconnect", 0);
        if (!SessionStillLost(session) || !m_pHost) return;
        m_pHost->ShowLoginWindow(GetConfigString(u"url", u"relogin"));
        m_pHost->ApiEnableVBZ(FALSE);
    });
}

void CLanyxStatLogic::DropSession() {
    SetState(State::Offline);
    if (m_pCsCenter) m_pCsCenter->SetOffline(TRUE);
    if (m_pHost) m_pHost->SetTrayState(ISessionHost::TrayState::SignedOut);
}

void CLanyxStatLogic::GoOffline() {
    DropSession();
    if (m_pHost) m_pHost->ApiEnableVBZ(FALSE);
}

int CLanyxStatLogic::Logout(DWORD reason) {
    if (!IsOnline()) return 1;
    SetState(State::Offline);
    ComPtr<IZRData> request;
    if (FAILED(Util::Data::CreateZRData(request.Put())) || !request) return 0;
    request->SetWord(CsKey::kCmdNo, kCmdLogout);
    request->SetDWord(u"dwClientLocalTime", NowUtc32());
    request->SetDWord(u"dwLogoutReson", reason);

    BYTE key[kKeyLength] = {};
    DWORD length = kKeyLength;
    if (!m_pCsCenter || m_pCsCenter->GetSessionKey(&length, key) != S_OK) return 0;
    request->SetBuffer(u"32byteKEY", Util::Data::NewBuffer(key, length).Get());

    m_pCsCenter->SendData(request.Get(), m_pSendSink.Get());
    m_pCsCenter->SetOffline(TRUE);
    return 1;
}

int CLanyxStatLogic::SendChatMsg(DWORD workerId, DWORD caseId, std::u16string_view text) {
    ComPtr<IZRData> request;
    if (FAILED(Util::Data::CreateZRData(request.Put())) || !request) return 0;
    WORD msgId = ++m_wMsgId;
    if (m_wMsgId >= kMaxMsgId) m_wMsgId = 0;
    request->SetWord(CsKey::kCmdNo, kCmdSendMsg);
    request->SetDWord(u"dwWorkerId", workerId);
    request->SetDWord(u"dwCaseId", caseId);
    request->SetWord(u"wMsgId", msgId);
    request->SetStringLen(u"strMsgData", text.data(), static_cast<DWORD>(text.size()));
    if (!m_pCsCenter) return 0;
    return SUCCEEDED(m_pCsCenter->SendData(request.Get(), m_pSendSink.Get())) ? 1 : 0;
}

const char* CLanyxStatLogic::StateName(State state) {
    switch (state) {
    case State::Offline: return "Offline";
    case State::Online: return "Online";
    }
    return "?";
}

void CLanyxStatLogic::SetState(State next) {
    if (next == m_state) return;
    const State previous = m_state;
    m_state = next;
    ZRLOG(kLogLevel, "SetState", "SetState:: state %s -> %s", StateName(previous), StateName(next));
}

void CLanyxStatLogic::CallPage(const char16_t* function, DWORD argument) {
    if (!m_pHost) return;
    CVariant arg(static_cast<ULONG>(argument));
    m_pHost->CallPage(function, AsVariants(arg), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Replies and time-outs

void CLanyxStatLogic::OnSendReply(IZRData* reply, IZRData* request) {
    WORD cmd = 0;
    if (!reply || !request || FAILED(request->GetWord(CsKey::kCmdNo, &cmd))) return;
    switch (cmd) {
    case kCmdEcho: m_prober.OnSendReply(reply, request); break;
    case kCmdSendMsg: {
        BYTE result = 0;  // the server's verdict on a chat message changes nothing here
        (void)reply->GetByte(u"cResult", &result);
        break;
    }
    case kCmdHeartBeat: OnHeartBeatReplay(reply); break;
    default: break;
    }
}

void CLanyxStatLogic::OnSendTimeout(IZRData* request) {
    WORD cmd = 0;
    if (!request || FAILED(request->GetWord(CsKey::kCmdNo, &cmd))) return;
    switch (cmd) {
    case kCmdEcho: m_prober.OnSendTimeout(request); break;
    case kCmdHeartBeat: OnHeartBeatTimeOut(); break;
    default: break;
    }
}
