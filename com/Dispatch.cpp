/*
 * Implements the table-driven IDispatch. DispatchTable resolves a member name to its id. Its
 * Invoke picks the entry by id and call kind, checks named arguments and the argument count,
 * coerces each argument to its declared type and runs the handler, turning C++ exceptions into COM
 * codes. The free helpers work from the caller's side of any IDispatch and build DISPPARAMS in
 * reversed order.
 */
#include "com/Dispatch.h"

#include "com/TextCase.h"

#include <exception>
#include <new>
#include <string>

// Expects a zeroed or previously filled record, since it frees whatever strings it finds before
// resetting every field.
void ClearExcepInfo(EXCEPINFO* info) {
    if (!info) return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    *info = EXCEPINFO{};
}

DispatchTable& DispatchTable::Add(std::u16string name, DISPID id, DispatchKind kind, std::vector<VARTYPE> params,
                                  DispatchHandler handler) {
    m_entries.push_back(Entry{std::move(name), id, kind, std::move(params), std::move(handler)});
    return *this;
}

HRESULT DispatchTable::GetIDsOfNames(LPWSTR* names, UINT count, DISPID* ids) const {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    // Only names[0] is searched; the first entry whose name matches case-insensitively supplies
    // the id, so a get and a put that share a name resolve to the same id.
    ids[0] = DISPID_UNKNOWN;
    if (names[0]) {
        std::u16string_view wanted(names[0]);
        for (const Entry& e : m_entries) {
            if (TextCase::EqualsNoCase(e.name, wanted)) {
                ids[0] = e.id;
                break;
            }
        }
    }
    if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // Further names count as unresolvable named arguments, so any count above 1 returns
    // DISP_E_UNKNOWNNAME even when the member name resolved.
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

namespace {

void FillException(EXCEPINFO* excep, const char* what) {
    if (!excep) return;
    ClearExcepInfo(excep);
    excep->scode = E_FAIL;
    std::string text = what ? what : "";
    // Each byte widens to one UTF-16 unit.
    std::u16string wide(text.begin(), text.end());  // exception texts are ours, plain ASCII
    excep->bstrDescription = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace

HRESULT DispatchTable::Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                              UINT* argErr) const {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // A null params is treated as a call with no arguments.
    if (!params) params = &none;
    if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
    if (params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs)) return E_INVALIDARG;

    const Entry* entry = nullptr;
    for (const Entry& e : m_entries) {
        // flags is a bit set, so a call passing DISPATCH_METHOD | DISPATCH_PROPERTYGET matches the
        // first entry of either kind with this id.
        if (e.id == id && (flags & static_cast<WORD>(e.kind))) {
            entry = &e;
            break;
        }
    }
    if (!entry) return DISP_E_MEMBERNOTFOUND;

    // The only named argument understood is the value of a property put.
    if (entry->kind == DispatchKind::PropertyPut) {
        // The earlier check guarantees rgdispidNamedArgs is non-null when cNamedArgs is 1, so
        // reading element 0 stays in bounds.
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTOPTIONAL;
    } else if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    // For a put the count includes the value, so the entry's params must list the value's type
    // last.
    if (params->cArgs != entry->params.size()) return DISP_E_BADPARAMCOUNT;

    // Parameter i (first first) sits at rgvarg[n - 1 - i]; a put's value (named) is rgvarg[0].
    const UINT n = params->cArgs;
    std::vector<CVariant> args(n);
    for (UINT i = 0; i < n; ++i) {
        // Both branches give 0 for the last parameter; with n = 3, parameters 0, 1 and 2 read
        // rgvarg[2], rgvarg[1] and rgvarg[0].
        UINT pos = (entry->kind == DispatchKind::PropertyPut && i + 1 == n) ? 0 : n - 1 - i;
        VARTYPE want = entry->params[i];
        HRESULT hr = want == VT_VARIANT ? VariantCopyInd(&args[i], &params->rgvarg[pos])
                                        : VariantChangeType(&args[i], &params->rgvarg[pos], 0, want);
        if (FAILED(hr)) {
            // Reports the rgvarg position, not the parameter index.
            if (argErr) *argErr = pos;
            return hr;
        }
    }

    CVariant scratch;
    VARIANT* out = result ? result : &scratch;
    // The caller's result is initialized before the handler runs, so the handler never sees its
    // old contents.
    if (result) VariantInit(result);
    DispatchCall call{std::span<CVariant>(args), out, excep};
    try {
        return entry->handler(call);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        FillException(excep, e.what());
        return DISP_E_EXCEPTION;
    } catch (...) {
        FillException(excep, "unknown error");
        return DISP_E_EXCEPTION;
    }
}

HRESULT InvokeByName(IDispatch* disp, std::u16string_view name, WORD flags, std::span<const VARIANT> args,
                     VARIANT* result, EXCEPINFO* excep) {
    if (!disp) return E_POINTER;
    std::u16string nameCopy(name);
    LPWSTR names[] = {nameCopy.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // Invoke wants them last first and is allowed to write through them.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    UINT argErr = 0;
    // The argument-error position is received but not passed back.
    return disp->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &params, result, excep, &argErr);
}

HRESULT GetDispatchProperty(IDispatch* disp, DISPID id, VARIANT* result) {
    if (!disp || !result) return E_POINTER;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    UINT argErr = 0;
    // No EXCEPINFO is supplied, so any exception details from the object never reach the caller.
    return disp->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, result, nullptr, &argErr);
}
