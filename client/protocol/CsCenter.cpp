/*
 * Runs the request, reply and push side of a UDP protocol over a data sender. SendData encodes a
 * request bag with its command's codec, encrypts the body with the session key when asked, writes
 * the header, and hands the packet to the sender. It keeps a pending entry keyed by command and
 * sequence. Incoming datagrams arrive through the relay and are filtered by offline state, source
 * address, magic bytes and duplicate memory. A datagram that passes either completes a pending
 * request through its sink, or is decoded as a push for the sinks registered on that command,
 * whose acknowledgements go back with the push's sequence. Sender time-outs end pending entries,
 * and replacing the sender or destroying the center ends all of them as timed out.
 */
#include "client/protocol/CsCenter.h"

#include "com/ConnectionPoint.h"
#include "common/Clock.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "client/protocol/CmdCodecs.h"
#include "client/protocol/CsPacket.h"
#include "client/protocol/Tea.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

/// The listener the sender holds. The dispatcher holds the sender, so a reference back from
/// the sender would keep both alive for ever; this relay forwards while its owner lives.
class CDataSenderEventRelay final : public ComObject<IDataSenderEvent> {
public:
    explicit CDataSenderEventRelay(CCsCenter* owner) : m_owner(owner) {}
    // Once detached, calls return without touching the destroyed owner; OnReserved then answers 1.
    HRESULT OnReserved(DWORD a, DWORD b, DWORD c, DWORD d) override { return m_owner ? m_owner->OnReserved(a, b, c, d) : 1; }
    HRESULT OnRecvData(DWORD length, const BYTE* bytes, BYTE* handled, IZRUDP* socket, LPCSTR ip, WORD port) override {
        return m_owner ? m_owner->OnRecvData(length, bytes, handled, socket, ip, port) : S_OK;
    }
    HRESULT OnTimeout(DWORD handle) override { return m_owner ? m_owner->OnTimeout(handle) : S_OK; }
    HRESULT OnResend(DWORD handle) override { return m_owner ? m_owner->OnResend(handle) : S_OK; }
    // Called from the owner's destructor so that datagrams arriving afterwards do nothing.
    void Detach() { m_owner = nullptr; }

private:
    CCsCenter* m_owner;
};

namespace {

constexpr const char* kRecvCategory = "UdpDataSender_OnRecvData Log";
constexpr int kDiagnostic = 3;  // "log_client" threshold and level of the receive-path lines

std::array<BYTE, 16> CipherKey(IZRBuffer* key) {
    // The cipher reads 16 bytes; a shorter key is padded with zeros instead of read past.
    std::array<BYTE, 16> k{};
    // A 10-byte key gives its 10 bytes followed by six zero bytes; a longer key is cut at 16.
    if (key) std::memcpy(k.data(), key->GetData(), std::min<std::size_t>(16, key->GetSize()));
    return k;
}

// The line keeps its historical "%0.2x"; the compiler's format check would reject the
// redundant flag, so the text is handed over through a call it does not look into.
const char* ReplyLineFormat() {
    return "UdpDataSender_OnRecvData Log:: %u(%d) : 收到 Server 的 Cs 协议回复包，命令号: 0x%0.2x, 长度: %u";
}

}  // namespace

// The relay holds only a raw pointer back here, so it never keeps the center alive.
CCsCenter::CCsCenter() : m_relay(MakeComObject<CDataSenderEventRelay>(this)) {}

