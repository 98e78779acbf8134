/*
 * Serves the platform's app manager object on a bus connection. OnMethod confirms that each caller
 * belongs to the same user before Handle dispatches on the method name. Registered clients are
 * kept in m_apps, and refused logins wait in m_pendingLogins until a matching RegisterApp arrives.
 * Most calls are recorded in m_calls and passed to the onRecord callback; ListApps and Calls read
 * this state back over the bus. A NameOwnerChanged subscription forgets clients whose connection
 * leaves the bus, and Visit relays a request to the last registered client, answering the caller
 * once that client replies.
 */
#include "tools/yomi/YomiService.h"

#include "api/YomiBus.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace {

// These are the values carried in "(i)" replies: kOk for success, kFalse when UnregisterApp finds
// no such app, and kFail for a refused LoginApp.
constexpr gint32 kOk = 0;
constexpr gint32 kFalse = 1;
constexpr gint32 kFail = static_cast<gint32>(0x80004005u);

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats printf-style into a std::string. The attribute lets the compiler check the arguments,
// and g_autofree frees the GLib buffer once it is copied into the result.
std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    g_autofree gchar* text = g_strdup_vprintf(fmt, args);
    va_end(args);
    return text;
}

}  // namespace

// Takes its own reference on the connection, which the destructor releases. If registration fails,
// m_registration stays 0 and Exported() reports false, since no GError is requested.
CYomiService::CYomiService(GDBusConnection* connection, std::function<void(const std::string&)> onRecord)
    : m_connection(G_DBUS_CONNECTION(g_object_ref(connection))), m_onRecord(std::move(onRecord)) {
    static const GDBusInterfaceVTable vtable = {OnMethod, nullptr, nullptr, {}};
    m_registration = g_dbus_connection_register_object(m_connection, YomiBus::kManagerPath,
                                                       YomiBus::ManagerInterfaceInfo(), &vtable, this, nullptr, nullptr);
    // A client that leaves the bus leaves the platform too.
    m_ownerWatch = g_dbus_connection_signal_subscribe(
        m_connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
            const gchar *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
            g_variant_get(params, "(&s&s&s)", &name, &oldOwner, &newOwner);
            // Only unique names (starting with ':') whose new owner is empty, meaning a connection
            // that left the bus, are dropped; well-known name changes are ignored.
            if (name && name[0] == ':' && newOwner && !*newOwner) static_cast<CYomiService*>(self)->DropSender(name);
        },
        this, nullptr);
}

// Undoes only what the constructor managed to set up, then drops the connection reference taken
// there.
CYomiService::~CYomiService() {
    if (m_ownerWatch) g_dbus_connection_signal_unsubscribe(m_connection, m_ownerWatch);
    if (m_registration) g_dbus_connection_unregister_object(m_connection, m_registration);
    g_object_unref(m_connection);
}

// The callback sees the line before it is moved into m_calls.
void CYomiService::Record(std::string line) {
    if (m_onRecord) m_onRecord(line);
    m_calls.push_back(std::move(line));
}

// The returned pointer points into m_apps and stops being valid after any insert or erase there.
// Matching on both sender and path lets one bus client register several API objects.
CYomiService::App* CYomiService::Find(const std::string& sender, const std::string& path) {
    for (App& a : m_apps) {
        if (a.sender == sender && a.path == path) return &a;
    }
    return nullptr;
}

// A sender's pending logins are discarded without a record; "Gone" is recorded only when at least
// one registered app was removed.
void CYomiService::DropSender(const std::string& sender) {
    std::erase_if(m_pendingLogins, [&](const App& a) { return a.sender == sender; });
    auto gone = std::remove_if(m_apps.begin(), m_apps.end(), [&](const App& a) { return a.sender == sender; });
    if (gone == m_apps.end()) return;
    m_apps.erase(gone, m_apps.end());
    Record("Gone " + sender);
}

// The GLib strings are copied into std::string, and args gets its own reference, so both stay
// valid if the same-user check calls back after OnMethod returns; the callback releases args once
// the call has been handled or refused.
void CYomiService::OnMethod(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* args, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<CYomiService*>(self);
    std::string from = sender ? sender : "";
    std::string name = method;
    g_variant_ref(args);
    YomiBus::CheckSameUser(connection, sender, [service, from, name, args, invocation](bool sameUser) {
        if (sameUser) service->Handle(from, name, args, invocation);
        else YomiBus::RefuseOtherUser(invocation);
        g_variant_unref(args);
    });
}

