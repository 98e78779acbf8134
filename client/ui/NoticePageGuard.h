#pragma once
// What keeps the notification popup's page to itself. Notices are markup from the network:
// the page shows them, but the view that shows them must not become a door into the client.
//   - CNoticeExternal lets the page reach only the two methods "notifymsg.htm" uses.
//   - CNoticeViewHost keeps the view on its one built-in page: no navigation elsewhere, no new
//     windows, no error page in place of the notice.
#include "com/Dispatch.h"
#include "platform/web/WebView.h"

#include <string>
#include <vector>

class CNoticeExternal final : public ComObject<IDispatch> {
public:
    /// Methods of `inner` the page may call.
    static constexpr const char16_t* kAllowed[] = {u"ef_GetValueByParameter", u"ef_OpenInNewWindow"};

    explicit CNoticeExternal(IDispatch* inner) : m_inner(inner) {}

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    /// DISP_E_UNKNOWNNAME for every name but the allowed ones.
    HRESULT GetIDsOfNames(REFIID riid, LPWSTR* names, UINT count, LCID lcid, DISPID* ids) override;
    /// DISP_E_MEMBERNOTFOUND for any id not handed out by GetIDsOfNames.
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;

private:
    ComPtr<IDispatch> m_inner;
    std::vector<DISPID> m_granted;
};

/// Stands between a view and its browser: passes the browser's events on, except those that
/// would take the view away from `pageUrl`.
class CNoticeViewHost final : public IWebViewHost {
public:
    CNoticeViewHost(IWebViewHost& view, std::u16string pageUrl) : m_view(&view), m_pageUrl(std::move(pageUrl)) {}
    /// The view is gone: later events are dropped and navigations refused.
    void Detach() { m_view = nullptr; }

    void OnBeforeNavigate(IWebView& web, const NavigationRequest& request, bool& cancel) override;
    void OnNavigateComplete(IWebView& web, const std::u16string& url) override;
    void OnTitleChange(IWebView& web, const std::u16string& title) override;
    /// Refused: a notice opens nothing of its own.
    IWebView* OnNewWindow(IWebView& opener, const NewWindowRequest& request) override;
    /// Logged and swallowed: the popup shows no error page.
    bool OnLoadFailed(IWebView& web, const LoadFailure& failure) override;
    bool OnScriptError(IWebView& web, const std::u16string& message, const std::u16string& url, int line) override;
    void OnProcessTerminated(IWebView& web, TerminationReason why) override;

private:
    IWebViewHost* m_view;
    std::u16string m_pageUrl;
};