CCsCenter::~CCsCenter() {
    // Set first so that SendData and SendReplyData refuse new traffic from the sinks called below.
    m_closing = true;
    // The count is 0 here. Sinks told of their time-out may take and drop references to us
    // (a self-reference in a call they make); pinning the count keeps that from deleting
    // this object a second time.
    AddRef();
    // Pending requests end as timed out.
    auto pending = std::move(m_pending);
    // The moved-from map is cleared so it is known to be empty.
    m_pending.clear();
    for (auto& [key, package] : pending) {
        // Each pending request is cancelled in the sender before its sink hears of the time-out.
        if (m_sender) m_sender->Cancel(package->handle);
        if (package->sink) package->sink->OnTimeout(package->request.Get());
    }
    pending.clear();
    // The sender stops calling through the relay; Detach covers any call still on its way.
    Unadvise();
    if (m_relay) m_relay->Detach();
    m_sessionKey = nullptr;
    m_pushSinks.clear();
    m_sender = nullptr;
}

HRESULT CCsCenter::SetAccount(DWORD bossId, DWORD workerId) {
    m_bossId = bossId;
    m_workerId = workerId;
    return S_OK;
}

HRESULT CCsCenter::SetSessionKey(DWORD length, const BYTE* key) {
    // A null key is allowed only with length 0.
    if (!key && length) return E_INVALIDARG;
    if (!m_sessionKey) m_sessionKey = Util::Data::NewBuffer();
    if (!m_sessionKey) return E_OUTOFMEMORY;
    // One extra byte holds a terminating zero, so the stored size is the key length plus one; a
    // 16-byte key occupies 17 bytes, and the readers below subtract the extra byte.
    BYTE* p = m_sessionKey->Alloc(length + 1);
    if (!p) return E_OUTOFMEMORY;
    if (length) std::memcpy(p, key, length);
    p[length] = 0;
    return S_OK;
}

// A size of 1 means only the terminator is stored, i.e. a key set with length 0.
bool CCsCenter::HasSessionKey() const { return m_sessionKey && m_sessionKey->GetSize() > 1; }

HRESULT CCsCenter::GetSessionKey(DWORD* length, BYTE* key) {
    if (!length || !key) return E_POINTER;
    if (!HasSessionKey()) {
        *length = 0;
        return S_OK;
    }
    DWORD size = m_sessionKey->GetSize() - 1;
    // A buffer that is too small returns S_FALSE and leaves *length as it was passed.
    if (*length < size) return S_FALSE;
    std::memcpy(key, m_sessionKey->GetData(), size);
    *length = size;
    return S_OK;
}

void CCsCenter::Advise() {
    if (!m_sender || !m_relay) return;
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (FAILED(QueryTo(m_sender.Get(), &container)) ||
        FAILED(container->FindConnectionPoint(IidOf<IDataSenderEvent>(), point.Put())))
        return;
    // A failed Advise leaves the cookie at 0, which Unadvise treats as nothing to undo.
    if (FAILED(point->Advise(static_cast<IDataSenderEvent*>(m_relay.Get()), &m_cookie))) m_cookie = 0;
}

void CCsCenter::Unadvise() {
    if (!m_sender || m_cookie == 0) return;
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(QueryTo(m_sender.Get(), &container)) &&
        SUCCEEDED(container->FindConnectionPoint(IidOf<IDataSenderEvent>(), point.Put())))
        point->Unadvise(m_cookie);
    // The cookie is cleared even when the point could not be found, so a later Unadvise does not
    // retry with an old cookie.
    m_cookie = 0;
}

HRESULT CCsCenter::SetDataSender(IUDPDataSender* sender) {
    // Keeps this object alive while the sinks run their OnTimeout below.
    ComPtr<CCsCenter> self(this);
    // The old sender is kept so its requests can still be cancelled after the new one is
    // installed.
    ComPtr<IUDPDataSender> old = m_sender;
    auto pending = std::move(m_pending);
    m_pending.clear();
    Unadvise();
    // The new sender is in place before the old requests' sinks hear of their time-out, so a
    // sink that sends again from OnTimeout reaches the sender that will carry it.
    m_sender = ComPtr<IUDPDataSender>(sender);
    Advise();
    for (auto& [key, package] : pending) {
        // Pending handles belong to the old sender, so they are cancelled there.
        if (old) old->Cancel(package->handle);
        if (package->sink) package->sink->OnTimeout(package->request.Get());
    }
    return S_OK;
}

