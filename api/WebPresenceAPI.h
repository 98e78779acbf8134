#pragma once
// CZRWebPresenceAPI: the named object "WebPresence". Call(1, bag) reads the request in the
// bag's "WebPresencePara", brings the client's main window to the front and hands the visitor
// to the page through es_onVbzCreateCase.
#include "api/ApiDispatch.h"
#include "api/WebPresenceRequest.h"
#include "platform/imapi/LanyxHTMLView.h"
#include "platform/imapi/YomiInterfaces.h"

class CZRWebPresenceAPI final : public CApiDispatch<IYomiObject> {
public:
    explicit CZRWebPresenceAPI(IUnknown* outer);

    /// A VT_BSTR "WebPresence"; E_INVALIDARG for a null pName.
    HRESULT get_Name(VARIANT* pName) override;
    /// lID 1 handles the request in vProperty (an IYomiParams): E_FAIL for a wrong argument,
    /// a missing or zero uin. Other ids do nothing. pResult is never written, but must not be
    /// null (E_INVALIDARG).
    HRESULT Call(LONG lID, VARIANT vProperty, VARIANT* pResult) override;

    /// Holds `view` (one reference); the same pointer again changes nothing.
    void SetHostView(ILanyxHTMLView* view);

protected:
    void* FindInterface(REFIID riid) override;

private:
    HRESULT HandleRequest(const VARIANT& vProperty);
    void BringMainWindowForward();

    std::u16string m_name = u"WebPresence";
    WebPresenceRequest m_request;
    ComPtr<ILanyxHTMLView> m_hostView;
};
