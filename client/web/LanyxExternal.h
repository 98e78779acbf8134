#pragma once
// window.external of every page a CLanyxView shows: the 33 ef_ methods, dispatch ids 1 to 33
// in the order of ExternalMethods() (ExternalMethods.h), names case-insensitive, arguments
// coerced to the types listed there. A call with too few or too many arguments, or one that
// cannot be coerced, fails with the automation error (DISP_E_BADPARAMCOUNT,
// DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) and changes nothing.
//
// Addresses follow the rule of platform/shell/ExternalUrl.h: ef_OpenInNewWindow takes what may go to
// the desktop (http, https, mailto; "bazaro://openblank/<rest>" as "http://<rest>", and
// "bazaro://notify/" in the popup), ef_OpenInBackWindow only http and https. A refused address
// gets false, as when no window can be made, and a log line naming its scheme.
#include "com/Dispatch.h"

#include <string>
#include <vector>

class CLanyxView;

class CLanyxExternal final : public DispatchObject<IDispatch> {
public:
    static constexpr DISPID kMethodCount = 33;

    explicit CLanyxExternal(CLanyxView& view);
    /// The view is gone: every later call fails with E_UNEXPECTED.
    void Detach() { m_view = nullptr; }

private:
    using Body = HRESULT (*)(CLanyxView& view, DispatchCall& call);
    /// The method `name` of ExternalMethods(), with its dispatch id and parameter types.
    void Add(const char16_t* name, Body body);

    CLanyxView* m_view;
};
