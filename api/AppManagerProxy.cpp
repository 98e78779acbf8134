/*
 * Forwards IZRAppManager calls as synchronous D-Bus method calls to the service's unique owner
 * name, resolved once in CreateOn, and turns bus errors into RPC HRESULTs. Each IZRIMAPI passed to
 * RegisterApp or LoginApp is exported once as a D-Bus object, and its path is kept in m_stubs
 * keyed by the app pointer. UnregisterApp and the destructor remove those registrations. Calls
 * arriving on an exported path go to OnAppMethod, which accepts only WebPresence and checks the
 * caller's user asynchronously. ServeWebPresence then finds the app by path again and calls method
 * 1 of its WebPresence object with a parameter bag.
 */
#include "api/AppManagerProxy.h"

#include "api/YomiBus.h"
#include "api/YomiParams.h"
#include "common/TextConv.h"
#include "platform/imapi/YomiInterfaces.h"

#include <atomic>
#include <unistd.h>

namespace {

// Converts by the BSTR's stored length, so embedded nulls are kept; a null BSTR gives an empty
// string.
std::string Utf8(BSTR b) { return b ? TextConv::ToUtf8(std::u16string_view(b, SysStringLen(b))) : std::string(); }

// Timeouts and missing replies map to RPC_E_TIMEOUT, and an absent name or closed connection to
// RPC_E_DISCONNECTED. Anything else, including a null error, maps to E_FAIL.
HRESULT FromError(const GError* error) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return RPC_E_TIMEOUT;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) return RPC_E_TIMEOUT;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
        return RPC_E_DISCONNECTED;
    return E_FAIL;
}

// Process-wide counter for the numeric tail of exported paths, starting at 1 and shared by every
// proxy, so paths from different proxies in one process differ.
std::atomic<unsigned> g_nextStub{1};

}  // namespace

HRESULT CAppManagerProxy::Create(IZRAppManager** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        g_clear_error(&error);
        return REGDB_E_CLASSNOTREG;
    }
    HRESULT hr = CreateOn(connection, out);
    // g_bus_get_sync returned a reference and the proxy takes its own in its constructor, so this
    // one is dropped whatever the result.
    g_object_unref(connection);
    return hr;
}

HRESULT CAppManagerProxy::CreateOn(GDBusConnection* connection, IZRAppManager** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A closed connection is reported like an unregistered class, not as a transport error.
    if (!connection || g_dbus_connection_is_closed(connection)) return REGDB_E_CLASSNOTREG;
    GError* error = nullptr;
    // Asks the bus daemon for the current unique owner of the well-known name. Any failure,
    // including no owner, ends in REGDB_E_CLASSNOTREG.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", YomiBus::kBusName), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, YomiBus::kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return REGDB_E_CLASSNOTREG;
    }
    const gchar* owner = nullptr;
    // The &s form borrows the string from the reply, so it is copied into ownerName before the
    // reply is unreferenced.
    g_variant_get(reply, "(&s)", &owner);
    std::string ownerName = owner ? owner : "";
    g_variant_unref(reply);
    // With a nothrow allocation a failure becomes E_OUTOFMEMORY; the connection reference is taken
    // inside the constructor.
    auto* proxy = new (std::nothrow) CAppManagerProxy(connection, ownerName);
    if (!proxy) return E_OUTOFMEMORY;
    *out = proxy;
    return S_OK;
}

CAppManagerProxy::CAppManagerProxy(GDBusConnection* connection, std::string owner)
    : m_connection(G_DBUS_CONNECTION(g_object_ref(connection))), m_owner(std::move(owner)) {}

// Every still-exported path is unregistered before the connection reference is dropped, so later
// calls to those paths do not land on this object.
CAppManagerProxy::~CAppManagerProxy() {
    for (auto& [app, stub] : m_stubs) g_dbus_connection_unregister_object(m_connection, stub.registration);
    m_stubs.clear();
    g_object_unref(m_connection);
}

// Calls the manager object on the owner bound at creation. NO_AUTO_START keeps a call to a
// vanished service from starting a new one. GDBus checks the reply against replyType, and the
// caller owns the returned reply.
GVariant* CAppManagerProxy::CallService(const char* method, GVariant* args, const GVariantType* replyType,
                                        HRESULT* hr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(m_connection, m_owner.c_str(), YomiBus::kManagerPath,
                                                  YomiBus::kManagerInterface, method, args, replyType,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, YomiBus::kCallTimeoutMs, nullptr,
                                                  &error);
    if (!reply) {
        *hr = FromError(error);
        g_clear_error(&error);
        return nullptr;
    }
    *hr = S_OK;
    return reply;
}