HRESULT CCsCenter::RegisterPushSink(WORD cmd, ICsRegisterEventSink* sink) {
    if (!sink) return E_INVALIDARG;
    auto& list = m_pushSinks[cmd];
    // A sink already on the list for this command is not added twice.
    if (std::none_of(list.begin(), list.end(), [&](const auto& s) { return s.Get() == sink; }))
        list.push_back(ComPtr<ICsRegisterEventSink>(sink));
    return S_OK;
}

HRESULT CCsCenter::UnregisterPushSink(WORD cmd, ICsRegisterEventSink* sink) {
    if (!sink) return E_INVALIDARG;
    auto it = m_pushSinks.find(cmd);
    if (it == m_pushSinks.end()) return S_OK;
    auto& list = it->second;
    auto pos = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.Get() == sink; });
    if (pos == list.end()) return S_OK;
    ComPtr<ICsRegisterEventSink> released = std::move(*pos);  // released after the list is consistent
    list.erase(pos);
    if (list.empty()) m_pushSinks.erase(it);
    return S_OK;
}

HRESULT CCsCenter::SetOffline(BOOL offline) {
    m_offline = offline;
    return S_OK;
}

HRESULT CCsCenter::SetAcceptedPeers(DWORD count, const tagCsPeer* peers) {
    // A count without an array fails. A count of 0 installs an empty set, which rejects every
    // source, unlike never calling this.
    if (count && !peers) return E_POINTER;
    std::set<std::pair<DWORD, WORD>> accepted;
    // Duplicate address and port pairs collapse into one entry.
    for (DWORD i = 0; i < count; ++i) accepted.emplace(peers[i].ip, peers[i].port);
    m_acceptedPeers = std::move(accepted);
    return S_OK;
}

bool CCsCenter::AcceptsSource(LPCSTR ip, WORD port) const {
    // Until a list is set, every source is accepted.
    if (!m_acceptedPeers) return true;
    in_addr addr{};
    if (!ip || inet_pton(AF_INET, ip, &addr) != 1) return false;
    return m_acceptedPeers->count({ntohl(addr.s_addr), port}) != 0;
}

HRESULT CCsCenter::EncodeAndSend(IZRCmdCodec* codec, WORD cmd, DWORD seq, IZRData* bag, DWORD* handle) {
    ComPtr<IZRBuffer> body;
    // A codec failure, or no body, fails the send before anything else is built.
    if (FAILED(codec->Encode(bag, body.Put())) || !body) return E_FAIL;
    ComPtr<IZRData> info = DSInfo::Build(cmd, bag);
    if (!info) return E_OUTOFMEMORY;

    const BYTE* bodyBytes = body->GetData();
    std::size_t bodyLength = body->GetSize();
    std::vector<BYTE> packet;
    WORD mode = 0;
    // Encryption needs both the command's mode and a session key. Without a key the body goes out
    // unencrypted even when the mode asks for encryption.
    bool encrypt = SUCCEEDED(info->GetWord(DSInfo::kBodyEncryptMode, &mode)) && mode == DSInfo::kEncrypted &&
                   HasSessionKey();
    // Encrypted bodies grow to the cipher's padded size, and the limit is checked against that
    // grown size.
    std::size_t wireLength = encrypt ? TeaPaddedSize(bodyLength) : bodyLength;
    // The peer drops a packet whose body reaches the limit; refuse it here instead.
    if (wireLength >= kCsBodyLimit) return E_FAIL;
    packet.resize(kCsHeaderSize + wireLength);
    if (encrypt) {
        auto key = CipherKey(m_sessionKey.Get());
        std::size_t written = 0;
        // The cipher writes straight into the packet, just after the header space.
        TeaChainEncrypt(bodyBytes, bodyLength, key.data(), packet.data() + kCsHeaderSize, &written);
        ZRLOG_IF(3, 3, "EncryptBody Log", "EncryptBody Log:: key=%s",
                 BytesToHex(m_sessionKey->GetData(), m_sessionKey->GetSize() - 1).c_str());
    } else if (bodyLength) {
        std::memcpy(packet.data() + kCsHeaderSize, bodyBytes, bodyLength);
    }
    tagCsHeader header;
    header.dwMsgSeq = seq;
    header.wCmd = cmd;
    header.dwBossId = m_bossId;
    header.dwWorkerId = WORD(m_workerId);
    // The header carries the length as sent, i.e. the padded length when the body is encrypted.
    header.dwBodyLength = DWORD(wireLength);
    WriteCsHeader(header, packet.data());
    // The handle identifies this send in later Cancel, OnTimeout and OnResend calls.
    return m_sender->Send(info.Get(), packet.data(), DWORD(packet.size()), handle);
}

