#pragma once
// The dispatcher's push sink: acknowledges each pushed event, keeps the session's heartbeat
// failure count at zero, and turns the event into a page call, a popup or the forced-logout
// sequence through the host (the desktop application, or lanyx-agent's console).
//
// OnPush runs inside the socket callback and its acknowledgement goes out as soon as it
// returns, so it decides everything that does not need the page at once (acknowledgement,
// failure count, going offline, the new-case sound, whether the fields are complete) and posts
// the page call with the steps that follow it to the page-call port's queue, where the
// handlers of successive pushes run one after another in arrival order. A push whose fields
// are incomplete never reaches the page.
#include "client/session/ISessionHost.h"

#include "common/MainLoop.h"
#include "client/protocol/ICsCenter.h"

#include <cstdint>
#include <string>
#include <vector>

class CLanyxStatLogic;

class CPushMsgReceiver final {
public:
    /// The pushes it registers for, in registration order.
    static constexpr WORD kPushCommands[] = {0x0101, 0x0103, 0x0107, 0x0109, 0x0105, 0x010B};
    /// Forced-logout reason that sends the agent to the IM platform's logout page.
    static constexpr DWORD kReasonYomi = 4;

    CPushMsgReceiver();
    /// Unregisters from the dispatcher; handler steps still queued are dropped.
    ~CPushMsgReceiver();
    CPushMsgReceiver(const CPushMsgReceiver&) = delete;
    CPushMsgReceiver& operator=(const CPushMsgReceiver&) = delete;

    // Wiring, done by the owner before Initialise. Both are borrowed.
    void SetHost(ISessionHost* host) { m_pHost = host; }
    void SetSession(CLanyxStatLogic* session) { m_pSession = session; }

    /// Holds the dispatcher and registers for the six pushes in order; false at the first
    /// registration refused (the ones made stay until destruction).
    bool Initialise(ICsCenter* center);

    /// The sink's call: `*ack` gets the acknowledgement for every push but the forced logout
    /// (none when the command number is missing). 0 when handled (a repeat included), 1 when
    /// the command is missing or unknown or the handler's fields are incomplete.
    HRESULT OnPush(IZRData* push, BOOL duplicate, IZRData** ack);

    ICsRegisterEventSink* Sink() const;

    /// The acknowledgement of push `cmd` sent at `utcSeconds` (seconds since 1970, UTC): the
    /// command with its low byte plus one, and the time's low 32 bits.
    static ComPtr<IZRData> MakeAck(WORD cmd, std::int64_t utcSeconds);
    /// True when a new message's text is one the new-message sound stays silent for.
    static bool IsSilentMessage(std::u16string_view text);

private:
    class XYomiRegisterEventSink;

    // Each reads its fields at once; those that reach the page post the call. 0 or 1 as OnPush.
    HRESULT ReadPushNewMsg(IZRData* push);
    HRESULT OnRecvPushNewCase(IZRData* push);
    HRESULT OnRecvPushStatChange(IZRData* push);
    HRESULT OnRecvPushForceLogout(IZRData* push);
    HRESULT OnRecvPushWorkerChange(IZRData* push);
    HRESULT OnRecvPushBazaroTipsMsg(IZRData* push);

    struct tagNewMsg {
        DWORD dwCustomerId = 0;
        DWORD dwCaseId = 0;
        DWORD dwNewMsgId = 0;
        std::u16string strText;
        DWORD dwKFUin = 0;
        DWORD dwKFExt = 0;
    };
    /// The new message's page call and what follows it (posted).
    void OnRecvPushNewMsg(const tagNewMsg& msg);
    /// Calls page function `name` with `args` in the page's order. 1 when the page ran it.
    int CallPage(const char16_t* name, const std::vector<CVariant>& args, VARIANT* result);
    /// The same from the loop's top level, the result ignored.
    void PostPageCall(const char16_t* name, std::vector<CVariant> args);

    ComPtr<ICsCenter> m_pCsCenter;
    ComPtr<XYomiRegisterEventSink> m_pSink;
    ISessionHost* m_pHost = nullptr;
    CLanyxStatLogic* m_pSession = nullptr;
    MainLoop::TaskOwner m_tasks;  // handler steps waiting for the top level; dropped with us
};
