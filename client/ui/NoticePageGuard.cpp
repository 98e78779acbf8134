/*
 * Keeps the notice page's web view apart from the rest of the client in two ways. CNoticeExternal
 * wraps an inner IDispatch and resolves only the names on kAllowed. Each DISPID the inner object
 * returns for such a name is recorded in m_granted, and Invoke refuses any id not recorded there,
 * so a name must resolve through GetIDsOfNames before its id can be called. CNoticeViewHost passes
 * browser events to the real host while m_view is set, but cancels navigation to any URL other
 * than m_pageUrl, refuses new windows and marks every load failure as handled. After Detach clears
 * m_view, navigations are cancelled and the other events are dropped.
 */
#include "client/ui/NoticePageGuard.h"

#include "com/TextCase.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <algorithm>

namespace {
// Log category shared by the notice code's log lines.
constexpr const char* kCategory = "NotifyMsg";
}

// No type information is offered, so a script can only reach members by name through
// GetIDsOfNames.
HRESULT CNoticeExternal::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_INVALIDARG;
    *count = 0;
    return S_OK;
}

HRESULT CNoticeExternal::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    // The out pointer is cleared even on failure, so the caller never sees an uninitialised value.
    if (info)
        *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT CNoticeExternal::GetIDsOfNames(REFIID riid, LPWSTR* names, UINT count, LCID lcid, DISPID* ids)
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    // Only names[0], the member name, is checked. Any further entries are argument names and go to
    // the inner object unchanged. A null first name becomes an empty view, which matches no
    // allowed name.
    const std::u16string_view name = names[0] ? std::u16string_view(names[0]) : std::u16string_view();
    // The comparison ignores case, so "EF_OPENINNEWWINDOW" passes just as "ef_OpenInNewWindow"
    // does.
    const bool allowed = std::any_of(std::begin(kAllowed), std::end(kAllowed),
                                     [&](const char16_t* a) { return TextCase::EqualsNoCase(name, a); });
    if (!allowed || !m_inner) {
        // Every id slot is set to DISPID_UNKNOWN, not just the first, as IDispatch callers expect
        // with DISP_E_UNKNOWNNAME.
        std::fill(ids, ids + count, DISPID_UNKNOWN);
        return DISP_E_UNKNOWNNAME;
    }
    const HRESULT hr = m_inner->GetIDsOfNames(riid, names, count, lcid, ids);
    // Only the member id is granted, and each id at most once, however often the page asks for the
    // name.
    if (SUCCEEDED(hr) && std::find(m_granted.begin(), m_granted.end(), ids[0]) == m_granted.end())
        m_granted.push_back(ids[0]);
    return hr;
}

HRESULT CNoticeExternal::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* excep, UINT* argErr)
{
    // A detached wrapper (null inner) and an ungranted id both fail the same way, so the page
    // cannot tell them apart.
    if (!m_inner || std::find(m_granted.begin(), m_granted.end(), id) == m_granted.end())
        return DISP_E_MEMBERNOTFOUND;
    // keep and inner hold this wrapper and the inner object for the length of the call, in case
    // the page releases them from inside it.
    ComPtr<IDispatch> keep(static_cast<IDispatch*>(this));
    ComPtr<IDispatch> inner = m_inner;
    return inner->Invoke(id, riid, lcid, flags, params, result, excep, argErr);
}

void CNoticeViewHost::OnBeforeNavigate(IWebView& web, const NavigationRequest& request, bool& cancel)
{
    // The match is exact string equality, so a different case, query or fragment is cancelled too.
    // A detached host cancels every navigation.
    if (!m_view || request.url != m_pageUrl) {
        ZRLOG(1, kCategory, "the notice page may not go to %s", TextConv::ToUtf8(request.url).c_str());
        cancel = true;
        return;
    }
    // A navigation that passes still reaches the view, which may cancel it as well.
    m_view->OnBeforeNavigate(web, request, cancel);
}

void CNoticeViewHost::OnNavigateComplete(IWebView& web, const std::u16string& url)
{
    if (m_view)
        m_view->OnNavigateComplete(web, url);
}

void CNoticeViewHost::OnTitleChange(IWebView& web, const std::u16string& title)
{
    if (m_view)
        m_view->OnTitleChange(web, title);
}

IWebView* CNoticeViewHost::OnNewWindow(IWebView&, const NewWindowRequest& request)
{
    // Only logged: the null return gives the browser no view to open the request in.
    ZRLOG(1, kCategory, "the notice page may not open %s", TextConv::ToUtf8(request.url).c_str());
    return nullptr;
}

bool CNoticeViewHost::OnLoadFailed(IWebView&, const LoadFailure& failure)
{
    ZRLOG(1, kCategory, "the notice page does not load: %s", TextConv::ToUtf8(failure.message).c_str());
    // True goes back for every failure, whatever its cause.
    return true;
}

bool CNoticeViewHost::OnScriptError(IWebView& web, const std::u16string& message, const std::u16string& url,
                                    int line)
{
    // A detached host returns false and leaves the error to the browser's default handling.
    return m_view && m_view->OnScriptError(web, message, url, line);
}

void CNoticeViewHost::OnProcessTerminated(IWebView& web, TerminationReason why)
{
    if (m_view)
        m_view->OnProcessTerminated(web, why);
}
