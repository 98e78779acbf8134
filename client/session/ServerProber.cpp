/*
 * Times round trips to each listed server with kEchoPasses echo requests spaced by timers, then
 * picks the lowest total. Probe arms one timer per position, and each firing sends one echo and
 * arms that server's next pass. Replies and time-outs return through the send sink, and both add
 * an elapsed sample for the position. A reply also maps its server id to the position and may
 * record a login address. Choose reads these maps, so its answer reflects only the echoes that
 * have come back.
 */
#include "client/session/ServerProber.h"

#include "common/Clock.h"
#include "common/ZRLog.h"

#include <algorithm>
#include <limits>

namespace {

constexpr WORD kCmdEcho = 0x0202;

// Every line of the session is written at this level.
constexpr int kLogLevel = 2;

// The probing's lines keep the origin they have always been logged under, the session's source
// file and its echo handlers, so that whoever reads or filters the log finds them unchanged.
constexpr const char* kLogSource = "LanyxStatLogic";
#define PROBE_LOG(handler, category, ...) \
    ZRLog::Write(kLogLevel, __LINE__, kLogSource, "CLanyxStatLogic::" handler, (category), __VA_ARGS__)
#define PROBE_LOG_IF(threshold, handler, category, ...) \
    do {                                                \
        if (ZRLog::ClientLevelAtLeast(threshold))       \
            PROBE_LOG(handler, (category), __VA_ARGS__); \
    } while (0)

// Bookkeeping kept in a request bag for its reply and time-out.
constexpr LPCWSTR kServerIndex = u"Server_Index";
constexpr LPCWSTR kPerfCounter = u"PerformanceCounter";

}  // namespace

// The server list is copied; the sink and the timer callback hold raw pointers back to this
// prober.
CServerProber::CServerProber(const std::vector<tagSrvAddr>& servers)
    : m_arrServers(servers),
      m_pSendSink(MakeComObject<CCsSendEventSink<CServerProber>>(this, &CServerProber::OnSendReply,
                                                                &CServerProber::OnSendTimeout)),
      m_pEchoTimer(MakeComObject<CZRTimerCallback<CServerProber>>(this, &CServerProber::OnEchoTimer)) {}

CServerProber::~CServerProber() {
    // Every echo pass has its own id, so all of them go, not only id 0.
    if (m_pEchoTimer) {
        ZRTimer::EraseAll(m_pEchoTimer.Get());
        m_pEchoTimer->Detach();
    }
    // Echoes still pending in the dispatcher keep the sink; cut it loose before it outlives us.
    if (m_pSendSink) m_pSendSink->Detach();
}

void CServerProber::Probe() {
    // Only the samples are cleared; the id, address and probed-ip maps keep entries from earlier
    // probes.
    m_mapSamples.clear();
    if (m_pCsCenter) m_pCsCenter->SetOffline(FALSE);
    std::size_t n = m_arrServers.size();
    // Beyond this the timer ids of the last pass would not fit 32 bits.
    n = std::min<std::size_t>(n, (std::numeric_limits<DWORD>::max() - kEchoPasses) / kEchoPasses);
    for (DWORD p = 0; p < n; ++p) {
        m_mapProbedIp[p] = m_arrServers[p].strIp;
        ZRTimer::SetTimeout(1, m_pEchoTimer.Get(), EchoTimerId(p, 0));
    }
}

void CServerProber::OnEchoTimer(DWORD id) {
    // Ids start at 1: with kEchoPasses = N, id 1 is position 0 pass 0, and id N+1 is position 1
    // pass 0.
    if (id == 0) return;
    DWORD position = (id - 1) / kEchoPasses;
    DWORD pass = (id - 1) % kEchoPasses;

    ComPtr<IZRData> request;
    if (FAILED(Util::Data::CreateZRData(request.Put())) || !request) return;

    request->SetDWord(kServerIndex, position);
    std::u16string ip;
    WORD port = 0;
    // An out-of-range position still sends an echo, with an empty address and port 0.
    if (position < m_arrServers.size()) {
        ip = m_arrServers[position].strIp;
        port = m_arrServers[position].wPort;
    }
    request->SetStringLen(DSInfo::kDestIp, ip.data(), static_cast<DWORD>(ip.size()));
    request->SetWord(DSInfo::kDestPort, port);
    request->SetWord(CsKey::kCmdNo, kCmdEcho);
    request->SetDWord(u"dwPingTime", Clock::TickCount());
    DWORD tick = Clock::TickCount();
    request->SetBuffer(u"4byteData", Util::Data::NewBuffer(&tick, sizeof tick).Get());

    if (m_pCsCenter) m_pCsCenter->SendData(request.Get(), m_pSendSink.Get());
    // The send counter goes into the request bag; AddSample reads it back from the request handed
    // to the reply or time-out, and drops the sample without it.
    request->SetInt64(kPerfCounter, static_cast<LONGLONG>(Clock::Get().HighResCounter()));

    ZRTimer::EraseTimerCallback(m_pEchoTimer.Get(), id);
    // The fired id is erased, and the next pass is armed kEchoPassMs later until kEchoPasses
    // echoes have gone out.
    if (pass + 1 < kEchoPasses) ZRTimer::SetTimeout(kEchoPassMs, m_pEchoTimer.Get(), EchoTimerId(position, pass + 1));
}