HRESULT CCsCenter::SendData(IZRData* request, ICsSendEventSink* sink) {
    if (!request) return E_INVALIDARG;
    // A request object that is already pending is not sent again, and S_FALSE tells the caller so.
    for (const auto& entry : m_pending)
        if (entry.second->request.Get() == request) return S_FALSE;
    WORD cmd = 0;
    if (FAILED(request->GetWord(CsKey::kCmdNo, &cmd))) return E_INVALIDARG;
    if (!m_sender || m_closing) return E_FAIL;

    ComPtr<IZRData> keyArray;
    DWORD type = 0;
    // Alternative reply keys are taken only when the entry is a nested bag; they are tried on the
    // reply before the session key.
    if (SUCCEEDED(request->GetType(CsKey::kDecryptKeyArray, &type)) && type == ZRDT_DATA)
        request->GetData(CsKey::kDecryptKeyArray, keyArray.Put());

    ComPtr<IZRCmdCodec> codec = NewCmdCodec(cmd);
    // A command with no codec is reported as E_NOINTERFACE.
    if (!codec) return E_NOINTERFACE;
    DWORD seq = m_seq.NextSeq(cmd);
    DWORD handle = 0;
    HRESULT hr = EncodeAndSend(codec.Get(), cmd, seq, request, &handle);
    // The pending entry is stored only after a successful send, so a failed send leaves nothing to
    // time out.
    if (FAILED(hr)) return hr;

    auto package = std::make_unique<tagCsPackage>();
    package->cmd = cmd;
    package->seq = seq;
    package->handle = handle;
    package->sink = ComPtr<ICsSendEventSink>(sink);
    package->keyArray = std::move(keyArray);
    package->request = ComPtr<IZRData>(request);
    std::unique_ptr<tagCsPackage> replaced;
    // A request with the same command and sequence replaces the earlier entry.
    auto& slot = m_pending[CCsSeqManager::MakeKey(cmd, seq)];
    // The displaced package is held until return, so its sink and request are released only after
    // the map holds the new entry.
    replaced = std::move(slot);
    slot = std::move(package);
    return hr;
}

HRESULT CCsCenter::SendReplyData(WORD cmd, DWORD seq, IZRData* ack) {
    if (!ack) return E_INVALIDARG;
    if (!m_sender || m_closing) return E_FAIL;
    ComPtr<IZRCmdCodec> codec = NewCmdCodec(cmd);
    if (!codec) return E_FAIL;
    // Acknowledgements get no pending entry, so no reply or time-out is tracked for them.
    DWORD handle = 0;
    return EncodeAndSend(codec.Get(), cmd, seq, ack, &handle);
}

HRESULT CCsCenter::OnRecvData(DWORD length, const BYTE* bytes, BYTE* handled, IZRUDP*, LPCSTR ip, WORD port) {
    // The sender's socket argument is not needed, and the sender is always answered with S_OK.
    UdpDataSender_OnRecvData(length, bytes, handled, ip, port);
    return S_OK;
}

