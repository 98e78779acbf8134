#pragma once
// IDispatch for the module's aggregatable classes: the members come from a DispatchTable, so
// scripts can call them by name. Every interface of such a class derives from IDispatch and
// shares this one implementation.
#include "ComAggregate.h"
#include "com/Dispatch.h"

template <class... Is>
class CApiDispatch : public CAggregatable<Is...> {
public:
    using CAggregatable<Is...>::CAggregatable;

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
        // A handler may drop the caller's last reference.
        IUnknown* self = this->Controlling();
        self->AddRef();
        HRESULT hr = m_table.Invoke(id, flags, params, result, excep, argErr);
        self->Release();
        return hr;
    }

protected:
    DispatchTable& Table() { return m_table; }

private:
    DispatchTable m_table;
};