/// Replies of the form (i): the service's HRESULT, or the call's failure.
static HRESULT ResultOf(GVariant* reply, HRESULT callResult) {
    // A failed call passes its HRESULT through; otherwise the reply is consumed here.
    if (!reply) return callResult;
    gint32 result = 0;
    g_variant_get(reply, "(i)", &result);
    g_variant_unref(reply);
    // The service's gint32 is returned unchanged as the HRESULT, e.g. 0 stays S_OK.
    return result;
}

std::string CAppManagerProxy::Export(IZRIMAPI* app) {
    // An app already exported gets its existing path, so repeated RegisterApp and LoginApp calls
    // share one bus object.
    auto found = m_stubs.find(app);
    if (found != m_stubs.end()) return found->second.path;
    Stub stub;
    stub.app = app;
    // Path is prefix + "/p<pid>_<n>". For example, pid 4321 with counter 7 gives
    // "<prefix>/p4321_7", which keeps processes sharing the bus apart.
    stub.path = std::string(YomiBus::kAppPathPrefix) + "/p" + std::to_string(getpid()) + "_" +
                std::to_string(g_nextStub++);
    // Only method calls are handled, and the property get and set entries are null. The table is
    // static, so its address stays valid for the whole registration.
    static const GDBusInterfaceVTable vtable = {OnAppMethod, nullptr, nullptr, {}};
    GError* error = nullptr;
    // `this` is the user data handed to OnAppMethod. There is no destroy notify, so the
    // registration takes no reference to the proxy.
    stub.registration = g_dbus_connection_register_object(m_connection, stub.path.c_str(),
                                                          YomiBus::AppInterfaceInfo(), &vtable, this, nullptr, &error);
    // On failure nothing is recorded, and callers turn the empty path into E_FAIL.
    if (!stub.registration) {
        g_clear_error(&error);
        return {};
    }
    std::string path = stub.path;
    m_stubs.emplace(app, std::move(stub));
    return path;
}

void CAppManagerProxy::Unexport(IZRIMAPI* app) {
    auto found = m_stubs.find(app);
    // Unknown apps are ignored, so a second call for the same app does nothing.
    if (found == m_stubs.end()) return;
    g_dbus_connection_unregister_object(m_connection, found->second.registration);
    m_stubs.erase(found);
}

HRESULT CAppManagerProxy::RegisterApp(DWORD processId, DWORD helperWnd, BSTR uinText, DWORD uin, DWORD reserved,
                                      DWORD appType, BSTR appClass, IZRIMAPI* app) {
    if (!app) return E_POINTER;
    // Exporting comes before the call, so the path sent to the service already answers when it
    // calls back.
    std::string path = Export(app);
    if (path.empty()) return E_FAIL;
    HRESULT hr = S_OK;
    // Signature (uusuuuso) sends both BSTRs as UTF-8 and the object path last. The call consumes
    // the floating GVariant.
    GVariant* reply = CallService("RegisterApp",
                                  g_variant_new("(uusuuuso)", processId, helperWnd, Utf8(uinText).c_str(), uin,
                                                reserved, appType, Utf8(appClass).c_str(), path.c_str()),
                                  G_VARIANT_TYPE("(i)"), &hr);
    return ResultOf(reply, hr);
}

HRESULT CAppManagerProxy::UnregisterApp(IZRIMAPI* app) {
    auto found = m_stubs.find(app);
    // An app that was never exported yields S_FALSE without any bus traffic.
    if (found == m_stubs.end()) return S_FALSE;
    // The path is copied because Unexport erases the stub that holds it.
    std::string path = found->second.path;
    // Stop serving first: a call arriving during the wait below must not reach the app.
    Unexport(app);
    HRESULT hr = S_OK;
    GVariant* reply = CallService("UnregisterApp", g_variant_new("(o)", path.c_str()), G_VARIANT_TYPE("(i)"), &hr);
    return ResultOf(reply, hr);
}

