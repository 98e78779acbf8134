/*
 * Parses the D-Bus introspection XML once and hands out its two interface descriptions, and
 * decides asynchronously whether a D-Bus caller runs as the same Unix user as this process.
 * CheckSameUser moves the caller's callback to the heap and gives ownership to exactly one
 * completion path: an idle source when there is no sender, or the bus call's reply handler
 * otherwise. Each path invokes the callback once and frees it. RefuseOtherUser is the matching
 * error reply for a method handler whose check came back false.
 */
#include "api/YomiBus.h"

#include <unistd.h>

namespace YomiBus {
namespace {

// One node holds both interfaces, the manager and the app, so a single parse serves
// ManagerInterfaceInfo and AppInterfaceInfo.
constexpr const char* kXml = R"XML(<node>
  <interface name="com.corvane.Yomi.AppManager1">
    <method name="RegisterApp">
      <arg direction="in" type="u" name="process_id"/>
      <arg direction="in" type="u" name="helper_window"/>
      <arg direction="in" type="s" name="uin_text"/>
      <arg direction="in" type="u" name="uin"/>
      <arg direction="in" type="u" name="reserved"/>
      <arg direction="in" type="u" name="app_type"/>
      <arg direction="in" type="s" name="app_class"/>
      <arg direction="in" type="o" name="app"/>
      <arg direction="out" type="i" name="result"/>
    </method>
    <method name="UnregisterApp">
      <arg direction="in" type="o" name="app"/>
      <arg direction="out" type="i" name="result"/>
    </method>
    <method name="Query">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="i" name="a"/>
      <arg direction="in" type="i" name="b"/>
      <arg direction="in" type="i" name="r1"/>
      <arg direction="in" type="i" name="r2"/>
      <arg direction="in" type="i" name="r3"/>
      <arg direction="in" type="i" name="flags"/>
      <arg direction="out" type="i" name="result"/>
      <arg direction="out" type="i" name="value"/>
    </method>
    <method name="LoginApp">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="o" name="app"/>
      <arg direction="in" type="s" name="uin_text"/>
      <arg direction="in" type="u" name="uin"/>
      <arg direction="out" type="i" name="result"/>
    </method>
    <method name="PrepareQuery">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="i" name="r1"/>
      <arg direction="in" type="i" name="r2"/>
      <arg direction="in" type="i" name="r3"/>
      <arg direction="in" type="i" name="kind"/>
      <arg direction="in" type="i" name="c"/>
      <arg direction="out" type="i" name="result"/>
    </method>
    <method name="Visit">
      <arg direction="in" type="s" name="request"/>
      <arg direction="out" type="i" name="result"/>
    </method>
    <method name="ListApps">
      <arg direction="out" type="a(sosuub)" name="apps"/>
    </method>
    <method name="Calls">
      <arg direction="out" type="as" name="calls"/>
    </method>
  </interface>
  <interface name="com.corvane.Yomi.App1">
    <method name="WebPresence">
      <arg direction="in" type="s" name="request"/>
      <arg direction="out" type="i" name="result"/>
    </method>
  </interface>
</node>)XML";

GDBusNodeInfo* Node() {
    // A function-local static is initialised once, and C++ makes that thread-safe; the node is
    // never freed, so the interface pointers handed out stay valid for the whole process.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    return node;
}

}  // namespace

// The returned info belongs to the node and no reference is taken, so callers must not unref it.
GDBusInterfaceInfo* ManagerInterfaceInfo() { return g_dbus_node_info_lookup_interface(Node(), kManagerInterface); }
GDBusInterfaceInfo* AppInterfaceInfo() { return g_dbus_node_info_lookup_interface(Node(), kAppInterface); }

void CheckSameUser(GDBusConnection* connection, const char* sender, std::function<void(bool)> done) {
    // The std::function goes to the heap so its pointer can travel through GLib's gpointer user
    // data.
    auto* pending = new std::function<void(bool)>(std::move(done));
    // Even with no bus to ask, the answer goes through an idle source so that done never runs
    // before this function returns.
    if (!sender) {
        // A peer-to-peer connection has no bus to ask; its peer was checked when it connected.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) {
                (*static_cast<std::function<void(bool)>*>(data))(true);
                // Returning G_SOURCE_REMOVE makes the idle run once; GLib then calls the destroy
                // notify below, which deletes the callback.
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<std::function<void(bool)>*>(data); });
        return;
    }
    // The bus daemon reports the sender's Unix uid. The reply must match the type (u), and the
    // call gives up after kCallTimeoutMs; the handler runs on the caller's thread-default main
    // context.
    g_dbus_connection_call(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
        g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* callback = static_cast<std::function<void(bool)>*>(data);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Any failure, such as a timeout, an unknown sender or a type mismatch, counts as
            // another user.
            bool same = false;
            if (reply) {
                guint32 uid = 0;
                g_variant_get(reply, "(u)", &uid);
                // For example, a reply of uid 1000 in a process whose getuid() is 1000 gives true.
                same = uid == static_cast<guint32>(getuid());
                g_variant_unref(reply);
            } else {
                g_clear_error(&error);
            }
            (*callback)(same);
            // This path has no destroy notify, so the handler itself frees the callback after
            // calling it.
            delete callback;
        },
        pending);
}

// The standard AccessDenied error name lets any D-Bus client recognise the refusal; the reply
// consumes the invocation.
void RefuseOtherUser(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "Only the user who runs this service may call it");
}

}  // namespace YomiBus
