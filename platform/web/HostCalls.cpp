/*
 * Carries out a page's host-side requests against automation objects. Resolve maps a name to a
 * DISPID, and InvokeExternal reverses the page-order arguments and calls Invoke. ServeCallExternal
 * unpacks a CallExternal frame into VARIANTs and packs the outcome into a reply.
 * DeliverScriptError tries the view's handler before falling back to logging or the host.
 */
#include "platform/web/HostCalls.h"

#include "platform/web/VariantWire.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"

namespace HostCalls {

bool Resolve(IDispatch* external, std::u16string_view name, DISPID* id) {
    if (!external) return false;
    // GetIDsOfNames takes a non-const LPWSTR, so the view is copied into owned, writable storage.
    std::u16string copy(name);
    LPWSTR names[1] = {copy.data()};
    return SUCCEEDED(external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, id));
}

HRESULT InvokeExternal(IDispatch* external, std::u16string_view name, std::vector<CVariant>& argsFirstFirst,
                       VARIANT* result, std::u16string& error) {
    if (!external) {
        error = u"no external object";
        return E_NOINTERFACE;
    }
    DISPID id = DISPID_UNKNOWN;
    if (!Resolve(external, name, &id)) {
        error = u"unknown method " + std::u16string(name);
        return DISP_E_UNKNOWNNAME;
    }
    // Invoke expects arguments last-first: page arguments (a, b, c) go into rgvarg as [c, b, a].
    std::vector<CVariant> lastFirst(argsFirstFirst.rbegin(), argsFirstFirst.rend());
    DISPPARAMS params{lastFirst.empty() ? nullptr : lastFirst.data(), nullptr, static_cast<UINT>(lastFirst.size()), 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    ComPtr<IDispatch> keep(external);  // a handler may drop the view's reference while it runs
    HRESULT hr = keep->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &params, result, &excep, &argErr);
    if (excep.bstrDescription) error.assign(excep.bstrDescription, SysStringLen(excep.bstrDescription));
    // When the object throws with a failing code of its own, that code replaces the generic
    // DISP_E_EXCEPTION so the caller sees the specific status.
    if (hr == DISP_E_EXCEPTION && FAILED(excep.scode)) hr = excep.scode;
    ClearExcepInfo(&excep);
    return hr;
}

WebWire::Frame ServeCallExternal(IDispatch* external, const WebWire::Frame& f) {
    using WebWire::MakeReply;
    const std::u16string name = f.values.empty() ? std::u16string() : TextConv::FromUtf8(f.values[0].s);
    // values[0] is the method name and each later value becomes one argument in page order; a
    // frame with only a name makes an empty argument list.
    std::vector<CVariant> args(f.values.size() > 1 ? f.values.size() - 1 : 0);
    for (std::size_t i = 0; i < args.size(); ++i) VariantWire::FromWire(f.values[i + 1], &args[i]);
    CVariant result;
    std::u16string error;
    const HRESULT hr = InvokeExternal(external, name, args, &result, error);
    if (FAILED(hr)) return MakeReply(f.id, f.page, hr, {}, TextConv::ToUtf8(error));
    return MakeReply(f.id, f.page, WebWire::kStatusOk, VariantWire::ToWire(result));
}

bool DeliverScriptError(IDispatch* handler, bool silent, IWebViewHost& host, IWebView& view,
                        const std::u16string& message, const std::u16string& url, int line) {
    if (handler) {
        // The array is already last-first for Invoke, so the handler receives (message, url,
        // line).
        CVariant args[3] = {CVariant(static_cast<LONG>(line)), CVariant(std::u16string_view(url)),
                            CVariant(std::u16string_view(message))};
        DISPPARAMS params{args, nullptr, 3, 0};
        CVariant result;
        ComPtr<IDispatch> keep(handler);
        if (SUCCEEDED(keep->Invoke(DISPID_VALUE, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &params, &result,
                                   nullptr, nullptr)) &&
            SUCCEEDED(result.ChangeType(VT_BOOL)) && result.boolVal != VARIANT_FALSE)
            return true;
    }
    if (silent) {
        ZRLOG(2, "WebView", "script error: %s at %s:%d", TextConv::ToUtf8(message).c_str(), TextConv::ToUtf8(url).c_str(),
              line);
        return true;
    }
    return host.OnScriptError(view, message, url, line);
}

}  // namespace HostCalls
