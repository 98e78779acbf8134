/*
 * Plays the server side of the desktop notification interface on the test's bus. TestService
 * registers the object described by kXml and routes each method call to OnCall. Notify requests
 * are recorded in notified and CloseNotification ids in closed, and tests wait for those vectors
 * to grow before checking them. Expire lets a test make the server end a notification on its own.
 * Ids come from a counter whose first value is 1, and a Notify that names an id to replace keeps
 * that id.
 */
#pragma once
// A desktop notification server that records every Notify and CloseNotification call.
#include <string>
#include <vector>

#include "tests/support/PrivateBus.h"

namespace TrayTest {

class FakeNotificationServer {
public:
    struct Notification {
        std::string appName;
        std::string appIcon;
        guint32 replacesId = 0;
        std::string summary;
        std::string body;
        gint32 expireTimeout = 0;
        guint32 id = 0;  // what the server answered
    };

    FakeNotificationServer()
        : m_service("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
                    [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                        OnCall(method, parameters, invocation);
                    }) {}

    [[nodiscard]] bool Start() { return m_service.Start(); }

    /// The server closes a notification by itself (reason 1: it expired).
    void Expire(guint32 id) {
        m_service.EmitSignal("org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, 1u));
    }

    std::vector<Notification> notified;
    std::vector<guint32> closed;

private:
    void OnCall(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        if (method == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            Notification n;
            g_autoptr(GVariantIter) actions = nullptr;
            g_autoptr(GVariantIter) hints = nullptr;
            // The &s conversions borrow strings from parameters, so they are copied into
            // std::string before the call is answered. actions and hints are read only so
            // g_autoptr can free them; they are not recorded.
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &n.replacesId, &icon, &summary, &body, &actions,
                          &hints, &n.expireTimeout);
            n.appName = app;
            n.appIcon = icon;
            n.summary = summary;
            n.body = body;
            // A replacing notification keeps the id it replaces. Otherwise the counter advances,
            // giving 1, 2, 3 and so on.
            n.id = n.replacesId ? n.replacesId : ++m_lastId;
            notified.push_back(n);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
        } else if (method == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            closed.push_back(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // The close is acknowledged first and then announced with NotificationClosed reason 3,
            // the same signal Expire sends with reason 1.
            m_service.EmitSignal("org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, 3u));
        } else if (method == "GetCapabilities") {
            const gchar* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else {
            // By the interface in kXml, the only method left is GetServerInformation, which gets
            // four fixed strings.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "lanyx", "1", "1.2"));
        }
    }

    // The introspection data that TestService registers. It fixes the argument types g_variant_get
    // expects in OnCall.
    static constexpr const char* kXml = R"xml(<node>
      <interface name="org.freedesktop.Notifications">
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
        </method>
        <method name="CloseNotification"><arg type="u" direction="in"/></method>
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="GetServerInformation">
          <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
        </method>
        <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
      </interface></node>)xml";
    guint32 m_lastId = 0;
    TestService m_service;
};

}  // namespace TrayTest
