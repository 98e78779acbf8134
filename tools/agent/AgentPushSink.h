#pragma once
// The agent's push handling: acknowledges pushes as the client does, keeps the session's
// heartbeat failure count at zero, reports each event once, and takes the session offline on
// a forced logout.
#include "AgentOutput.h"

#include "protocol/ICsCenter.h"

#include <functional>

class CLanyxStatLogic;

class CAgentPushSink final : public ComObject<ICsRegisterEventSink> {
public:
    /// Gets each new event (not repeats) as a record.
    using EventHandler = std::function<void(const AgentRecord& event)>;

    CAgentPushSink(CLanyxStatLogic* session, EventHandler onEvent)
        : m_session(session), m_onEvent(std::move(onEvent)) {}

    /// Registers for the six pushes; false at the first refusal.
    bool Register(ICsCenter* center);
    /// Unregisters everything Register added.
    void Unregister();

    HRESULT OnPush(IZRData* push, BOOL duplicate, IZRData** ack) override;

    /// Pushes reported so far (repeats not counted).
    unsigned Reported() const { return m_reported; }

private:
    CLanyxStatLogic* m_session;
    EventHandler m_onEvent;
    ComPtr<ICsCenter> m_center;
    unsigned m_reported = 0;
};

/// The acknowledgement of push `cmd` sent at `utcSeconds`: its number is the push's plus one.
ComPtr<IZRData> MakePushAck(WORD cmd, std::int64_t utcSeconds);
