#pragma once
// The agent's UDP session with the service center: starting the session the web login chose,
// heartbeats with a failure limit, logout, going offline, chat messages, and fetching the
// server list. Probing and ranking the listed servers is the prober's (ServerProber.h); the
// session lends it the list and takes its choice.
//
// The session is in one State, changed only by SetState, which logs every change:
//   Offline -> Online    StartLogin found a usable entry for the chosen server (a StartLogin
//                        while Online stays Online and begins a new session);
//   Online  -> Offline   Logout, GoOffline (the forced logout), or the heartbeat failure limit
//                        (the lost session: the relogin page follows at the loop's top level).
// Probing is no state of the session: it may run before a login or beside an online session,
// and neither waits for the other.
//
// Page calls follow the page-call port's rule (client/web/PageCallPort.h): the lost session,
// reached from the sender's tick, posts es_logoutByDisconnect with the relogin page after it.
#include "client/session/HttpDownload.h"
#include "client/session/HttpDownloadUIInterface.h"
#include "client/session/ISessionHost.h"
#include "client/session/IViewSession.h"
#include "client/session/ServerList.h"
#include "client/session/ServerProber.h"

#include "common/MainLoop.h"
#include "common/ZRTimer.h"
#include "client/protocol/ICsCenter.h"
#include "client/protocol/IUDPDataSender.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class CLanyxStatLogic final : public CHttpDownloadUIInterface, public IViewSession {
public:
    using tagSrvAddr = ::tagSrvAddr;

    enum class State { Offline, Online };

    /// Probes per server and the pause between them.
    static constexpr DWORD kEchoPasses = CServerProber::kEchoPasses;
    static constexpr DWORD kEchoPassMs = CServerProber::kEchoPassMs;
    /// What a probe that left no sample costs in the ranking.
    static constexpr std::uint64_t kMissingSampleSeconds = CServerProber::kMissingSampleSeconds;
    /// GetBestServer's answer when no server qualifies.
    static constexpr std::int64_t kNoServer = CServerProber::kNoServer;
    /// Chat message ids run 1..kMaxMsgId and wrap to 1.
    static constexpr WORD kMaxMsgId = 30000;

    CLanyxStatLogic();
    ~CLanyxStatLogic() override;
    CLanyxStatLogic(const CLanyxStatLogic&) = delete;
    CLanyxStatLogic& operator=(const CLanyxStatLogic&) = delete;

    // Wiring, done by the application at start-up. Nothing is owned but one reference each.
    void SetHost(ISessionHost* host) { m_pHost = host; }
    /// Also tells the dispatcher to accept datagrams only from the listed servers (from
    /// nobody until a list is loaded).
    void SetCsCenter(ICsCenter* center);
    void SetDataSender(IUDPDataSender* sender) { m_pDataSender = ComPtr<IUDPDataSender>(sender); }

    /// Starts fetching the server list; its end starts probing. Returns 1.
    int DownloadServerList();
    /// Clears the samples and probes every listed server five times, 500 ms apart. Returns 1.
    int DoPingServer() override;
    /// The id of the server with the best round-trip score, only among servers probed under
    /// `filter` when it is not empty; kNoServer when none replied. Also takes that server's
    /// login address (NetIp/NetPort) when its reply named one.
    std::int64_t GetBestServer(std::u16string_view filter = {}) override;
    /// Installs the session key, points the sender at the server `serverId` and goes online.
    /// 1 when started; 0 when the list has no usable entry for the id (the key, the ids and
    /// the heartbeat timer are in place all the same). Online before es_getOnClientLogin is
    /// called; the tray, the API module's login and the agent's settings follow only when
    /// that session is still online after the call.
    int StartLogin(std::u16string_view key, DWORD kfUin, DWORD kfExt, DWORD groupId, DWORD serverId) override;
    /// 1 when the dispatcher accepted the message, else 0.
    int SendChatMsg(DWORD workerId, DWORD caseId, std::u16string_view text) override;
    /// Sends the logout command while online. 1 (also when offline, sending nothing); 0 when
    /// the dispatcher's key does not fit 32 bytes.
    int Logout(DWORD reason);
    /// Drops the session at once (forced logout); the heartbeat timer keeps running idle.
    void GoOffline() override;

    // Callbacks: the dispatcher's reply and time-out (an echo's go to the prober), the
    // heartbeat timer, the list download.
    void OnSendReply(IZRData* reply, IZRData* request);
    void OnSendTimeout(IZRData* request);
    void OnHeartBeatTimer(DWORD id);
    void OnFinished(int status, const std::string& path) override;
    void OnFailed(int status) override;

    /// Replaces the server list (in file order; an entry's index is its position); the
    /// dispatcher accepts datagrams from its entries only.
    void SetServerList(std::vector<tagSrvAddr> servers);
    const std::vector<tagSrvAddr>& Servers() const { return m_arrServers; }
    /// The round trips of the current probe round (counter ticks) by list position: what
    /// GetBestServer scores, for diagnostics that show the ranking.
    const std::map<DWORD, std::vector<std::uint64_t>>& Samples() const { return m_prober.Samples(); }
    bool ListLoaded() const { return !m_arrServers.empty(); }

    /// The push receiver calls this for every acknowledged push.
    void ResetFailedCount() { m_nFailedCount = 0; }

    DWORD GetKFUin() const override { return dwKFUin; }
    DWORD GetKFExt() const override { return dwKFExt; }
    DWORD GetGroupId() const { return dwGroupId; }
    DWORD GetNetIp() const override { return m_dwNetIp; }
    WORD GetNetPort() const override { return m_wNetPort; }
    DWORD GetLoginUtc() const override { return m_dwLoginUtc; }
    void SetLoginUtc(DWORD utc) override { m_dwLoginUtc = utc; }
    State GetState() const { return m_state; }
    bool IsOnline() const { return m_state == State::Online; }
    int HeartBeatSec() const { return m_nHeartBeatSec; }
    int FailedCount() const { return m_nFailedCount; }
    int MaxFailedCount() const { return m_nMaxFailedCount; }