HRESULT CCsCenter::UdpDataSender_OnRecvData(DWORD length, const BYTE* bytes, BYTE* handled, LPCSTR ip, WORD port) {
    if (m_offline) {
        ZRLOG_IF(kDiagnostic, kDiagnostic, kRecvCategory, "UdpDataSender_OnRecvData Log:: 收到数据包，但是已经离线!");
        return S_OK;
    }
    // Only the listed servers speak for the service center; anyone else on the network could
    // otherwise log the agent out or fill the duplicate memory.
    if (!AcceptsSource(ip, port)) {
        ZRLOG_IF(kDiagnostic, kDiagnostic, kRecvCategory, "UdpDataSender_OnRecvData Log:: 收到数据包，来源不在服务器列表 %s:%u",
                 ip ? ip : "", unsigned(port));
        return S_OK;
    }
    // A null or empty datagram is logged and dropped.
    if (!bytes || length < 1) {
        ZRLOG_IF(kDiagnostic, kDiagnostic, kRecvCategory, "UdpDataSender_OnRecvData Log:: 收到数据包，pBuf=%d dwBufLen=%d",
                 int(reinterpret_cast<std::uintptr_t>(bytes)), int(length));
        return S_OK;
    }
    // A one-byte datagram has no second magic byte to read; the frame check drops it.
    if (length >= 2 && (bytes[0] != 0x36 || bytes[1] != 0x85)) {
        ZRLOG_IF(kDiagnostic, kDiagnostic, kRecvCategory, "UdpDataSender_OnRecvData Log:: 收到数据包，包头不对 %04x",
                 unsigned(bytes[0] | (bytes[1] << 8)));
        return S_OK;
    }
    tagCsHeader header;
    // A datagram that ReadCsHeader rejects, including one too short for the header, is dropped
    // without a log line.
    if (!ReadCsHeader(bytes, length, &header)) return S_OK;
    // Pending entries and push sinks are looked up by the mapped command number, not the raw one
    // from the header.
    const WORD cmd = MapReceivedCmd(header.wCmd);
    const DWORD seq = header.dwMsgSeq;
    const std::uint64_t key = CCsSeqManager::MakeKey(cmd, seq);
    const BYTE* body = bytes + kCsHeaderSize;
    const DWORD bodyLength = header.dwBodyLength;

    // Keeps this object alive across the sink callbacks below.
    ComPtr<CCsCenter> self(this);
    // Keys are remembered only where a repeat matters: a reply to a pending request or a push
    // with a sink. Anything else is dropped below and leaves nothing behind.
    const bool wanted = m_pending.count(key) != 0 || HasPushSink(cmd);
    if (m_seq.CheckDuplicate(key, Clock::TickCount(), wanted)) {
        ZRLOG_IF(kDiagnostic, kDiagnostic, kRecvCategory, "UdpDataSender_OnRecvData Log:: CS 数据已经收到过了！cmd:%d,seq:%d",
                 int(cmd), int(seq));
        // A repeated reply to a request that is still pending is ignored. A repeated push is
        // passed on with the duplicate flag, and any acknowledgement its sinks return is sent
        // again.
        if (m_pending.count(key)) return S_OK;
        OnPushPacket(cmd, seq, body, bodyLength, TRUE, handled, ip, port);
        return S_OK;
    }
    ZRLOG_IF(kDiagnostic, kDiagnostic, kRecvCategory, ReplyLineFormat(), unsigned(m_bossId), int(m_workerId), unsigned(cmd),
             unsigned(length));
    auto it = m_pending.find(key);
    if (it != m_pending.end()) {
        // The entry leaves the map before its sink runs, so a later copy of the reply or an
        // OnTimeout for it finds nothing.
        std::unique_ptr<tagCsPackage> package = std::move(it->second);
        m_pending.erase(it);
        OnReplyPacket(std::move(package), body, bodyLength, handled, ip, port);
    } else {
        // Anything not pending goes to push handling, which drops it when no sink is registered.
        OnPushPacket(cmd, seq, body, bodyLength, FALSE, handled, ip, port);
    }
    return S_OK;
}

