#pragma once
// The IM platform's app manager, reached over the session bus: IZRAppManager calls become
// method calls on lanyx-yomi's service, and an IZRIMAPI handed to the manager is exported on
// the bus (as COM would marshal it) so that the platform can call the client back. Calls wait
// at most YomiBus::kCallTimeoutMs; a service that went away makes them fail, never crash.
#include "platform/imapi/ZRIMAPI.h"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>

constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108u);
constexpr HRESULT RPC_E_TIMEOUT = MakeHResult(0x8001011Fu);

class CAppManagerProxy final : public ComObject<IZRAppManager> {
public:
    /// Connects to the service on the session bus, bound to the process that owns its name
    /// now. REGDB_E_CLASSNOTREG when there is no bus or nobody owns the name.
    static HRESULT Create(IZRAppManager** out);
    /// The same on a given connection (tests use private buses).
    static HRESULT CreateOn(GDBusConnection* connection, IZRAppManager** out);

    HRESULT RegisterApp(DWORD processId, DWORD helperWnd, BSTR uinText, DWORD uin, DWORD reserved, DWORD appType,
                        BSTR appClass, IZRIMAPI* app) override;
    /// Tells the service and stops serving `app` on the bus. Takes no reference to `app`,
    /// which may be in its destructor.
    HRESULT UnregisterApp(IZRIMAPI* app) override;
    HRESULT Query(BSTR appName, LONG a, LONG b, LONG r1, LONG r2, LONG r3, LONG flags, LONG* result) override;
    HRESULT LoginApp(BSTR appName, IZRIMAPI* app, BSTR uinText, DWORD uin) override;
    HRESULT PrepareQuery(BSTR appName, LONG r1, LONG r2, LONG r3, LONG kind, LONG c) override;

private:
    struct Stub {
        IZRIMAPI* app = nullptr;  // not owned: alive while exported (its destructor unexports it)
        std::string path;
        guint registration = 0;
    };

    CAppManagerProxy(GDBusConnection* connection, std::string owner);
    ~CAppManagerProxy() override;

    /// The app's object path, exporting it first when needed; empty when that fails.
    std::string Export(IZRIMAPI* app);
    void Unexport(IZRIMAPI* app);
    /// One synchronous call with the bounded wait; the reply or null with *hr set.
    GVariant* CallService(const char* method, GVariant* args, const GVariantType* replyType, HRESULT* hr);

    static void OnAppMethod(GDBusConnection* connection, const gchar* sender, const gchar* path,
                            const gchar* interfaceName, const gchar* method, GVariant* args,
                            GDBusMethodInvocation* invocation, gpointer self);
    void ServeWebPresence(const std::string& path, std::string request, GDBusMethodInvocation* invocation);

    GDBusConnection* m_connection;
    std::string m_owner;  // the service's unique name: a restarted service is another one
    std::map<IZRIMAPI*, Stub> m_stubs;
};
