#pragma once
// CYomiAPI: the API object. The IM platform reaches the client through it (IZRIMAPI), the
// client registers with the platform's app manager through it (IZRIMAPIMgr), and automation
// callers get an event hub, per-process server locks and the client's identity (IYomiAPI).
#include "api/ApiDispatch.h"
#include "api/EventHub.h"
#include "api/HelperWindow.h"
#include "api/PlatformSetup.h"
#include "platform/imapi/LanyxHTMLView.h"
#include "platform/imapi/YomiInterfaces.h"
#include "platform/imapi/ZRIMAPI.h"

#include <functional>
#include <map>

class Registry;

/// What an API object is made with. Default() is the running client's; tests give their own.
struct YomiEnvironment {
    PlatformPaths paths;
    Registry* registry = nullptr;  // null: nothing is written to the registry
    /// The app manager's creation ("CoCreateInstance" of its class, out of process).
    std::function<HRESULT(IZRAppManager** out)> createAppManager;
    /// Whether a process is still running (for the lock table's clean-up).
    std::function<bool(DWORD pid)> processAlive;

    static YomiEnvironment Default();
};

class CYomiAPI final : public CApiDispatch<IYomiAPI, IZRIMAPI, IZRIMAPIMgr> {
public:
    /// Runs every construction step; none of them can fail the construction.
    explicit CYomiAPI(IUnknown* outer, YomiEnvironment env = YomiEnvironment::Default());

    // IYomiAPI
    HRESULT QueryInfo(VARIANT* pProperty) override;
    HRESULT SetInfo(VARIANT pProperty) override;
    HRESULT GetObj(VARIANT vObjectID, IDispatch** ppObject) override;
    HRESULT Call(LONG lID, VARIANT vProperty, VARIANT* pResult) override;
    HRESULT AddEventSink(IDispatch* pSink, LONG* plCookie) override;
    HRESULT RemoveEventSink(LONG lCookie) override;
    HRESULT SetEventFilter(LONG lCookie, VARIANT vObjectID, LONG bSpecSubObject, VARIANT vSubObjectID,
                           LONG lEvent) override;
    HRESULT GetEventFilter(LONG lCookie, VARIANT vObjectID, LONG bSpecSubObject, VARIANT vSubObjectID,
                           LONG* plEvent) override;
    HRESULT IsEventRegistered(VARIANT vObjectID, VARIANT vSubObjectIDs, LONG lEvent) override;
    HRESULT FireEvent(VARIANT vObjectID, VARIANT vSubObjectIDs, LONG lEvent, VARIANT vProperty) override;
    HRESULT AddAPIObject(VARIANT vObjectID, IDispatch* pObject) override;
    HRESULT LockServer(ULONG nProcessID) override;
    HRESULT UnlockServer(ULONG nProcessID) override;
    HRESULT GetLockCount(LONG* plCount) override;

    // IZRIMAPI
    HRESULT Initialize() override;
    HRESULT SetHost(IUnknown* host) override;
    HRESULT EnableVBZ(LONG enable) override;
    HRESULT GetAppInfo(IZRData** out) override;
    HRESULT GetObject(BSTR name, IDispatch** out) override;

    // IZRIMAPIMgr
    HRESULT Register(BSTR uinText, ULONG uin) override;
    HRESULT Login(BSTR uinText, ULONG uin) override;
    HRESULT Query(LONG a, LONG b, LONG* out, LONG c) override;
    HRESULT SetAppName(BSTR name) override;

    bool HasAppManager() const { return static_cast<bool>(m_appManager); }

protected:
    void* FindInterface(REFIID riid) override;

private:
    ~CYomiAPI() override;

    void BuildDispatchTable();
    void GetAppManager();
    IZRIMAPI* Self() { return static_cast<IZRIMAPI*>(this); }
    std::u16string Nick() const;

    YomiEnvironment m_env;
    ComPtr<IZRAppManager> m_appManager;
    CBstr m_appName;
    CHelperWindow m_helperWindow;
    CEventHub m_sinks;
    LONG m_lockCount = 0;
    std::map<DWORD, LONG> m_lockTable;
    ComPtr<ILanyxHTMLView> m_hostView;
    DWORD m_uin = 0;
    HWND m_hostMainWnd = nullptr;
    LONG m_vbzEnabled = 0;
};