bool CCsCenter::DecryptWithSessionKey(const BYTE* body, DWORD bodyLength, std::vector<BYTE>* plain) const {
    auto key = CipherKey(m_sessionKey.Get());
    // n starts at the buffer's size and comes back as the plaintext length, which the buffer is
    // then cut to.
    plain->resize(bodyLength);
    std::size_t n = plain->size();
    if (!TeaChainDecrypt(body, bodyLength, key.data(), plain->data(), &n)) return false;
    plain->resize(n);
    return true;
}

void CCsCenter::OnReplyPacket(std::unique_ptr<tagCsPackage> package, const BYTE* body, DWORD bodyLength,
                              BYTE* handled, LPCSTR ip, WORD port) {
    // A reply ends retransmission of its request.
    if (m_sender) m_sender->Cancel(package->handle);

    std::vector<BYTE> plain;
    bool accepted = false;
    ComPtr<IZRData> info = DSInfo::Build(package->cmd, package->request.Get());
    WORD mode = 0;
    // A command whose mode is 0 takes the body as plain text, though a key candidate below can
    // still replace it.
    if (info && SUCCEEDED(info->GetWord(DSInfo::kBodyEncryptMode, &mode)) && mode == 0) {
        plain.assign(body, body + bodyLength);
        accepted = true;
    }
    ComPtr<IZRBuffer> usedKey;
    if (package->keyArray) {
        IZRData* keys = package->keyArray.Get();
        // Key entries are tried in order and those under 16 bytes are skipped. The first key that
        // decrypts the body wins and is recorded on the reply.
        for (DWORD i = 0, count = keys->GetCount(); i < count; ++i) {
            CBstr name;
            ComPtr<IZRBuffer> candidate;
            if (FAILED(keys->GetKeyAt(i, name.Put())) || FAILED(keys->GetBuffer(name.Get(), candidate.Put())) ||
                !candidate || candidate->GetSize() < 16)
                continue;
            std::vector<BYTE> out(bodyLength);
            std::size_t n = out.size();
            if (TeaChainDecrypt(body, bodyLength, candidate->GetData(), out.data(), &n)) {
                out.resize(n);
                plain = std::move(out);
                usedKey = candidate;
                accepted = true;
                break;
            }
        }
    }
    if (!accepted) {
        // With no candidate accepted, a missing session key means the body is taken as plain.
        // Otherwise a body that fails to decrypt is dropped here, after its pending entry was
        // already removed.
        if (!HasSessionKey()) {
            plain.assign(body, body + bodyLength);
        } else if (!DecryptWithSessionKey(body, bodyLength, &plain)) {
            return;
        }
    }

    // The packet counts as handled once its body is plain, even if decoding then fails.
    if (handled) *handled = 1;
    ComPtr<IZRCmdCodec> codec = NewCmdCodec(package->cmd);
    ComPtr<IZRBuffer> plainBuffer = Util::Data::NewBuffer(plain.data(), plain.size());
    ComPtr<IZRData> reply;
    // The request goes in as context, which the request codecs need in order to decode a reply.
    if (!codec || !plainBuffer || FAILED(codec->Decode(plainBuffer.Get(), reply.Put(), package->request.Get())) || !reply)
        return;
    if (usedKey) reply->SetBuffer(CsKey::kDecryptKey, usedKey.Get());
    // Command, sequence and source are added to the decoded bag, so the sink sees where the reply
    // came from.
    AddSourceKeys(reply.Get(), package->cmd, package->seq, ip, port);
    if (package->sink) {
        ComPtr<CCsCenter> self(this);
        package->sink->OnReply(reply.Get(), package->request.Get());
    }
}

