/*
 * Receives the dispatcher's pushes through a nested sink that forwards to OnPush. OnPush
 * acknowledges each push except the forced logout, resets the session's failure count, stops at
 * repeats, and dispatches on the command's low byte. Each handler reads its fields at once through
 * FieldReader and returns S_FALSE if any is missing or mistyped. Otherwise it posts the page call
 * and what follows it (sound, login window, popup) to m_tasks, which runs them later from the
 * loop's top level. Host and session are borrowed and checked for null at each use.
 */
#include "client/session/PushMsgReceiver.h"

#include "client/session/LanyxConfig.h"
#include "client/session/LanyxStatLogic.h"

#include "common/Clock.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <ctime>
#include <vector>

namespace {

constexpr int kLogLevel = 2;
constexpr const char* kNewMsgLog = "OnRecvPushNewMsg";

// Push kinds are the low byte of the command number, so 0x0101 in kPushCommands dispatches as
// kNewMsg.
constexpr BYTE kNewMsg = 0x01;
constexpr BYTE kNewCase = 0x03;
constexpr BYTE kStatChange = 0x05;
constexpr BYTE kForceLogout = 0x07;
constexpr BYTE kWorkerChange = 0x09;
constexpr BYTE kBazaroTips = 0x0B;

// Stands in the old-status place of a reassignment, which carries none.
constexpr ULONG kNoOldStat = 65535;

// Code and value handed to AppendCgiInfo when the new-message page call fails.
constexpr int kReportCode = 200;
constexpr int kReportValue = 200;
constexpr const char* kCallFailed = "调用JS失败";

/// Reads a handler's fields, remembering whether every one was there with its type.
class FieldReader {
public:
    // The bag is borrowed and must be non-null, since every getter dereferences it.
    explicit FieldReader(IZRData* bag) : m_bag(bag) {}
    bool Complete() const { return m_complete; }

