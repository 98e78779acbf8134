/*
 * Queues outgoing packets by handle and sends each one at once. The one-second timer then resends
 * it until its record's interval count runs out, and the connection point's listeners get every
 * incoming datagram. Send checks the DSInfo record, stores the packet in m_pending and transmits
 * it. OnTick counts seconds per packet, then either resends it after an OnResend notice or drops
 * it with OnTimeout; Cancel removes a packet early. SetUDP must come first: without a socket, Send
 * fails and Transmit does nothing.
 */
#include "client/protocol/UDPDataSender.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"

namespace {

// One counter for the whole process; the first handle is 1, and only a wrap reuses one.
DWORD g_lastHandle = 0;

// Handles start at 1; after 2^32 calls the counter wraps, and 0 is handed out once.
DWORD NextHandle() { return ++g_lastHandle; }

}  // namespace

CUDPDataSender::CUDPDataSender()
    : m_udpSink(MakeComObject<CZRUDPSink<CUDPDataSender>>(this, &CUDPDataSender::OnUDPRecv)),
      m_timer(MakeComObject<CZRTimerCallback<CUDPDataSender>>(this, &CUDPDataSender::OnTick)),
      m_point(*this) {}

CUDPDataSender::~CUDPDataSender() {
    if (m_timer) {
        // The timer callback is removed and detached before the pending packets are freed.
        ZRTimer::EraseTimerCallback(m_timer.Get(), kTickTimerId);
        m_timer->Detach();
    }
    if (m_udpSink) m_udpSink->Detach();
    m_pending.clear();
}

HRESULT CUDPDataSender::QueryOtherInterface(REFIID riid, void** ppv) {
    if (riid != IidOf<IDataSender>()) return E_NOINTERFACE;
    *ppv = static_cast<IDataSender*>(this);
    AddRef();
    return S_OK;
}

