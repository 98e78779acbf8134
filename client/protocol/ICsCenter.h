#pragma once
// The dispatcher's interface and the two sink interfaces its callers implement.
#include "common/ZRData.h"
#include "client/protocol/IUDPDataSender.h"

/// Hears the reply to one request, or its time-out.
struct ICsSendEventSink : IUnknown {
    virtual HRESULT OnReply(IZRData* reply, IZRData* request) = 0;
    virtual HRESULT OnTimeout(IZRData* request) = 0;
};
LANYX_INTERFACE_ID(ICsSendEventSink, 0x7b1d54e2, 0x3f08, 0x4a6c, 0x8e, 0x93, 0x0d, 0x6a, 0x42, 0xb5, 0x11, 0xc7);

/// Hears the pushes of the commands it registered for.
struct ICsRegisterEventSink : IUnknown {
    /// `ack` receives the acknowledgement bag to send back, or none. A negative result sends
    /// nothing. Runs inside the socket callback and the acknowledgement goes out as soon as it
    /// returns, so it must return at once: a page call is posted (MainLoop::PostTopLevel),
    /// never made here.
    virtual HRESULT OnPush(IZRData* push, BOOL duplicate, IZRData** ack) = 0;
};
LANYX_INTERFACE_ID(ICsRegisterEventSink, 0xF4C0B8F6, 0x83C1, 0x4D74, 0xBC, 0x4D, 0xE6, 0x8E, 0x2A, 0x29, 0xC4, 0x50);

/// An address and port datagrams are accepted from. `ip` is the IPv4 address in host order.
struct tagCsPeer {
    DWORD ip = 0;
    WORD port = 0;
};

struct ICsCenter : IUnknown {
    /// The header's account fields (the worker id goes out as 16 bits).
    virtual HRESULT SetAccount(DWORD bossId, DWORD workerId) = 0;
    virtual HRESULT SetSessionKey(DWORD length, const BYTE* key) = 0;
    /// E_POINTER without either pointer; 0 with *length 0 when no key is set; S_FALSE, *length
    /// unchanged, when *length is smaller than the key; else copies the key and sets *length.
    virtual HRESULT GetSessionKey(DWORD* length, BYTE* key) = 0;
    /// Detaches from the current sender (its pending requests time out) and attaches `sender`.
    virtual HRESULT SetDataSender(IUDPDataSender* sender) = 0;
    virtual HRESULT RegisterPushSink(WORD cmd, ICsRegisterEventSink* sink) = 0;
    virtual HRESULT UnregisterPushSink(WORD cmd, ICsRegisterEventSink* sink) = 0;
    /// Numbers, encodes, frames and sends the request bag (command under "CsCmdNo:"); the sink
    /// hears its reply or time-out. E_INVALIDARG without bag or command, S_FALSE when this bag
    /// is already pending, E_NOINTERFACE for an unknown command, E_FAIL when the body cannot
    /// be encoded, would not fit a packet (5120 bytes or more) or no sender is attached, else
    /// the sender's result. Nothing is kept pending unless the sender took the packet.
    virtual HRESULT SendData(IZRData* request, ICsSendEventSink* sink) = 0;
    /// Do nothing; return 0.
    virtual HRESULT Reserved1(DWORD value) = 0;
    virtual HRESULT Reserved2(DWORD value) = 0;
    /// While set, every received datagram is dropped.
    virtual HRESULT SetOffline(BOOL offline) = 0;
    /// From now on accepts datagrams only from these peers (none: from nobody). Until the
    /// first call every source is accepted. E_POINTER when `count` is set without `peers`.
    virtual HRESULT SetAcceptedPeers(DWORD count, const tagCsPeer* peers) = 0;
};
LANYX_INTERFACE_ID(ICsCenter, 0x8534E7A1, 0xE639, 0x4849, 0xB9, 0x23, 0x89, 0xAA, 0x38, 0x88, 0x5D, 0x8F);

/// Binds a request's reply and time-out to member functions of T (cut loose with Detach
/// before T goes away).
template <class T>
class CCsSendEventSink final : public ComObject<ICsSendEventSink> {
public:
    using ReplyHandler = void (T::*)(IZRData* reply, IZRData* request);
    using TimeoutHandler = void (T::*)(IZRData* request);
    CCsSendEventSink(T* owner, ReplyHandler reply, TimeoutHandler timeout)
        : m_owner(owner), m_reply(reply), m_timeout(timeout) {}
    HRESULT OnReply(IZRData* reply, IZRData* request) override {
        if (m_owner) (m_owner->*m_reply)(reply, request);
        return S_OK;
    }
    HRESULT OnTimeout(IZRData* request) override {
        if (m_owner) (m_owner->*m_timeout)(request);
        return S_OK;
    }
    void Detach() { m_owner = nullptr; }

private:
    T* m_owner;
    ReplyHandler m_reply;
    TimeoutHandler m_timeout;
};

/// Keys the dispatcher reads from requests and writes into replies and pushes.
namespace CsKey {
inline constexpr LPCWSTR kCmdNo = u"CsCmdNo:";
inline constexpr LPCWSTR kSeq = u"CsSenderSeq";
inline constexpr LPCWSTR kSourceIp = u"IP.DataSender";
inline constexpr LPCWSTR kSourcePort = u"Port.DataSender";
inline constexpr LPCWSTR kDecryptKeyArray = u"CsCmdDecryptKeyArray";
inline constexpr LPCWSTR kDecryptKey = u"CsCmdDecryptKey";
}  // namespace CsKey