void CYomiService::Handle(const std::string& sender, const std::string& method, GVariant* args,
                          GDBusMethodInvocation* invocation) {
    // Wraps a single result code in the "(i)" reply these methods share.
    auto reply = [invocation](gint32 result) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", result));
    };
    if (method == "RegisterApp") {
        guint32 pid, wnd, uin, reserved, type;
        const gchar *uinText, *appClass, *path;
        g_variant_get(args, "(uu&suuu&s&o)", &pid, &wnd, &uinText, &uin, &reserved, &type, &appClass, &path);
        Record(Format("RegisterApp pid=%u wnd=%u uin_text=%s uin=%u reserved=%u type=%u class=%s app=%s", pid, wnd,
                      uinText, uin, reserved, type, appClass, path));
        App app;
        // Registering the same sender and path again keeps the earlier entry's fields, such as
        // loggedIn, but moves the entry to the end, where it becomes the visit target. The index
        // comes from the pointer's distance to the start of the vector.
        if (App* old = Find(sender, path)) {
            app = *old;
            m_apps.erase(m_apps.begin() + (old - m_apps.data()));
        }
        app.sender = sender;
        app.path = path;
        app.pid = pid;
        app.uinText = uinText;
        app.uin = uin;
        // Example: a refused LoginApp with uin 40001 leaves a pending entry; RegisterApp with uin
        // 40001 and the same text then sets loggedIn, while uin 40002 would not. Either way the
        // pending entry is removed.
        auto pending = std::find_if(m_pendingLogins.begin(), m_pendingLogins.end(),
                                    [&](const App& a) { return a.sender == sender && a.path == path; });
        if (pending != m_pendingLogins.end()) {
            // The answer to a refused login: it logs the client in as the uin it tried.
            if (pending->uin == uin && pending->uinText == uinText) app.loggedIn = true;
            m_pendingLogins.erase(pending);
        }
        m_apps.push_back(app);
        reply(kOk);
    } else if (method == "UnregisterApp") {
        const gchar* path;
        g_variant_get(args, "(&o)", &path);
        Record(Format("UnregisterApp app=%s", path));
        // Any pending login for this app is cleared even when the app is not registered.
        std::erase_if(m_pendingLogins, [&](const App& a) { return a.sender == sender && a.path == path; });
        App* app = Find(sender, path);
        if (app) m_apps.erase(m_apps.begin() + (app - m_apps.data()));
        reply(app ? kOk : kFalse);
    } else if (method == "LoginApp") {
        const gchar *name, *path, *uinText;
        guint32 uin;
        g_variant_get(args, "(&s&o&su)", &name, &path, &uinText, &uin);
        Record(Format("LoginApp name=%s app=%s uin_text=%s uin=%u", name, path, uinText, uin));
        // Only a registered client can log in. Another one is refused; it registers instead
        // (and does not try again), so its registration completes this login.
        App* app = Find(sender, path);
        // A registered app is updated in place. Otherwise any earlier pending login of the same
        // sender and path is replaced, so each pair has at most one.
        if (app) {
            app->loggedIn = true;
            app->uinText = uinText;
            app->uin = uin;
        } else {
            std::erase_if(m_pendingLogins, [&](const App& a) { return a.sender == sender && a.path == path; });
            App pending;
            pending.sender = sender;
            pending.path = path;
            pending.uinText = uinText;
            pending.uin = uin;
            m_pendingLogins.push_back(pending);
        }
        reply(app ? kOk : kFail);
    } else if (method == "Query") {
        const gchar* name;
        gint32 a, b, r1, r2, r3, flags;
        g_variant_get(args, "(&siiiiii)", &name, &a, &b, &r1, &r2, &r3, &flags);
        Record(Format("Query name=%s a=%d b=%d r=%d,%d,%d flags=%d", name, a, b, r1, r2, r3, flags));
        // The answer: how many clients are registered now.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ii)", kOk, static_cast<gint32>(m_apps.size())));
    } else if (method == "PrepareQuery") {
        const gchar* name;
        gint32 r1, r2, r3, kind, c;
        g_variant_get(args, "(&siiiii)", &name, &r1, &r2, &r3, &kind, &c);
        Record(Format("PrepareQuery name=%s r=%d,%d,%d kind=%d c=%d", name, r1, r2, r3, kind, c));
        // PrepareQuery is only recorded and always answered with kOk.
        reply(kOk);
    } else if (method == "Visit") {
        const gchar* request;
        g_variant_get(args, "(&s)", &request);
        // Visit answers the invocation itself, possibly after the client replies.
        Visit(request, invocation);
    } else if (method == "ListApps") {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(sosuub)"));
        // ListApps and Calls are not recorded, so reading the log does not change it.
        for (const App& a : m_apps)
            g_variant_builder_add(&b, "(sosuub)", a.sender.c_str(), a.path.c_str(), a.uinText.c_str(), a.uin, a.pid,
                                  a.loggedIn);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(sosuub))", &b));
    } else if (method == "Calls") {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (const std::string& c : m_calls) g_variant_builder_add(&b, "s", c.c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &b));
    } else {
        // An unknown method gets the standard UnknownMethod error, with the method name as its
        // message.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   method.c_str());
    }
}

void CYomiService::Visit(const std::string& request, GDBusMethodInvocation* invocation) {
    // Only the first 200 bytes of the request are recorded.
    Record("Visit " + request.substr(0, 200));
    // With no client registered, the caller gets an error at once instead of a forwarded call.
    if (m_apps.empty()) {
        g_dbus_method_invocation_return_dbus_error(invocation, "com.corvane.Yomi.Error.NoApp",
                                                   "No client is registered");
        return;
    }
    // The last registered client gets the request. The call does not auto-start a service and
    // waits up to 30 seconds. The invocation travels as user data and is answered once in the
    // callback, either with the client's "(i)" value or with its error.
    const App& app = m_apps.back();
    g_dbus_connection_call(
        m_connection, app.sender.c_str(), app.path.c_str(), YomiBus::kAppInterface, "WebPresence",
        g_variant_new("(s)", request.c_str()), G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* inv = static_cast<GDBusMethodInvocation*>(data);
            GError* error = nullptr;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (answer) {
                g_dbus_method_invocation_return_value(inv, answer);
                g_variant_unref(answer);
            } else {
                g_dbus_method_invocation_return_gerror(inv, error);
                g_clear_error(&error);
            }
        },
        invocation);
}
