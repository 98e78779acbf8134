#pragma once
// The IM platform's interfaces: what the platform calls on the client's API object
// (IZRStdApp/IZRIMAPI), how the client registers with the platform (IZRIMAPIMgr), and the
// platform's own application manager (IZRAppManager), which lives in another process.
#include "com/Dispatch.h"
#include "common/ZRData.h"

struct IZRStdApp : IDispatch {
protected:
    ~IZRStdApp() = default;
};
LANYX_INTERFACE_ID(IZRStdApp, 0x2C1C620B, 0xC89D, 0x4085, 0xB0, 0xBC, 0x08, 0x8E, 0x28, 0xC6, 0x2E, 0x39);

struct IZRIMAPI : IZRStdApp {
    /// Does nothing; S_OK.
    virtual HRESULT Initialize() = 0;
    /// The client's main view (any interface of it; null cuts it loose). Switches web presence
    /// on. Always S_OK.
    virtual HRESULT SetHost(IUnknown* host) = 0;
    /// Switches web presence on or off; off unregisters from the app manager. Always S_OK.
    virtual HRESULT EnableVBZ(LONG enable) = 0;
    /// The client's identity as a new bag (one reference to the caller).
    virtual HRESULT GetAppInfo(IZRData** out) = 0;
    /// A named object: "WebPresence" only. E_NOTIMPL for other names.
    virtual HRESULT GetObject(BSTR name, IDispatch** out) = 0;

protected:
    ~IZRIMAPI() = default;
};
LANYX_INTERFACE_ID(IZRIMAPI, 0x4B803973, 0xF01D, 0x4E17, 0x9A, 0x4A, 0x11, 0xBD, 0xB9, 0x8B, 0xB8, 0xEA);

struct IZRIMAPIMgr : IDispatch {
    /// Stores `uin` and registers with the app manager. E_FAIL without one.
    virtual HRESULT Register(BSTR uinText, ULONG uin) = 0;
    /// Logs in with the app manager, falling back to Register when that fails.
    virtual HRESULT Login(BSTR uinText, ULONG uin) = 0;
    /// Asks the app manager; E_INVALIDARG for a null `out`, c == 0 or a == b == 0.
    virtual HRESULT Query(LONG a, LONG b, LONG* out, LONG c) = 0;
    /// Keeps a copy of `name` (null allowed) for Login and Query.
    virtual HRESULT SetAppName(BSTR name) = 0;

protected:
    ~IZRIMAPIMgr() = default;
};
LANYX_INTERFACE_ID(IZRIMAPIMgr, 0x305B1FAE, 0x9319, 0x4A00, 0x8C, 0x4F, 0x6F, 0xB9, 0x3E, 0xD5, 0x0F, 0x40);

/// The platform's application manager, reached out of process. Every call may fail when the
/// platform has gone away; failures come back as HRESULTs.
struct IZRAppManager : IUnknown {
    virtual HRESULT RegisterApp(DWORD processId, DWORD helperWnd, BSTR uinText, DWORD uin, DWORD reserved,
                                DWORD appType, BSTR appClass, IZRIMAPI* app) = 0;
    virtual HRESULT UnregisterApp(IZRIMAPI* app) = 0;
    virtual HRESULT Query(BSTR appName, LONG a, LONG b, LONG r1, LONG r2, LONG r3, LONG flags, LONG* result) = 0;
    virtual HRESULT LoginApp(BSTR appName, IZRIMAPI* app, BSTR uinText, DWORD uin) = 0;
    virtual HRESULT PrepareQuery(BSTR appName, LONG r1, LONG r2, LONG r3, LONG kind, LONG c) = 0;

protected:
    ~IZRAppManager() = default;
};
LANYX_INTERFACE_ID(IZRAppManager, 0x4534331A, 0x368F, 0x4565, 0xA9, 0xF2, 0x46, 0x10, 0x5A, 0x68, 0xF0, 0xDA);

/// The app manager's class.
constexpr CLSID CLSID_ZRAppManager = {0x4F7C9975, 0xECA1, 0x4190, {0xB0, 0xEB, 0xE3, 0x7B, 0xC5, 0xE4, 0x08, 0x93}};
