/*
 * Turns the push receiver's page calls and popups into agent records. CallPage looks the function
 * up in a table, takes each argument by position under the pushed field's name, and passes the
 * record to the event handler. ShowNotifyMsg does the same for the popup, and failure reports go
 * to standard error.
 */
#include "tools/agent/AgentPushHost.h"

#include "common/TextConv.h"

#include <cstdio>
#include <string_view>

namespace {

// What each pushed page call prints: the event name and, in the page's parameter order, the
// pushed field each value comes from (none for the constants the client fills in).
struct PageEvent {
    std::u16string_view function;
    const char* event;
    std::initializer_list<const char*> params;
};

// Each params entry lines up with the page call's argument at the same position; a nullptr skips
// that argument.
const PageEvent kPageEvents[] = {
    {u"es_appendMsgs", "message", {"dwCaseId", "strMsgContent", nullptr, "dwNewMsgId"}},
    {u"es_onNewCaseComing",
     "case",
     {"dwCaseId", "strCaseTitle", nullptr, "dwCustomerId", "strNickName", "createTime", "wCreateBy"}},
    {u"es_onCaseStatusChanged",
     "case-status",
     {"dwCaseId", nullptr, "dwCustomerId", "wOldStat", "wNewStat", "wSwitchSrcId", "wSwitchDestId", "dwGroupId"}},
    {u"es_onCasePointKFChanged",
     "worker-change",
     {"dwCaseId", nullptr, "dwCustomerId", nullptr, "wNewStat", "wSwitchSrcId", "wSwitchDestId", "dwGroupId",
      "strCaseTitle"}},
    {u"es_forceLogout", "forced-logout", {"dwLogoutReson"}},
};

// Unsigned and signed 32-bit values become numbers and BSTRs become UTF-8 text, with a null BSTR
// giving an empty text. Any other variant type is recorded as null.
void AddValue(AgentRecord& record, const char* key, const VARIANT& value) {
    switch (value.vt) {
    case VT_UI4: record.Num(key, value.ulVal); break;
    case VT_I4: record.Num(key, value.lVal); break;
    case VT_BSTR:
        record.Text(key, TextConv::ToUtf8(value.bstrVal ? std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal))
                                                        : std::u16string_view()));
        break;
    default: record.Nothing(key); break;
    }
}

}  // namespace

int CAgentPushHost::CallPage(const std::u16string& name, PageArgs args, VARIANT* result) {
    for (const PageEvent& e : kPageEvents) {
        if (e.function != name) continue;
        AgentRecord record(e.event);
        std::size_t position = 0;
        // Only the first matching table row is used. Missing trailing arguments are left out, and
        // extra arguments are ignored.
        for (const char* param : e.params) {
            if (param && position < args.size()) AddValue(record, param, args[position]);
            ++position;
        }
        Emit(record);
        break;
    }
    // The old result is cleared before 1 is written, so whatever it held is released.
    if (result && name == u"es_appendMsgs") {
        VariantClear(result);
        result->vt = VT_I4;
        result->lVal = 1;
    }
    return 1;
}

void CAgentPushHost::ShowNotifyMsg(const std::u16string& title, const std::u16string& content,
                                   const std::u16string& url) {
    AgentRecord record("trade-tips");
    record.Text("BZM_byteTitleGbk", TextConv::ToUtf8(title));
    record.Text("BZM_byteContentGbk", TextConv::ToUtf8(content));
    record.Text("BZM_byteUrlGbk", TextConv::ToUtf8(url));
    Emit(record);
}

void CAgentPushHost::AppendCgiInfo(int code, int value, const std::u16string&, const std::u16string& message) {
    std::fprintf(stderr, "lanyx-agent: failure report e=%d (%d): %s\n", code, value, TextConv::ToUtf8(message).c_str());
}