HRESULT CUDPDataSender::Send(IZRData* info, const BYTE* bytes, DWORD length, DWORD* handle) {
    // Only the low 16 bits of length count. Read as signed they must be positive, so 1 to 32767
    // bytes are copied; 0x8000, for instance, is rejected.
    if (!info || !bytes || !handle || SHORT(length) <= 0) return E_INVALIDARG;
    if (!m_socket || !m_timer) return E_FAIL;
    WORD sendCount = 0, outTimes = 0, interval = 0;
    // The dispatcher's table always provides the three numbers; a record without them is unusable.
    if (FAILED(info->GetWord(DSInfo::kSendCount, &sendCount)) || FAILED(info->GetWord(DSInfo::kOutTimes, &outTimes)) ||
        FAILED(info->GetWord(DSInfo::kSendInterval, &interval)))
        return E_INVALIDARG;

    auto packet = std::unique_ptr<TUDPPacket>(new (std::nothrow) TUDPPacket);
    if (!packet) return E_FAIL;
    try {
        packet->bytes.assign(bytes, bytes + WORD(length));
        std::u16string ip;
        if (Util::Data::GetText(info, DSInfo::kDestIp, &ip) && !ip.empty()) {
            packet->destIp = TextConv::ToUtf8(ip);
            // A missing port leaves 0, which Transmit still uses, since a non-empty IP alone
            // selects the packet's own destination.
            if (FAILED(info->GetWord(DSInfo::kDestPort, &packet->destPort))) packet->destPort = 0;
        }
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    // The counts are cut to their low 8 bits; a sendCount of 0 sends no copy at all.
    packet->sendCount = BYTE(sendCount);
    packet->outTimes = BYTE(outTimes);
    packet->sendInterval = interval;

    DWORD h = NextHandle();
    *handle = h;
    m_pending.erase(h);  // a stale packet after the counter wrapped
    TUDPPacket& stored = *packet;
    try {
        // emplace does not replace an existing key, hence the erase above. The reference taken
        // first stays valid, because the map owns the packet through its pointer.
        m_pending.emplace(h, std::move(packet));
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    // The first transmission happens here at once; the timer drives the later ones.
    Transmit(stored);
    ZRTimer::SetInterval(kTickMs, m_timer.Get(), kTickTimerId);
    return S_OK;
}

HRESULT CUDPDataSender::Cancel(DWORD handle) {
    auto it = m_pending.find(handle);
    if (it != m_pending.end()) {
        // The packet is moved out so that the map entry is gone before the packet is destroyed; an
        // unknown handle still returns S_OK.
        std::unique_ptr<TUDPPacket> gone = std::move(it->second);
        m_pending.erase(it);
    }
    return S_OK;
}

HRESULT CUDPDataSender::SetUDP(IZRUDP* socket, BOOL attach) {
    if (!socket) return E_INVALIDARG;
    m_socket = ComPtr<IZRUDP>(socket);
    // Without attach, the socket is kept only for sending and no sink is registered on it.
    if (attach && m_udpSink) return socket->RegisterSink(m_udpSink.Get());
    return S_OK;
}

HRESULT CUDPDataSender::SetDefaultDest(LPCSTR ip, WORD port) {
    // A null IP clears the default; Transmit uses the default only with both a non-empty IP and a
    // non-zero port.
    m_defaultIp = ip ? ip : "";
    m_defaultPort = port;
    return S_OK;
}

HRESULT CUDPDataSender::EnumConnectionPoints(IEnumConnectionPoints** out) { return EnumConnectionPointsIn({&m_point}, out); }

HRESULT CUDPDataSender::FindConnectionPoint(REFIID riid, IConnectionPoint** out) {
    return FindConnectionPointIn({&m_point}, riid, out);
}

void CUDPDataSender::Transmit(const TUDPPacket& packet) {
    if (!m_socket) return;
    // The destination is chosen again for each of the sendCount copies.
    for (int i = 0; i < packet.sendCount; ++i) {
        const char* ip;
        WORD port;
        if (!packet.destIp.empty()) {
            ip = packet.destIp.c_str();
            port = packet.destPort;
        } else if (!m_defaultIp.empty() && m_defaultPort != 0) {
            ip = m_defaultIp.c_str();
            port = m_defaultPort;
        } else {
            return;  // nowhere to send: the packet still times out
        }
        DWORD sent = 0;
        m_socket->SendTo(ip, port, DWORD(packet.bytes.size()), packet.bytes.data(), &sent);
    }
}

void CUDPDataSender::OnTick(DWORD) {
    // Holds a reference so that a listener releasing the sender does not destroy it in the middle
    // of the tick.
    ComPtr<CUDPDataSender> self(this);
    // Only packets pending when the tick starts are counted: one queued by a listener during
    // this tick waits for the next, so its first interval is never a second short.
    std::vector<DWORD> handles;
    handles.reserve(m_pending.size());
    for (const auto& entry : m_pending) handles.push_back(entry.first);

    for (DWORD h : handles) {
        auto it = m_pending.find(h);
        if (it == m_pending.end()) continue;  // cancelled by a listener meanwhile
        if (!it->second) {
            m_pending.erase(it);
            continue;
        }
        TUDPPacket& packet = *it->second;
        // With sendInterval 2 and outTimes 3, resends come at ticks 2 and 4 and the time-out at
        // tick 6; an interval of 0 or 1 fires on every tick.
        if (++packet.ticks < packet.sendInterval) continue;
        packet.ticks = 0;
        ++packet.expired;
        if (packet.expired < packet.outTimes) {
            Notify([h](IDataSenderEvent* l) { l->OnResend(h); });
            auto again = m_pending.find(h);  // listeners may have cancelled it
            if (again != m_pending.end() && again->second) Transmit(*again->second);
        } else {
            // Erased before OnTimeout, so listeners already see the handle gone, for example in
            // PendingCount.
            std::unique_ptr<TUDPPacket> gone = std::move(it->second);
            m_pending.erase(it);
            Notify([h](IDataSenderEvent* l) { l->OnTimeout(h); });
        }
    }
}

int CUDPDataSender::OnUDPRecv(IZRUDP* socket, const char* address, WORD port, DWORD length, const BYTE* data,
                              BYTE* handled) {
    ZRLOG_IF(3, 3, "OnUDPRecv Log", "OnUDPRecv Log:: from %s:%d", address ? address : "", int(port));
    // An empty or addressless datagram returns 1 without notifying anyone.
    if (!address || !data || length == 0) return 1;
    ComPtr<CUDPDataSender> self(this);
    BYTE flag = 0;
    // All listeners share one flag, which starts at 0; whatever it holds after the last listener
    // is reported through handled.
    Notify([&](IDataSenderEvent* l) { l->OnRecvData(length, data, &flag, socket, address, port); });
    if (handled) *handled = flag;
    return 0;
}
