/*
 * Handles the six pushes for the agent. Register subscribes the sink to each one with the
 * dispatcher. OnPush answers every push except a forced logout with an acknowledgement and resets
 * the session's heartbeat failure count. It then reports each first delivery as a record with the
 * push's fields, and a forced logout that carries its reason also takes the session offline.
 */
#include "AgentPushSink.h"

#include "PacketDecoder.h"

#include "common/Clock.h"
#include "session/LanyxStatLogic.h"

namespace {

constexpr WORD kPushes[] = {0x0101, 0x0103, 0x0107, 0x0109, 0x0105, 0x010B};
constexpr BYTE kForcedLogoutLowByte = 0x07;

// Event names, one word each, for the line's first column and the JSON "event".
const char* EventName(WORD cmd) {
    switch (cmd) {
    case 0x0101: return "message";
    case 0x0103: return "case";
    case 0x0105: return "case-status";
    case 0x0107: return "forced-logout";
    case 0x0109: return "worker-change";
    case 0x010B: return "trade-tips";
    default: return "push";
    }
}

}  // namespace

ComPtr<IZRData> MakePushAck(WORD cmd, std::int64_t utcSeconds) {
    auto ack = Util::Data::NewData();
    // The low byte is incremented without carrying into the high byte: 0x0101 gives 0x0102, and
    // 0x01FF gives 0x0100.
    ack->SetWord(CsKey::kCmdNo, WORD((cmd & 0xFF00) | ((cmd + 1) & 0xFF)));
    // Only the low 32 bits of the time are sent.
    ack->SetDWord(u"dwClientUTCTime", static_cast<DWORD>(static_cast<std::uint64_t>(utcSeconds) & 0xFFFFFFFFu));
    return ack;
}

bool CAgentPushSink::Register(ICsCenter* center) {
    m_center = ComPtr<ICsCenter>(center);
    // Registration stops at the first refused command; the commands registered before it stay
    // registered until Unregister.
    for (WORD cmd : kPushes)
        if (FAILED(center->RegisterPushSink(cmd, this))) return false;
    return true;
}

void CAgentPushSink::Unregister() {
    if (!m_center) return;
    for (WORD cmd : kPushes) m_center->UnregisterPushSink(cmd, this);
    m_center = nullptr;
}

HRESULT CAgentPushSink::OnPush(IZRData* push, BOOL duplicate, IZRData** ack) {
    if (ack) *ack = nullptr;
    WORD cmd = 0;
    if (!push || FAILED(push->GetWord(CsKey::kCmdNo, &cmd))) return 1;
    // This matches any command whose low byte is 0x07, not only 0x0107.
    bool forcedLogout = (cmd & 0xFF) == kForcedLogoutLowByte;
    if (!forcedLogout) {
        if (ack) *ack = MakePushAck(cmd, Clock::Now()).Detach();
        if (m_session) m_session->ResetFailedCount();
    }
    if (duplicate) return 0;  // acknowledged again, reported once

    AgentRecord event(EventName(cmd));
    DWORD seq = 0;
    push->GetDWord(CsKey::kSeq, &seq);
    event.Num("seq", seq);
    // Every field but the dispatcher's own bookkeeping, in wire order.
    AgentRecord fields = FieldsRecord(push, BufferStyle::PushText);
    for (const auto& [key, value] : fields.Fields()) {
        if (key == "CsCmdNo:" || key == "CsSenderSeq" || key == "IP.DataSender" || key == "Port.DataSender") continue;
        event.Copy(key, value);
    }
    if (forcedLogout) {
        DWORD reason = 0;
        // Without the reason field, nothing is reported and the session stays online.
        if (FAILED(push->GetDWord(u"dwLogoutReson", &reason))) return 0;
        if (m_session) m_session->GoOffline();
    }
    ++m_reported;
    if (m_onEvent) m_onEvent(event);
    return 0;
}