private:
    void OnHeartBeatReplay(IZRData* reply);
    void OnHeartBeatTimeOut();
    void RestartHeartBeat();
    void InstallAcceptedPeers();
    void DropSession();
    void LoseSession();
    void CallPage(const char16_t* function, DWORD argument);
    /// The one place m_state changes; logs "state <old> -> <new>" when it does.
    void SetState(State next);
    static const char* StateName(State state);
    /// The session `session` (a value of m_dwSessionSeq) is still the one online.
    bool SessionStillOn(DWORD session) const { return m_state == State::Online && m_dwSessionSeq == session; }
    /// The session `session` has ended (lost, logged out, forced out) and is still the last one:
    /// none has begun since.
    bool SessionStillLost(DWORD session) const { return m_state != State::Online && m_dwSessionSeq == session; }

    DWORD dwKFUin = 0;
    DWORD dwKFExt = 0;
    DWORD dwGroupId = 0;
    DWORD m_dwNetIp = 0;
    WORD m_wNetPort = 0;
    ComPtr<ICsCenter> m_pCsCenter;
    ComPtr<CCsSendEventSink<CLanyxStatLogic>> m_pSendSink;
    DWORD m_dwLoginUtc = 0;
    ComPtr<CZRTimerCallback<CLanyxStatLogic>> m_pHeartBeatTimer;
    int m_nHeartBeatSec = 20;
    int m_nFailedCount = 0;
    int m_nMaxFailedCount = 5;
    State m_state = State::Offline;
    CHttpDownload m_download;
    std::string m_strListUrl;
    std::vector<tagSrvAddr> m_arrServers;  // "loaded" when not empty
    CServerProber m_prober{m_arrServers};  // reads the list above, so comes after it

    ISessionHost* m_pHost = nullptr;
    ComPtr<IUDPDataSender> m_pDataSender;
    WORD m_wMsgId = 0;
    // Counts the sessions StartLogin began. The state says whether a session is on, not which
    // one: steps of a session that run after a page call (which pumps the loop) or from the
    // loop's top level must tell theirs from a newer session begun meanwhile, also when that
    // one is online too (StartLogin's steps after es_getOnClientLogin, a lost session's
    // relogin page).
    DWORD m_dwSessionSeq = 0;
    MainLoop::TaskOwner m_tasks;  // page calls deferred from callbacks; dropped with us
};
