/*
 * Declares the module's automation interfaces, all dispatch-based, with their interface
 * identifiers, plus the class, type library and application identifiers the module is known by.
 * IYomiAPI takes an object identifier and returns an IDispatch, gives each added event sink a
 * cookie that the filter and removal calls take back, fires events for an object and its
 * sub-objects, and takes and releases locks tagged with a process id, reporting a lock count.
 * IYomiParams reads and writes values by key and exposes its keys and values as dispatch objects.
 * IYomiObject is a named object whose Call has the same shape as IYomiAPI::Call.
 */
#pragma once
// The automation interfaces of the API module (described by its type library LanyxAPILib) and
// the identifiers of its classes.
#include "com/Dispatch.h"

struct IYomiAPI : IDispatch {
    virtual HRESULT QueryInfo(VARIANT* pProperty) = 0;
    virtual HRESULT SetInfo(VARIANT pProperty) = 0;
    virtual HRESULT GetObj(VARIANT vObjectID, IDispatch** ppObject) = 0;
    virtual HRESULT Call(LONG lID, VARIANT vProperty, VARIANT* pResult) = 0;
    virtual HRESULT AddEventSink(IDispatch* pSink, LONG* plCookie) = 0;
    virtual HRESULT RemoveEventSink(LONG lCookie) = 0;
    // The LONG lCookie is the value AddEventSink stored through plCookie; bSpecSubObject is a LONG
    // flag that tells whether vSubObjectID is meant, as automation signatures carry no bool.
    virtual HRESULT SetEventFilter(LONG lCookie, VARIANT vObjectID, LONG bSpecSubObject, VARIANT vSubObjectID,
                                   LONG lEvent) = 0;
    virtual HRESULT GetEventFilter(LONG lCookie, VARIANT vObjectID, LONG bSpecSubObject, VARIANT vSubObjectID,
                                   LONG* plEvent) = 0;
    virtual HRESULT IsEventRegistered(VARIANT vObjectID, VARIANT vSubObjectIDs, LONG lEvent) = 0;
    virtual HRESULT FireEvent(VARIANT vObjectID, VARIANT vSubObjectIDs, LONG lEvent, VARIANT vProperty) = 0;
    virtual HRESULT AddAPIObject(VARIANT vObjectID, IDispatch* pObject) = 0;
    virtual HRESULT LockServer(ULONG nProcessID) = 0;
    virtual HRESULT UnlockServer(ULONG nProcessID) = 0;
    virtual HRESULT GetLockCount(LONG* plCount) = 0;

protected:
    // Protected and non-virtual, so no caller can delete an implementation through this interface;
    // lifetime goes only through IUnknown's reference counting. The same holds for the two
    // interfaces below.
    ~IYomiAPI() = default;
};
LANYX_INTERFACE_ID(IYomiAPI, 0x192751BF, 0x2639, 0x487D, 0xB9, 0x7E, 0x67, 0xEF, 0xFF, 0xC6, 0x28, 0x22);

/// First dispatch identifier of IYomiAPI's members, in table order.
constexpr DISPID kYomiApiDispidBase = 0x60020000;

struct IYomiParams : IDispatch {
    virtual HRESULT get_Count(LONG* plCount) = 0;
    virtual HRESULT get_Value(VARIANT vKey, VARIANT* pValue) = 0;
    virtual HRESULT put_Value(VARIANT vKey, VARIANT value) = 0;
    virtual HRESULT get_Keys(IDispatch** ppKeys) = 0;
    virtual HRESULT get_Values(IDispatch** ppValues) = 0;

protected:
    ~IYomiParams() = default;
};
LANYX_INTERFACE_ID(IYomiParams, 0x2859856E, 0x8195, 0x406B, 0x9E, 0x7E, 0x8F, 0x1D, 0x75, 0x47, 0x7E, 0x1A);

struct IYomiObject : IDispatch {
    virtual HRESULT get_Name(VARIANT* pName) = 0;
    virtual HRESULT Call(LONG lID, VARIANT vProperty, VARIANT* pResult) = 0;

protected:
    ~IYomiObject() = default;
};
LANYX_INTERFACE_ID(IYomiObject, 0x713AF9A5, 0xE294, 0x4BD1, 0x83, 0x01, 0xA3, 0x11, 0x94, 0x56, 0x1B, 0xB9);

// Class identifiers, one per interface above, distinct from the interface identifiers bound by
// LANYX_INTERFACE_ID.
constexpr CLSID CLSID_YomiAPI = {0x97631BF1, 0xB6DA, 0x46E9, {0xBB, 0x6E, 0x89, 0x3D, 0xC5, 0xE0, 0x15, 0x78}};
constexpr CLSID CLSID_YomiParams = {0x9F59C869, 0x6220, 0x4E78, {0x8A, 0xB6, 0x87, 0x31, 0x4F, 0xAF, 0x4F, 0x2B}};
constexpr CLSID CLSID_YomiObject = {0x3D18375F, 0x860E, 0x46E6, {0x87, 0x32, 0x77, 0xEC, 0x5F, 0xA8, 0x4B, 0x04}};
// LIBID_LanyxAPILib identifies the type library that describes these interfaces, and
// APPID_LanyxAPI is the application identifier grouping the module's classes.
constexpr GUID LIBID_LanyxAPILib = {0x314319BA, 0x6A91, 0x486F, {0x8A, 0xA2, 0x8D, 0x6B, 0x76, 0x73, 0xDD, 0x19}};
constexpr GUID APPID_LanyxAPI = {0x265E1C85, 0x5940, 0x45C0, {0x98, 0xC5, 0x95, 0x9D, 0x0A, 0x50, 0x3D, 0x0A}};
