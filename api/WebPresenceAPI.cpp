/*
 * CZRWebPresenceAPI is the "WebPresence" object that scripts reach through dispatch. Call with id
 * 1 takes an IYomiParams bag, parses its "WebPresencePara" text into m_request, raises the host's
 * main window and calls the page's es_onVbzCreateCase. It passes the two signatures hex-encoded
 * and the uin as a number. The host view comes from SetHostView; without one, a request is parsed
 * and nothing more happens.
 */
#include "api/WebPresenceAPI.h"

#include "api/Encode.h"

#include <array>

CZRWebPresenceAPI::CZRWebPresenceAPI(IUnknown* outer) : CApiDispatch(outer) {
    // Dispatch id 1 is the Name property getter and id 2 is Call, which takes a VT_I4 id and a
    // VARIANT.
    Table()
        .Add(u"Name", 1, DispatchKind::PropertyGet, {}, [this](DispatchCall& c) { return get_Name(c.result); })
        .Method(u"Call", 2, {VT_I4, VT_VARIANT},
                [this](DispatchCall& c) { return Call(c.args[0].lVal, c.args[1], c.result); });
}

void* CZRWebPresenceAPI::FindInterface(REFIID riid) {
    // IDispatch resolves to the same pointer as IYomiObject, so dispatch calls reach this object's
    // table.
    if (riid == IidOf<IYomiObject>() || riid == IidOf<IDispatch>()) return static_cast<IYomiObject*>(this);
    return nullptr;
}

void CZRWebPresenceAPI::SetHostView(ILanyxHTMLView* view) {
    if (m_hostView.Get() == view) return;
    m_hostView = ComPtr<ILanyxHTMLView>(view);
}

HRESULT CZRWebPresenceAPI::get_Name(VARIANT* pName) {
    if (!pName) return E_INVALIDARG;
    CVariant name(m_name);
    // A copy that is not a BSTR or has a null text can only mean the string could not be
    // allocated.
    if (name.vt != VT_BSTR || !name.bstrVal) return E_OUTOFMEMORY;
    // Any earlier value in pName is freed before the new BSTR is moved into it.
    VariantClear(pName);
    name.Detach(pName);
    return S_OK;
}

HRESULT CZRWebPresenceAPI::Call(LONG lID, VARIANT vProperty, VARIANT* pResult) {
    if (!pResult) return E_INVALIDARG;
    if (lID != 1) return S_OK;
    return HandleRequest(vProperty);
}

HRESULT CZRWebPresenceAPI::HandleRequest(const VARIANT& vProperty) {
    if (vProperty.vt != VT_DISPATCH || !vProperty.pdispVal) return E_FAIL;
    ComPtr<IYomiParams> bag;
    if (FAILED(vProperty.pdispVal->QueryInterface(IidOf<IYomiParams>(), bag.PutVoid())) || !bag) return E_FAIL;

    CVariant key(u"WebPresencePara");
    CVariant value;
    bag->get_Value(key, &value);
    CVariant text;
    // An empty variant leaves the text empty. A value that cannot become a BSTR is replaced by "",
    // which then fails Parse for lack of "uin=".
    if (value.vt != VT_EMPTY && FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) text = CVariant(u"");
    if (!m_request.Parse(text.Text()) || m_request.uin == 0) return E_FAIL;

    if (!m_hostView) return S_OK;
    // The view may go away while the page runs; keep it for the whole call.
    ComPtr<ILanyxHTMLView> view = m_hostView;
    BringMainWindowForward();

    std::array<CVariant, 3> args{CVariant(Util::Encode::Encode16(m_request.sigu)),
                                 CVariant(Util::Encode::Encode16(m_request.sigt)), CVariant(ULONG{m_request.uin})};
    // Encoding failed to produce text, so nothing is passed to the page.
    if (args[0].vt != VT_BSTR || args[1].vt != VT_BSTR) return E_OUTOFMEMORY;
    view->CallJavaScript(u"es_onVbzCreateCase", args.data(), static_cast<UINT>(args.size()), nullptr);
    return S_OK;
}

void CZRWebPresenceAPI::BringMainWindowForward() {
    HWND main = nullptr;
    // Without a main window handle, there is nothing to raise.
    m_hostView->GetMainWnd(&main);
    if (!main) return;
    ComPtr<ILanyxWindowHost> windows;
    if (FAILED(m_hostView->QueryInterface(IidOf<ILanyxWindowHost>(), windows.PutVoid())) || !windows) return;
    windows->SetForegroundWindow(main);
    windows->SendMessage(main, kMsgRestoreActivate, 0, 0, nullptr);
}
