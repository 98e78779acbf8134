#pragma once
// Using in-process COM servers without registration: create an object straight from a module
// file, unload such a module when it allows it, and GUIDs to and from text. Failures are
// returned as HRESULTs and logged; nothing is thrown.
#include "com/Bstr.h"
#include "com/ComBase.h"
#include "com/WinTypes.h"

namespace Util::Com {

/// Creates an object of `clsid` from the module at `dllPath` through its DllGetClassObject and
/// class factory. The module is loaded once (or used as already loaded) and stays loaded; the
/// caller owns the returned reference. E_POINTER for a null `out`; CO_E_DLLNOTFOUND when the
/// module cannot be loaded or exports no DllGetClassObject; otherwise the module's or the
/// factory's result.
HRESULT CreateObjectFromDllFile(LPCWSTR dllPath, REFCLSID clsid, REFIID iid, void** out, IUnknown* outer = nullptr);

/// Unloads a module loaded by CreateObjectFromDllFile when its DllCanUnloadNow answers S_OK.
/// E_INVALIDARG for a null path; CO_E_DLLNOTFOUND when it is not loaded; CO_E_ERRORINDLL when
/// it exports no DllCanUnloadNow; S_FALSE when it wants to stay.
HRESULT FreeComLibrary(LPCWSTR dllPath);

/// Accepts "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", the same 32 hex digits without dashes, and
/// whatever the class-id parser accepts (the braced form). Returns the parser's result.
HRESULT GuidFromString(LPCWSTR text, GUID& guid);

/// The braced upper-case form (38 characters), or without the braces (36) when `braces` is 0,
/// as a new BSTR the caller frees. E_POINTER for a null `out`.
HRESULT GuidToString(REFGUID guid, BSTR* out, int braces);

}  // namespace Util::Com
