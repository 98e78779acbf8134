#pragma once
// What a page's requests do on the host side, shared by the real view and the fake so that
// both resolve names, order arguments and treat script errors the same way.
#include "platform/web/BridgeWire.h"
#include "platform/web/WebView.h"

#include <string>
#include <vector>

namespace HostCalls {
/// Resolves `name` through the object's GetIDsOfNames (the object decides about case).
bool Resolve(IDispatch* external, std::u16string_view name, DISPID* id);
/// window.external.name(args): args in page order, handed to Invoke last-first. On failure
/// `error` holds the object's description, when it gave one.
HRESULT InvokeExternal(IDispatch* external, std::u16string_view name, std::vector<CVariant>& argsFirstFirst,
                       VARIANT* result, std::u16string& error);
/// A page's CallExternal request (name, then the arguments in page order) read into VARIANTs,
/// invoked through InvokeExternal, and its reply: the result, or the failure and its text.
WebWire::Frame ServeCallExternal(IDispatch* external, const WebWire::Frame& request);
/// A script error nobody in the page handled: the view's handler (DISPID_VALUE with message,
/// URL, line) first, then silence (logged) or the host. True when it counts as handled.
bool DeliverScriptError(IDispatch* handler, bool silent, IWebViewHost& host, IWebView& view,
                        const std::u16string& message, const std::u16string& url, int line);
}  // namespace HostCalls
