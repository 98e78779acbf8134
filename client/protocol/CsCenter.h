#pragma once
// The service-center dispatcher: numbers, encodes, frames and sends requests; matches replies
// to pending requests; routes pushes to their sinks and sends the acknowledgements back.
#include "client/protocol/CmdCodecBase.h"
#include "client/protocol/CsSeqManager.h"
#include "client/protocol/ICsCenter.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

/// One pending request.
struct tagCsPackage {
    WORD cmd = 0;
    WORD reserved = 0;
    DWORD seq = 0;
    DWORD handle = 0;
    ComPtr<ICsSendEventSink> sink;
    ComPtr<IZRData> keyArray;
    ComPtr<IZRData> request;
    DWORD sendCount = 0;  // OnResend calls seen
    DWORD reserved2[3] = {};
};

class CDataSenderEventRelay;

class CCsCenter final : public ComObject<ICsCenter, IDataSenderEvent> {
public:
    CCsCenter();

    // ICsCenter
    HRESULT SetAccount(DWORD bossId, DWORD workerId) override;
    HRESULT SetSessionKey(DWORD length, const BYTE* key) override;
    HRESULT GetSessionKey(DWORD* length, BYTE* key) override;
    HRESULT SetDataSender(IUDPDataSender* sender) override;
    HRESULT RegisterPushSink(WORD cmd, ICsRegisterEventSink* sink) override;
    HRESULT UnregisterPushSink(WORD cmd, ICsRegisterEventSink* sink) override;
    HRESULT SendData(IZRData* request, ICsSendEventSink* sink) override;
    HRESULT Reserved1(DWORD) override { return S_OK; }
    HRESULT Reserved2(DWORD) override { return S_OK; }
    HRESULT SetOffline(BOOL offline) override;
    HRESULT SetAcceptedPeers(DWORD count, const tagCsPeer* peers) override;

    // IDataSenderEvent
    HRESULT OnReserved(DWORD, DWORD, DWORD, DWORD) override { return 1; }
    HRESULT OnRecvData(DWORD length, const BYTE* bytes, BYTE* handled, IZRUDP* socket, LPCSTR ip, WORD port) override;
    HRESULT OnTimeout(DWORD handle) override;
    HRESULT OnResend(DWORD handle) override;

    /// Sends an acknowledgement under the push's sequence number; nothing is kept pending.
    /// E_INVALIDARG without a bag; E_FAIL without a codec, a body or a sender; else the
    /// sender's result.
    HRESULT SendReplyData(WORD cmd, DWORD seq, IZRData* ack);

    std::size_t PendingCount() const { return m_pending.size(); }
    /// (command, sequence) keys held for duplicate detection.
    std::size_t RememberedKeys() const { return m_seq.RememberedCount(); }
    /// The OnResend count of the request pending under (cmd, seq), or -1.
    long ResendCountOf(WORD cmd, DWORD seq) const;

private:
    ~CCsCenter() override;

    HRESULT UdpDataSender_OnRecvData(DWORD length, const BYTE* bytes, BYTE* handled, LPCSTR ip, WORD port);
    void OnReplyPacket(std::unique_ptr<tagCsPackage> package, const BYTE* body, DWORD bodyLength, BYTE* handled,
                       LPCSTR ip, WORD port);
    void OnPushPacket(WORD cmd, DWORD seq, const BYTE* body, DWORD bodyLength, BOOL duplicate, BYTE* handled,
                      LPCSTR ip, WORD port);
    HRESULT EncodeAndSend(IZRCmdCodec* codec, WORD cmd, DWORD seq, IZRData* bag, DWORD* handle);
    bool DecryptWithSessionKey(const BYTE* body, DWORD bodyLength, std::vector<BYTE>* plain) const;
    void AddSourceKeys(IZRData* bag, WORD cmd, DWORD seq, LPCSTR ip, WORD port) const;
    bool HasSessionKey() const;
    bool AcceptsSource(LPCSTR ip, WORD port) const;
    bool HasPushSink(WORD cmd) const;
    void Advise();
    void Unadvise();

    ComPtr<IUDPDataSender> m_sender;
    DWORD m_cookie = 0;
    ComPtr<CDataSenderEventRelay> m_relay;  // what the sender holds: no reference back to us
    std::unordered_map<std::uint64_t, std::unique_ptr<tagCsPackage>> m_pending;
    CCsSeqManager m_seq;
    std::map<WORD, std::vector<ComPtr<ICsRegisterEventSink>>> m_pushSinks;
    DWORD m_bossId = 0;
    DWORD m_workerId = 0;
    ComPtr<IZRBuffer> m_sessionKey;  // the key and one extra zero byte
    BOOL m_offline = FALSE;
    // (address, port) pairs datagrams are accepted from; none set: every source.
    std::optional<std::set<std::pair<DWORD, WORD>>> m_acceptedPeers;
    bool m_closing = false;
};