    // A missing or mistyped field yields 0 or empty text, and reading goes on, so every field is
    // tried before the caller checks Complete().
    BYTE U8(LPCWSTR key) {
        BYTE v = 0;
        Note(m_bag->GetByte(key, &v));
        return v;
    }
    WORD U16(LPCWSTR key) {
        WORD v = 0;
        Note(m_bag->GetWord(key, &v));
        return v;
    }
    DWORD U32(LPCWSTR key) {
        DWORD v = 0;
        Note(m_bag->GetDWord(key, &v));
        return v;
    }
    /// A byte buffer as text: its bytes up to the first zero byte, decoded as UTF-8.
    std::u16string Text(LPCWSTR key) {
        ComPtr<IZRBuffer> buffer;
        Note(m_bag->GetBuffer(key, buffer.Put()));
        // A null, empty or data-less buffer reads as empty text; a failed getter has already been
        // recorded by Note.
        if (!buffer || buffer->GetSize() == 0 || !buffer->GetData()) return {};
        std::string_view bytes(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
        // find gives npos when there is no zero byte, and substr(0, npos) keeps the whole buffer;
        // bytes "ab\0cd" give u"ab".
        return TextConv::Utf8ToWide(bytes.substr(0, bytes.find('\0')));
    }

private:
    void Note(HRESULT hr) {
        // Once false it stays false for the rest of the reader's life.
        if (FAILED(hr)) m_complete = false;
    }
    IZRData* m_bag;
    bool m_complete = true;
};

/// Seconds since 1970 as local "%Y-%m-%d %H:%M:%S"; empty when the time cannot be converted.
std::u16string LocalTimeText(DWORD seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    char text[32];
    // strftime returns 0 when the text does not fit the 32 bytes, which gives empty text; a
    // four-digit year takes 19 characters.
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return TextConv::FromUtf8(std::string_view(text, n));
}

}  // namespace

/// The dispatcher's reference; cut loose before the receiver goes.
class CPushMsgReceiver::XYomiRegisterEventSink final : public ComObject<ICsRegisterEventSink> {
public:
    explicit XYomiRegisterEventSink(CPushMsgReceiver* owner) : m_owner(owner) {}
    // *ack is cleared first so that a detached sink acknowledges nothing and answers S_FALSE.
    HRESULT OnPush(IZRData* push, BOOL duplicate, IZRData** ack) override {
        if (ack) *ack = nullptr;
        return m_owner ? m_owner->OnPush(push, duplicate, ack) : S_FALSE;
    }
    void Detach() { m_owner = nullptr; }

private:
    CPushMsgReceiver* m_owner;
};

// The sink keeps a raw pointer back to this receiver; only the destructor's Detach stops a sink
// the dispatcher still holds from calling into a destroyed receiver.
CPushMsgReceiver::CPushMsgReceiver() : m_pSink(MakeComObject<XYomiRegisterEventSink>(this)) {}

CPushMsgReceiver::~CPushMsgReceiver() {
    // Each command is unregistered before the sink is detached.
    if (m_pCsCenter)
        for (WORD cmd : kPushCommands) m_pCsCenter->UnregisterPushSink(cmd, m_pSink.Get());
    m_pSink->Detach();
}

ICsRegisterEventSink* CPushMsgReceiver::Sink() const { return m_pSink.Get(); }

// A second call first unregisters from the previous center. The new center is stored even when
// null, and registrations made before a refused one stay in place.
bool CPushMsgReceiver::Initialise(ICsCenter* center) {
    if (m_pCsCenter)
        for (WORD cmd : kPushCommands) m_pCsCenter->UnregisterPushSink(cmd, m_pSink.Get());
    m_pCsCenter = ComPtr<ICsCenter>(center);
    if (!center) return false;
    for (WORD cmd : kPushCommands)
        if (FAILED(center->RegisterPushSink(cmd, m_pSink.Get()))) return false;
    return true;
}

ComPtr<IZRData> CPushMsgReceiver::MakeAck(WORD cmd, std::int64_t utcSeconds) {
    ComPtr<IZRData> ack = Util::Data::NewData();
    if (!ack) return ack;
    // Only the low byte is incremented, wrapping inside it: 0x0101 gives 0x0102, and 0x01FF gives
    // 0x0100.
    ack->SetWord(CsKey::kCmdNo, static_cast<WORD>((cmd & 0xFF00) | ((cmd + 1) & 0x00FF)));
    // Only the low 32 bits are sent: 0x100000005 seconds gives 5.
    ack->SetDWord(u"dwClientUTCTime", static_cast<DWORD>(static_cast<std::uint64_t>(utcSeconds) & 0xFFFFFFFFu));
    return ack;
}

// Silent only when both markers are present and "smt=1" is absent; failing any one of the three
// conditions rings.
bool CPushMsgReceiver::IsSilentMessage(std::u16string_view text) {
    return text.find(u"<y>100</y>") != std::u16string_view::npos && text.find(u"<y>2</y>") != std::u16string_view::npos &&
           text.find(u"smt=1") == std::u16string_view::npos;
}

HRESULT CPushMsgReceiver::OnPush(IZRData* push, BOOL duplicate, IZRData** ack) {
    if (ack) *ack = nullptr;
    WORD cmd = 0;
    // Without a command number nothing is acknowledged and no handler runs.
    if (!push || FAILED(push->GetWord(CsKey::kCmdNo, &cmd))) return S_FALSE;
    const BYTE kind = static_cast<BYTE>(cmd & 0xFF);
    // The forced logout is never acknowledged; every other push is, repeats included.
    if (kind != kForceLogout) {
        // The acknowledgement's reference passes to the caller.
        if (ack) *ack = MakeAck(cmd, Clock::Now()).Detach();
        if (m_pSession) m_pSession->ResetFailedCount();
    }
    // Repeats are acknowledged above but not handled a second time.
    if (duplicate) return S_OK;
    switch (kind) {
    case kNewMsg: return ReadPushNewMsg(push);
    case kNewCase: return OnRecvPushNewCase(push);
    case kStatChange: return OnRecvPushStatChange(push);
    case kForceLogout: return OnRecvPushForceLogout(push);
    case kWorkerChange: return OnRecvPushWorkerChange(push);
    case kBazaroTips: return OnRecvPushBazaroTipsMsg(push);
    default: return S_FALSE;
    }
}

// Without a host this returns 0, the same as a page failure, so the new-message path reports it.
int CPushMsgReceiver::CallPage(const char16_t* name, const std::vector<CVariant>& args, VARIANT* result) {
    if (!m_pHost) return 0;
    return m_pHost->CallPage(name, AsVariants(args), result);
}

void CPushMsgReceiver::PostPageCall(const char16_t* name, std::vector<CVariant> args) {
    // name is kept as a pointer until the task runs, so it must outlive the queue; every caller
    // passes a literal.
    m_tasks.Post([this, name, args = std::move(args)] { CallPage(name, args, nullptr); });
}

// ---------------------------------------------------------------------------------------------
// New message

HRESULT CPushMsgReceiver::ReadPushNewMsg(IZRData* push) {
    FieldReader f(push);
    tagNewMsg msg;
    msg.dwCustomerId = f.U32(u"dwCustomerId");
    msg.dwCaseId = f.U32(u"dwCaseId");
    msg.dwNewMsgId = f.U32(u"dwNewMsgId");
    msg.strText = f.Text(u"strMsgContent");
    // An incomplete push posts nothing.
    if (!f.Complete()) return S_FALSE;
    // The session's values are read now, not when the task runs, and stay 0 without a session.
    if (m_pSession) {
        msg.dwKFUin = m_pSession->GetKFUin();
        msg.dwKFExt = m_pSession->GetKFExt();
    }
    m_tasks.Post([this, msg = std::move(msg)] { OnRecvPushNewMsg(msg); });
    return S_OK;
}

void CPushMsgReceiver::OnRecvPushNewMsg(const tagNewMsg& msg) {
    const std::string text = TextConv::ToUtf8(msg.strText);
    ZRLOG(kLogLevel, kNewMsgLog, "OnRecvPushNewMsg bstrVal= %s", text.c_str());
    CVariant result;
    // Page arguments are the case id, the text, 0 and the message id, in that order.
    if (!CallPage(u"es_appendMsgs", {CVariant(ULONG(msg.dwCaseId)), CVariant(msg.strText), CVariant(ULONG(0)),
                                     CVariant(ULONG(msg.dwNewMsgId))},
                  &result)) {
        char head[160];
        // snprintf cuts the header at 159 bytes; the message text is appended after conversion, so
        // it is never cut.
        std::snprintf(head, sizeof head, "type:client|bossId:%u|workerId:%u|err_code:%ld|err_msg:%s|msg_body:uin:%u,",
                      msg.dwKFUin, msg.dwKFExt, 0L, kCallFailed, msg.dwCustomerId);
        if (m_pHost) m_pHost->AppendCgiInfo(kReportCode, kReportValue, u"", TextConv::FromUtf8(head) + msg.strText);
        ZRLOG(kLogLevel, kNewMsgLog, "%s", kCallFailed);
        return;
    }
    ZRLOG(kLogLevel, kNewMsgLog, "%s", "OnRecvPushNewMsg enter CallJavaScript es_appendMsgs");
    // Only a VT_I4 of exactly 1 goes on to the sound check.
    if (result.vt != VT_I4 || result.lVal != 1) {
        ZRLOG(kLogLevel, kNewMsgLog, "%s", "调用JS成功，但是返回值不是1");
        ZRLOG(kLogLevel, kNewMsgLog, "OnRecvPushNewMsg vtResult.vt类型= %u", static_cast<unsigned>(result.vt));
        return;
    }
    ZRLOG(kLogLevel, kNewMsgLog, "OnRecvPushNewMsg vtResult.lVal = %ld", static_cast<long>(result.lVal));
    if (!m_pHost || !m_pHost->GetAlterAudio()) return;
    ZRLOG(kLogLevel, kNewMsgLog, "OnRecvPushNewMsg bstrVal= %s", text.c_str());
    if (!IsSilentMessage(msg.strText)) m_pHost->PlaySound(ISessionHost::PushSound::NewMessage);
}

// ---------------------------------------------------------------------------------------------
// Cases

HRESULT CPushMsgReceiver::OnRecvPushNewCase(IZRData* push) {
    // The sound comes first: an incomplete new case still rings.
    if (m_pHost && m_pHost->GetAlterAudio()) m_pHost->PlaySound(ISessionHost::PushSound::NewCase);
    // The sound above has already played whether or not the fields turn out complete.
    FieldReader f(push);
    const WORD createBy = f.U16(u"wCreateBy");
    const DWORD caseId = f.U32(u"dwCaseId");
    const DWORD customerId = f.U32(u"dwCustomerId");
    std::u16string title = f.Text(u"strCaseTitle");
    std::u16string nickName = f.Text(u"strNickName");
    const DWORD createTime = f.U32(u"dwCreateTime");
    if (!f.Complete()) return S_FALSE;
    // Creation time goes out as local time text, empty if it cannot be converted.
    PostPageCall(u"es_onNewCaseComing", {CVariant(ULONG(caseId)), CVariant(title), CVariant(ULONG(0)),
                                         CVariant(ULONG(customerId)), CVariant(nickName),
                                         CVariant(LocalTimeText(createTime)), CVariant(ULONG(createBy))});
    return S_OK;
}

HRESULT CPushMsgReceiver::OnRecvPushStatChange(IZRData* push) {
    FieldReader f(push);
    const DWORD customerId = f.U32(u"dwCustomerId");
    const WORD oldStat = f.U16(u"wOldStat");
    const WORD newStat = f.U16(u"wNewStat");
    const WORD srcId = f.U16(u"wSwitchSrcId");
    const WORD destId = f.U16(u"wSwitchDestId");
    const DWORD caseId = f.U32(u"dwCaseId");
    if (!f.Complete()) return S_FALSE;
    // Group id is read at push time and is 0 without a session.
    const DWORD groupId = m_pSession ? m_pSession->GetGroupId() : 0;
    PostPageCall(u"es_onCaseStatusChanged",
                 {CVariant(ULONG(caseId)), CVariant(ULONG(0)), CVariant(ULONG(customerId)), CVariant(ULONG(oldStat)),
                  CVariant(ULONG(newStat)), CVariant(ULONG(srcId)), CVariant(ULONG(destId)), CVariant(ULONG(groupId))});
    return S_OK;
}

HRESULT CPushMsgReceiver::OnRecvPushWorkerChange(IZRData* push) {
    FieldReader f(push);
    const DWORD customerId = f.U32(u"dwCustomerId");
    const DWORD caseId = f.U32(u"dwCaseId");
    const WORD newStat = f.U16(u"wNewStat");
    const WORD srcId = f.U16(u"wSwitchSrcId");
    const WORD destId = f.U16(u"wSwitchDestId");
    std::u16string title = f.Text(u"strCaseTitle");
    if (!f.Complete()) return S_FALSE;
    const DWORD groupId = m_pSession ? m_pSession->GetGroupId() : 0;
    // Same argument shape as the status change, with kNoOldStat in the old-status slot and the
    // title appended.
    PostPageCall(u"es_onCasePointKFChanged",
                 {CVariant(ULONG(caseId)), CVariant(ULONG(0)), CVariant(ULONG(customerId)), CVariant(kNoOldStat),
                  CVariant(ULONG(newStat)), CVariant(ULONG(srcId)), CVariant(ULONG(destId)), CVariant(ULONG(groupId)),
                  CVariant(title)});
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Forced logout and trade tips

HRESULT CPushMsgReceiver::OnRecvPushForceLogout(IZRData* push) {
    DWORD reason = 0;
    // A logout without a reason counts as handled but does nothing: the session stays online and
    // the page is not called.
    if (FAILED(push->GetDWord(u"dwLogoutReson", &reason))) return S_OK;
    // Offline before anything else runs: datagrams after this one are dropped.
    if (m_pSession) m_pSession->GoOffline();
    // The page is told first; the login window is considered only after it returns.
    m_tasks.Post([this, reason] {
        CallPage(u"es_forceLogout", {CVariant(ULONG(reason))}, nullptr);
        // A session begun while the page answered keeps its windows.
        if (!m_pHost || (m_pSession && m_pSession->IsOnline())) return;
        // Reason kReasonYomi selects the "logout_yomi" config entry; any other reason selects
        // "logout".
        m_pHost->ShowLoginWindow(GetConfigString(u"url", reason == kReasonYomi ? u"logout_yomi" : u"logout"));
    });
    return S_OK;
}

HRESULT CPushMsgReceiver::OnRecvPushBazaroTipsMsg(IZRData* push) {
    // With tips disabled or no host, nothing is read and the push counts as handled.
    if (!m_pHost || !m_pHost->GetShowTips()) {
        ZRLOG_IF(2, kLogLevel, "Tips Log", "%s", "Tips Log:: 收到交易提醒，但是设置了不显示");
        return S_OK;
    }
    FieldReader f(push);
    // The numbers only have to be there; the texts are UTF-8 whatever their keys say.
    f.U8(u"BZM_cMainType");
    f.U8(u"BZM_cSubType");
    f.U8(u"BZM_cOpenPageType");
    f.U16(u"BZM_wBrowerWidth");
    f.U16(u"BZM_wBrowerHight");
    f.U16(u"BZM_wTitleLen");
    f.U16(u"BZM_wContentLen");
    f.U16(u"BZM_wUrlLen");
    std::u16string title = f.Text(u"BZM_byteTitleGbk");
    std::u16string content = f.Text(u"BZM_byteContentGbk");
    std::u16string url = f.Text(u"BZM_byteUrlGbk");
    if (!f.Complete()) return S_FALSE;
    // The popup drives its own page: shown from the top level too.
    m_tasks.Post([this, title = std::move(title), content = std::move(content), url = std::move(url)] {
        if (m_pHost) m_pHost->ShowNotifyMsg(title, content, url);
    });
    return S_OK;
}
