#pragma once
// IDispatch and its call records, and a table-driven implementation: an object lists its
// members (name, dispatch id, kind, parameter types, handler) and gets case-insensitive name
// look-up, argument-count checks and argument coercion for free.
#include "com/ComObject.h"
#include "com/Variant.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

struct ITypeInfo;  // type information is never provided; only its pointer type is needed

constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

/// Arguments of one Invoke, last argument first (rgvarg[0] is the last parameter).
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

/// Frees the strings of an EXCEPINFO and zeroes it.
void ClearExcepInfo(EXCEPINFO* info);

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPWSTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excep, UINT* argErr) = 0;

protected:
    ~IDispatch() = default;
};
LANYX_INTERFACE_ID(IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

/// One call as a table handler sees it.
struct DispatchCall {
    /// Arguments in parameter order (first parameter first), already converted to the declared
    /// types. For a property put the new value is the last one.
    std::span<CVariant> args;
    /// Where the handler writes its result; always valid (a scratch value when the caller
    /// wants none).
    VARIANT* result;
    /// May be null. Fill it (and return DISP_E_EXCEPTION) to report an error to a script.
    EXCEPINFO* excep;
};

using DispatchHandler = std::function<HRESULT(DispatchCall&)>;

enum class DispatchKind : WORD {
    Method = DISPATCH_METHOD,
    PropertyGet = DISPATCH_PROPERTYGET,
    PropertyPut = DISPATCH_PROPERTYPUT,
};

/// Members of one automation object. A property may have a get and a put entry under the
/// same name and id.
class DispatchTable {
public:
    struct Entry {
        std::u16string name;
        DISPID id;
        DispatchKind kind;
        /// Declared types; VT_VARIANT takes the argument as given (by-reference resolved).
        std::vector<VARTYPE> params;
        DispatchHandler handler;
    };

    DispatchTable& Add(std::u16string name, DISPID id, DispatchKind kind, std::vector<VARTYPE> params,
                       DispatchHandler handler);
    DispatchTable& Method(std::u16string name, DISPID id, std::vector<VARTYPE> params, DispatchHandler handler) {
        return Add(std::move(name), id, DispatchKind::Method, std::move(params), std::move(handler));
    }

    /// Case-insensitive; only the member name (names[0]) can be resolved: further names (named
    /// arguments) get DISPID_UNKNOWN and the result DISP_E_UNKNOWNNAME.
    HRESULT GetIDsOfNames(LPWSTR* names, UINT count, DISPID* ids) const;
    /// Checks kind, named arguments and count, converts the arguments and calls the handler.
    /// A conversion failure returns its code (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW) with *argErr
    /// the failing position in rgvarg. A handler's C++ exception becomes DISP_E_EXCEPTION.
    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) const;

    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

/// The IDispatch members over a DispatchTable, on any COM object base that supplies AddRef and
/// Release (its own count, or the controlling unknown of an aggregate).
template <class Base>
class DispatchMembers : public Base {
public:
    using Base::Base;

    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_INVALIDARG;
        *count = 0;  // no type information objects on this platform; names resolve through the table
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPWSTR* names, UINT count, LCID, DISPID* ids) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return m_table.GetIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override {
        if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        // The object must outlive a handler that drops the caller's last reference.
        this->AddRef();
        HRESULT hr = m_table.Invoke(id, flags, params, result, excep, argErr);
        this->Release();
        return hr;
    }

protected:
    DispatchTable& Table() { return m_table; }

private:
    DispatchTable m_table;
};

/// IDispatch for an object whose members are in a DispatchTable. I is IDispatch or an
/// interface derived from it; Others are further interfaces of the object.
template <class I = IDispatch, class... Others>
class DispatchObject : public DispatchMembers<ComObject<I, Others...>> {
protected:
    HRESULT QueryOtherInterface(REFIID riid, void** ppv) override {
        if constexpr (!std::is_same_v<I, IDispatch>) {
            if (riid == IidOf<IDispatch>()) {
                *ppv = static_cast<IDispatch*>(static_cast<I*>(this));
                this->AddRef();
                return S_OK;
            }
        }
        return ComObject<I, Others...>::QueryOtherInterface(riid, ppv);
    }
};

/// Looks `name` up and invokes it; `args` are in parameter order (first first) and are passed
/// as given. DISP_E_UNKNOWNNAME when the object does not know the name.
HRESULT InvokeByName(IDispatch* disp, std::u16string_view name, WORD flags, std::span<const VARIANT> args,
                     VARIANT* result, EXCEPINFO* excep = nullptr);
/// Reads a property (or the default value with DISPID_VALUE).
HRESULT GetDispatchProperty(IDispatch* disp, DISPID id, VARIANT* result);
