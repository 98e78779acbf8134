#pragma once
// The agent's view of server probing. This dispatcher in front of the real one sees every echo
// reply and time-out go by and keeps the answered round trips (the session's own samples also
// count time-outs); the ranking scores the session's samples the way the session does.
#include "client/protocol/ICsCenter.h"
#include "client/session/ServerList.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

/// One server's line in the ranking.
struct tagServerRank {
    DWORD rank = 0;  // from 1
    DWORD position = 0;
    tagSrvAddr server;
    DWORD samples = 0;   // replies and time-outs that counted
    DWORD answered = 0;  // replies among them
    std::optional<std::uint64_t> score;  // none when the session would not consider the server
    std::optional<std::uint64_t> fastestReply;  // counter ticks
};

/// Samples per position (counter ticks) -> every listed server, best first: scored servers by
/// score (ties to the earlier position), then the rest in list order. A score is the sum of the
/// samples plus `frequency` × 6 for each of the five probes that left none; 0 does not count.
std::vector<tagServerRank> RankServers(const std::vector<tagSrvAddr>& servers,
                                       const std::map<DWORD, std::vector<std::uint64_t>>& samples,
                                       const std::map<DWORD, std::vector<std::uint64_t>>& replies,
                                       std::uint64_t frequency);

class CProbeWatch final : public ComObject<ICsCenter> {
public:
    /// Hears replies (reply set) and time-outs (reply null) of every request but echoes, after
    /// the session has handled them.
    using Observer = std::function<void(WORD cmd, IZRData* reply, IZRData* request)>;

    explicit CProbeWatch(ICsCenter* inner) : m_inner(inner) {}
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

    HRESULT SetAccount(DWORD bossId, DWORD workerId) override { return m_inner->SetAccount(bossId, workerId); }
    HRESULT SetSessionKey(DWORD length, const BYTE* key) override { return m_inner->SetSessionKey(length, key); }
    HRESULT GetSessionKey(DWORD* length, BYTE* key) override { return m_inner->GetSessionKey(length, key); }
    HRESULT SetDataSender(IUDPDataSender* sender) override { return m_inner->SetDataSender(sender); }
    HRESULT RegisterPushSink(WORD cmd, ICsRegisterEventSink* sink) override { return m_inner->RegisterPushSink(cmd, sink); }
    HRESULT UnregisterPushSink(WORD cmd, ICsRegisterEventSink* sink) override {
        return m_inner->UnregisterPushSink(cmd, sink);
    }
    HRESULT SendData(IZRData* request, ICsSendEventSink* sink) override;
    HRESULT Reserved1(DWORD value) override { return m_inner->Reserved1(value); }
    HRESULT Reserved2(DWORD value) override { return m_inner->Reserved2(value); }
    HRESULT SetOffline(BOOL offline) override;
    HRESULT SetAcceptedPeers(DWORD count, const tagCsPeer* peers) override {
        return m_inner->SetAcceptedPeers(count, peers);
    }

    /// Probing starts by setting the dispatcher online; this counts those calls.
    unsigned OnlineCalls() const { return m_onlineCalls; }
    /// Echo requests handed on, and those that have had their reply, time-out or refusal.
    unsigned EchoesSent() const { return m_echoesSent; }
    unsigned EchoesSettled() const { return m_echoesSettled; }
    /// Forgets the samples, as a new probe round does.
    void ClearSamples();
    const std::map<DWORD, std::vector<std::uint64_t>>& Replies() const { return m_replies; }

    // Called by the per-request sink.
    void Settle(IZRData* reply, IZRData* request);

private:
    ComPtr<ICsCenter> m_inner;
    Observer m_observer;
    unsigned m_onlineCalls = 0;
    unsigned m_echoesSent = 0;
    unsigned m_echoesSettled = 0;
    std::map<DWORD, std::vector<std::uint64_t>> m_replies;  // position -> answered round trips
};