// Returns false, recording nothing, when the request carries no send counter; elapsed is in
// high-resolution counter ticks.
bool CServerProber::AddSample(DWORD position, IZRData* request, std::uint64_t* elapsed) {
    LONGLONG sent = 0;
    if (FAILED(request->GetInt64(kPerfCounter, &sent))) return false;
    *elapsed = Clock::Get().HighResCounter() - static_cast<std::uint64_t>(sent);
    m_mapSamples[position].push_back(*elapsed);
    return true;
}

void CServerProber::OnEchoReplay(IZRData* reply, IZRData* request) {
    DWORD status = 0;
    // A non-zero login status is ignored and leaves no sample.
    if (FAILED(reply->GetDWord(u"dwLoginStatus", &status)) || status != 0) return;
    DWORD position = 0, replyId = 0;
    if (FAILED(request->GetDWord(kServerIndex, &position)) || FAILED(reply->GetDWord(u"dwServerId", &replyId))) return;
    if (position >= m_arrServers.size()) return;
    DWORD serverId = m_arrServers[position].dwId;

    std::uint64_t elapsed = 0;
    if (!AddSample(position, request, &elapsed)) return;
    PROBE_LOG_IF(3, "OnEchoReplay", "EchoReply Log", "EchoReply Log:: tcNow.QuadPart-tcSnd.QuadPart = %d",
                 static_cast<int>(elapsed));

    DWORD loginIp = 0;
    WORD loginPort = 0;
    // A login address is kept only when both fields are present and non-zero.
    if (SUCCEEDED(reply->GetDWord(u"dwLoginIP", &loginIp)) && SUCCEEDED(reply->GetWord(u"wLoginPort", &loginPort)) &&
        loginIp != 0 && loginPort != 0)
        m_mapNetInfo[serverId] = {loginIp, loginPort};
    // A server id seen again from another position is remapped to the latest one.
    m_mapIdToPos[serverId] = position;
}

void CServerProber::OnEchoTimeOut(IZRData* request) {
    PROBE_LOG("OnEchoTimeOut", "OnEchoTimeOut", "%s", "OnEchoTimeOut end");
    DWORD position = 0;
    if (SUCCEEDED(request->GetDWord(kServerIndex, &position))) {
        PROBE_LOG("OnEchoTimeOut", "OnEchoTimeOut", "OnEchoTimeOut Log:: dwSvrIndex = %d", static_cast<int>(position));
        // A probe that got no answer counts with its whole wait, like a slow answer.
        std::uint64_t elapsed = 0;
        if (AddSample(position, request, &elapsed))
            PROBE_LOG_IF(3, "OnEchoTimeOut", "EchoReply Log", "EchoReply Log:: tcNow.QuadPart-tcSnd.QuadPart = %d",
                         static_cast<int>(elapsed));
    }
    PROBE_LOG("OnEchoTimeOut", "OnEchoTimeOut", "%s", "OnEchoTimeOut end");
}

CServerProber::tagServerChoice CServerProber::Choose(std::u16string_view filter) const {
    // Each missing sample costs kMissingSampleSeconds converted to counter ticks.
    const std::uint64_t penalty = kMissingSampleSeconds * Clock::Get().HighResFrequency();
    std::uint64_t bestScore = std::numeric_limits<std::uint64_t>::max();
    DWORD bestPosition = 0;
    for (const auto& [position, samples] : m_mapSamples) {
        if (!filter.empty()) {
            auto probed = m_mapProbedIp.find(position);
            if (probed == m_mapProbedIp.end() || probed->second != filter) continue;
        }
        std::uint64_t score = 0;
        for (std::uint64_t s : samples) score += s;
        // With kEchoPasses = 3, two samples summing 40 ticks score 40 + penalty.
        if (samples.size() < kEchoPasses) score += (kEchoPasses - samples.size()) * penalty;
        // A zero score is skipped, and because the comparison is strict, the first of equal scores
        // in iteration order wins.
        if (score > 0 && score < bestScore) {
            bestScore = score;
            bestPosition = position;
        }
    }
    tagServerChoice choice;
    // The best position is turned back into a server id; if no reply recorded an id for it, the
    // choice stays empty.
    auto it = std::find_if(m_mapIdToPos.begin(), m_mapIdToPos.end(),
                           [&](const auto& entry) { return entry.second == bestPosition; });
    if (it == m_mapIdToPos.end()) return choice;
    DWORD serverId = it->first;
    choice.serverId = serverId;
    if (auto net = m_mapNetInfo.find(serverId); net != m_mapNetInfo.end()) choice.login = net->second;
    return choice;
}

void CServerProber::OnSendReply(IZRData* reply, IZRData* request) {
    WORD cmd = 0;
    if (!reply || !request || FAILED(request->GetWord(CsKey::kCmdNo, &cmd))) return;
    // Only echo replies are handled; other commands sent through this sink are ignored.
    if (cmd == kCmdEcho) OnEchoReplay(reply, request);
}

void CServerProber::OnSendTimeout(IZRData* request) {
    WORD cmd = 0;
    if (!request || FAILED(request->GetWord(CsKey::kCmdNo, &cmd))) return;
    if (cmd == kCmdEcho) OnEchoTimeOut(request);
}
