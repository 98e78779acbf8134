#include "tools/agent/ProbeWatch.h"

#include "common/Clock.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr WORD kCmdEcho = 0x0202;
constexpr std::size_t kEchoPasses = 5;
constexpr std::uint64_t kMissingSampleSeconds = 6;

WORD CommandOf(IZRData* request);

// Sits between the dispatcher and the session's own sink for one request.
class CWatchSink final : public ComObject<ICsSendEventSink> {
public:
    CWatchSink(CProbeWatch* watch, ICsSendEventSink* inner) : m_watch(watch), m_inner(inner) {}
    HRESULT OnReply(IZRData* reply, IZRData* request) override { return Relay(reply, request); }
    HRESULT OnTimeout(IZRData* request) override { return Relay(nullptr, request); }

private:
    // An echo is timed before the session handles it, as close as can be to the session's own
    // reading; anything else is reported after, so that the session's state shows its effect.
    HRESULT Relay(IZRData* reply, IZRData* request) {
        bool echo = CommandOf(request) == kCmdEcho;
        if (echo) m_watch->Settle(reply, request);
        HRESULT hr = S_OK;
        if (m_inner) hr = reply ? m_inner->OnReply(reply, request) : m_inner->OnTimeout(request);
        if (!echo) m_watch->Settle(reply, request);
        return hr;
    }

    ComPtr<CProbeWatch> m_watch;
    ComPtr<ICsSendEventSink> m_inner;
};

WORD CommandOf(IZRData* request) {
    WORD cmd = 0;
    if (!request || FAILED(request->GetWord(CsKey::kCmdNo, &cmd))) return 0;
    return cmd;
}

}  // namespace

std::vector<tagServerRank> RankServers(const std::vector<tagSrvAddr>& servers,
                                       const std::map<DWORD, std::vector<std::uint64_t>>& samples,
                                       const std::map<DWORD, std::vector<std::uint64_t>>& replies,
                                       std::uint64_t frequency) {
    std::vector<tagServerRank> rows;
    for (DWORD p = 0; p < servers.size(); ++p) {
        tagServerRank row;
        row.position = p;
        row.server = servers[p];
        if (auto it = replies.find(p); it != replies.end() && !it->second.empty()) {
            row.answered = static_cast<DWORD>(it->second.size());
            row.fastestReply = *std::min_element(it->second.begin(), it->second.end());
        }
        if (auto it = samples.find(p); it != samples.end()) {
            const auto& list = it->second;
            row.samples = static_cast<DWORD>(list.size());
            std::uint64_t score = std::accumulate(list.begin(), list.end(), std::uint64_t{0});
            if (list.size() < kEchoPasses) score += (kEchoPasses - list.size()) * kMissingSampleSeconds * frequency;
            if (score > 0) row.score = score;
        }
        rows.push_back(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const tagServerRank& a, const tagServerRank& b) {
        if (a.score.has_value() != b.score.has_value()) return a.score.has_value();
        return a.score.has_value() && *a.score < *b.score;
    });
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].rank = static_cast<DWORD>(i + 1);
    return rows;
}

HRESULT CProbeWatch::SendData(IZRData* request, ICsSendEventSink* sink) {
    auto watch = MakeComObject<CWatchSink>(this, sink);
    bool echo = CommandOf(request) == kCmdEcho;
    HRESULT hr = m_inner->SendData(request, watch.Get());
    if (echo) {
        ++m_echoesSent;
        if (hr != S_OK) ++m_echoesSettled;  // refused or already pending: no answer will come
    }
    return hr;
}

HRESULT CProbeWatch::SetOffline(BOOL offline) {
    if (!offline) ++m_onlineCalls;
    return m_inner->SetOffline(offline);
}

void CProbeWatch::ClearSamples() {
    m_replies.clear();
}

void CProbeWatch::Settle(IZRData* reply, IZRData* request) {
    WORD cmd = CommandOf(request);
    if (cmd != kCmdEcho) {
        if (m_observer) m_observer(cmd, reply, request);
        return;
    }
    ++m_echoesSettled;
    // Answered round trips only, by the session's rule: a reply with status 0 and a server id.
    // Time-outs are in the session's own samples, which the ranking scores.
    if (!reply) return;
    DWORD position = 0, status = 1, id = 0;
    LONGLONG sent = 0;
    if (FAILED(request->GetDWord(u"Server_Index", &position)) || FAILED(request->GetInt64(u"PerformanceCounter", &sent)) ||
        FAILED(reply->GetDWord(u"dwLoginStatus", &status)) || status != 0 || FAILED(reply->GetDWord(u"dwServerId", &id)))
        return;
    m_replies[position].push_back(Clock::Get().HighResCounter() - static_cast<std::uint64_t>(sent));
}