HRESULT CAppManagerProxy::Query(BSTR appName, LONG a, LONG b, LONG r1, LONG r2, LONG r3, LONG flags, LONG* result) {
    if (!result) return E_POINTER;
    HRESULT hr = S_OK;
    // Reply (ii): the first value becomes the HRESULT and the second goes to *result. After a
    // failed call, *result is left as it was.
    GVariant* reply = CallService("Query", g_variant_new("(siiiiii)", Utf8(appName).c_str(), a, b, r1, r2, r3, flags),
                                  G_VARIANT_TYPE("(ii)"), &hr);
    if (!reply) return hr;
    gint32 answer = 0, value = 0;
    g_variant_get(reply, "(ii)", &answer, &value);
    g_variant_unref(reply);
    *result = value;
    return answer;
}

HRESULT CAppManagerProxy::LoginApp(BSTR appName, IZRIMAPI* app, BSTR uinText, DWORD uin) {
    if (!app) return E_POINTER;
    // As in RegisterApp, the app is exported (or its path reused) first; the path goes second in
    // (sosu).
    std::string path = Export(app);
    if (path.empty()) return E_FAIL;
    HRESULT hr = S_OK;
    GVariant* reply = CallService(
        "LoginApp", g_variant_new("(sosu)", Utf8(appName).c_str(), path.c_str(), Utf8(uinText).c_str(), uin),
        G_VARIANT_TYPE("(i)"), &hr);
    return ResultOf(reply, hr);
}

HRESULT CAppManagerProxy::PrepareQuery(BSTR appName, LONG r1, LONG r2, LONG r3, LONG kind, LONG c) {
    HRESULT hr = S_OK;
    // No app argument here, so nothing is exported.
    GVariant* reply = CallService("PrepareQuery", g_variant_new("(siiiii)", Utf8(appName).c_str(), r1, r2, r3, kind, c),
                                  G_VARIANT_TYPE("(i)"), &hr);
    return ResultOf(reply, hr);
}

void CAppManagerProxy::OnAppMethod(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar*,
                                   const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                                   gpointer self) {
    auto* proxy = static_cast<CAppManagerProxy*>(self);
    // Only the method name is checked, not the interface name.
    if (g_strcmp0(method, "WebPresence") != 0) {
        // Any other method gets UnknownMethod, with the method name as the message.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    const gchar* request = nullptr;
    // request borrows from args, so it is copied into the lambda before this function returns.
    g_variant_get(args, "(&s)", &request);
    // The proxy stays alive until the request has been served, even if the client lets go.
    ComPtr<IZRAppManager> keep(proxy);
    // The user check may finish later. The invocation is answered inside the callback, either
    // refused or served.
    YomiBus::CheckSameUser(
        connection, sender,
        [keep, proxy, objectPath = std::string(path), text = std::string(request ? request : ""),
         invocation](bool sameUser) mutable {
            if (!sameUser) {
                YomiBus::RefuseOtherUser(invocation);
                return;
            }
            // The app is looked up by path only now, since it may have unregistered while the
            // check was pending.
            proxy->ServeWebPresence(objectPath, std::move(text), invocation);
        });
}

void CAppManagerProxy::ServeWebPresence(const std::string& path, std::string request,
                                        GDBusMethodInvocation* invocation) {
    IZRIMAPI* target = nullptr;
    // Scans every stub for the path; paths are distinct, so at most one matches.
    for (auto& [app, stub] : m_stubs) {
        if (stub.path == path) target = app;
    }
    if (!target) {
        // An app gone in the meantime gets UnknownObject instead of a call.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                                   "The application has unregistered");
        return;
    }
    ComPtr<IZRIMAPI> app(target);
    HRESULT hr = E_FAIL;
    CBstr name(u"WebPresence");
    ComPtr<IDispatch> object;
    ComPtr<IYomiObject> presence;
    ComPtr<IYomiParams> bag = CYomiParams::Create();
    // The bag, the app's WebPresence object and its IYomiObject interface must all be obtained. If
    // any step fails, hr stays E_FAIL.
    if (bag && SUCCEEDED(app->GetObject(name.Get(), object.Put())) && object &&
        SUCCEEDED(object->QueryInterface(IidOf<IYomiObject>(), presence.PutVoid())) && presence) {
        // The request goes into the bag under WebPresencePara, converted back from UTF-8.
        bag->put_Value(CVariant(u"WebPresencePara"), CVariant(TextConv::FromUtf8(request)));
        CVariant property(static_cast<IDispatch*>(bag.Get()));
        CVariant result;
        // The bag goes to method 1 as an IDispatch; that call's HRESULT is what the bus caller
        // receives.
        hr = presence->Call(1, property, &result);
    }
    // Each path that reaches this point answers the invocation once, with the HRESULT as (i).
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", hr));
}