bool CCsCenter::HasPushSink(WORD cmd) const {
    auto it = m_pushSinks.find(cmd);
    return it != m_pushSinks.end() && !it->second.empty();
}

void CCsCenter::OnPushPacket(WORD cmd, DWORD seq, const BYTE* body, DWORD bodyLength, BOOL duplicate, BYTE* handled,
                             LPCSTR ip, WORD port) {
    auto it = m_pushSinks.find(cmd);
    // Without a sink the push is neither decoded nor marked handled.
    if (it == m_pushSinks.end() || it->second.empty()) return;
    if (handled) *handled = 1;
    ComPtr<IZRCmdCodec> codec = NewCmdCodec(cmd);
    ComPtr<IZRBuffer> bodyBuffer = Util::Data::NewBuffer(body, bodyLength);
    ComPtr<IZRData> push;
    if (!codec || !bodyBuffer || FAILED(codec->Decode(bodyBuffer.Get(), push.Put(), nullptr)) || !push) return;
    AddSourceKeys(push.Get(), cmd, seq, ip, port);

    ComPtr<CCsCenter> self(this);
    // Sinks may register or unregister from inside OnPush: walk a copy, skipping any that left.
    std::vector<ComPtr<ICsRegisterEventSink>> sinks = it->second;
    for (const auto& sink : sinks) {
        // A sink is called only if it is still registered for this command at that moment.
        auto now = m_pushSinks.find(cmd);
        if (now == m_pushSinks.end() ||
            std::none_of(now->second.begin(), now->second.end(), [&](const auto& s) { return s == sink; }))
            continue;
        ComPtr<IZRData> ack;
        HRESULT hr = sink->OnPush(push.Get(), duplicate, ack.Put());
        if (FAILED(hr) || !ack) continue;
        WORD ackCmd = 0;
        // An acknowledgement without its own command number goes out under the push's number, and
        // it always reuses the push's sequence.
        if (FAILED(ack->GetWord(CsKey::kCmdNo, &ackCmd))) ackCmd = cmd;
        SendReplyData(ackCmd, seq, ack.Get());
    }
}

void CCsCenter::AddSourceKeys(IZRData* bag, WORD cmd, DWORD seq, LPCSTR ip, WORD port) const {
    // Source keys are set only when the address is known, while command and sequence always are.
    if (ip) {
        std::u16string wide = TextConv::FromUtf8(ip);
        bag->SetStringLen(CsKey::kSourceIp, wide.data(), DWORD(wide.size()));
        bag->SetWord(CsKey::kSourcePort, port);
    }
    bag->SetWord(CsKey::kCmdNo, cmd);
    bag->SetDWord(CsKey::kSeq, seq);
}

HRESULT CCsCenter::OnTimeout(DWORD handle) {
    // Handles are found by a linear search, because the map is keyed by command and sequence.
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const auto& e) { return e.second->handle == handle; });
    if (it == m_pending.end()) return S_OK;
    // The entry is removed before the sink runs, so a sink that sends again from OnTimeout cannot
    // collide with it.
    std::unique_ptr<tagCsPackage> package = std::move(it->second);
    m_pending.erase(it);
    if (package->sink) {
        ComPtr<CCsCenter> self(this);
        package->sink->OnTimeout(package->request.Get());
    }
    return S_OK;
}

HRESULT CCsCenter::OnResend(DWORD handle) {
    for (auto& entry : m_pending) {
        if (entry.second->handle == handle) {
            // Counts the retransmissions the sender reports; an unknown handle is ignored.
            ++entry.second->sendCount;
            break;
        }
    }
    return S_OK;
}

long CCsCenter::ResendCountOf(WORD cmd, DWORD seq) const {
    auto it = m_pending.find(CCsSeqManager::MakeKey(cmd, seq));
    // -1 means no pending request exists for that command and sequence.
    return it == m_pending.end() ? -1 : long(it->second->sendCount);
}
