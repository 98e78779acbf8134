#pragma once
// Probing the listed servers before a login: every server gets five echoes, 500 ms apart,
// each round trip (or the wait of an echo that timed out) is kept as a sample, and the server
// with the best score is chosen when asked.
//
// The session owns the server list and lends it here; the prober owns everything else about
// probing: its echo timers, the sink its echo requests report to, the samples and what the
// replies named. It reports its choice to the session as a tagServerChoice.
#include "client/session/ServerListParser.h"

#include "common/ZRTimer.h"
#include "client/protocol/ICsCenter.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A login address as a server's echo reply names it.
struct tagNetInfo {
    DWORD dwIp = 0;
    WORD wPort = 0;
};

class CServerProber final {
public:
    /// Probes per server and the pause between them.
    static constexpr DWORD kEchoPasses = 5;
    static constexpr DWORD kEchoPassMs = 500;
    /// What a probe that left no sample costs in the ranking.
    static constexpr std::uint64_t kMissingSampleSeconds = 6;
    /// The chosen id when no server qualifies.
    static constexpr std::int64_t kNoServer = -1;

    /// The prober's choice: the server id (kNoServer when none replied) and the login address
    /// that server's reply named, if it named one.
    struct tagServerChoice {
        std::int64_t serverId = kNoServer;
        std::optional<tagNetInfo> login;
    };

    /// `servers` is the session's list, read at every probe and reply (an entry's index is its
    /// position); it must outlive the prober.
    explicit CServerProber(const std::vector<tagSrvAddr>& servers);
    /// Cancels the echo timers and cuts the pending echoes' sink loose: late answers find nobody.
    ~CServerProber();
    CServerProber(const CServerProber&) = delete;
    CServerProber& operator=(const CServerProber&) = delete;

    /// The dispatcher the echoes go through (borrowed; none: nothing is sent).
    void SetCsCenter(ICsCenter* center) { m_pCsCenter = ComPtr<ICsCenter>(center); }

    /// Clears the samples, sets the dispatcher online and probes every listed server five
    /// times, 500 ms apart, the first after 1 ms.
    void Probe();
    /// The server with the best round-trip score, only among servers probed under `filter`
    /// when it is not empty.
    tagServerChoice Choose(std::u16string_view filter) const;
    /// The round trips of the current probe round (counter ticks) by list position.
    const std::map<DWORD, std::vector<std::uint64_t>>& Samples() const { return m_mapSamples; }

    // Callbacks: the echo timer, and an echo's reply and time-out from the dispatcher (other
    // commands are ignored).
    void OnEchoTimer(DWORD id);
    void OnSendReply(IZRData* reply, IZRData* request);
    void OnSendTimeout(IZRData* request);

    /// Echo timer ids: one per (position, pass), never 0, for any list length.
    static DWORD EchoTimerId(DWORD position, DWORD pass) { return position * kEchoPasses + pass + 1; }

private:
    void OnEchoReplay(IZRData* reply, IZRData* request);
    void OnEchoTimeOut(IZRData* request);
    /// Appends the time since the request's send to its position's samples; false when the
    /// request carries no send time. *elapsed gets the sample.
    bool AddSample(DWORD position, IZRData* request, std::uint64_t* elapsed);

    const std::vector<tagSrvAddr>& m_arrServers;
    ComPtr<ICsCenter> m_pCsCenter;
    ComPtr<CCsSendEventSink<CServerProber>> m_pSendSink;
    ComPtr<CZRTimerCallback<CServerProber>> m_pEchoTimer;
    // Samples are performance-counter ticks, kept and summed in 64 bits: a nanosecond counter
    // overflows 32 bits within five seconds, the length of one echo time-out.
    std::map<DWORD, std::vector<std::uint64_t>> m_mapSamples;  // position -> round trips
    std::map<DWORD, tagNetInfo> m_mapNetInfo;                  // server id -> login address
    std::map<DWORD, std::u16string> m_mapProbedIp;             // position -> probed address
    std::map<DWORD, DWORD> m_mapIdToPos;                       // server id -> position
};
