/*
 * Serves org.freedesktop.Notifications on a private test bus through TestService and routes each
 * method call to OnCall. Notify calls are decoded into Notification records with their actions and
 * resident hint and answered with an id; CloseNotification calls are recorded and followed by a
 * NotificationClosed signal. Test code plays the user with Invoke, Dismiss and Expire, which only
 * emit signals, and reads notified and closed directly; Start must succeed before any client can
 * reach the server.
 */
#pragma once
// A desktop notification server that records every Notify (with its buttons and hints) and
// CloseNotification call, and plays the user: a button chosen, a notification dismissed.
#include <string>
#include <utility>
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
        // Either the replacesId the client sent or a new number from the server's counter.
        guint32 id = 0;  // what the server answered
        std::vector<std::pair<std::string, std::string>> actions;  // (key, label)
        bool resident = false;
        // Returns the label of action `key`, or an empty string if the notification has no such
        // action.
        std::string Label(const std::string& key) const {
            for (const auto& [k, label] : actions)
                if (k == key) return label;
            return {};
        }
    };

    // Registers the service name and object path with the interface in kXml; every incoming call
    // goes to OnCall.
    FakeNotificationServer()
        : m_service("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
                    [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                        OnCall(method, parameters, invocation);
                    }) {}

    /// `capabilities`: what GetCapabilities answers.
    explicit FakeNotificationServer(std::vector<std::string> capabilities) : FakeNotificationServer() {
        m_capabilities = std::move(capabilities);
    }

    [[nodiscard]] bool Start() { return m_service.Start(); }
    /// The server goes away, as a process that exits.
    void Stop() { m_service.Stop(); }

    /// The user chooses button `key` on notification `id` (the server's own rule, as GNOME's
    /// without "resident": the notification closes after the button).
    void Invoke(guint32 id, const std::string& key) {
        // ActionInvoked always goes out first; a NotificationClosed with reason 2 follows only
        // when closeAfterAction is set.
        m_service.EmitSignal("org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, key.c_str()));
        if (closeAfterAction) Closed(id, 2);
    }
    /// The user closes notification `id` (reason 2: dismissed).
    void Dismiss(guint32 id) { Closed(id, 2); }
    /// Closes after every button, whatever "resident" says.
    bool closeAfterAction = false;
    /// The server closes a notification by itself (reason 1: it expired).
    void Expire(guint32 id) { Closed(id, 1); }

    std::vector<Notification> notified;
    std::vector<guint32> closed;

private:
    void OnCall(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        if (method == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            Notification n;
            g_autoptr(GVariantIter) actions = nullptr;
            g_autoptr(GVariantIter) hints = nullptr;
            // The &s formats borrow strings from `parameters`, which lives only for this call, so
            // they are copied into the record before returning.
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &n.replacesId, &icon, &summary, &body, &actions,
                          &hints, &n.expireTimeout);
            n.appName = app;
            n.appIcon = icon;
            n.summary = summary;
            n.body = body;
            const gchar *key = nullptr, *label = nullptr;
            // Actions arrive as a flat list of key, label, key, label; a trailing key without a
            // label is dropped.
            while (g_variant_iter_next(actions, "&s", &key) && g_variant_iter_next(actions, "&s", &label))
                n.actions.emplace_back(key, label);
            const gchar* hint = nullptr;
            GVariant* value = nullptr;
            while (g_variant_iter_next(hints, "{&sv}", &hint, &value)) {
                // The hint counts only when its value is a boolean; otherwise resident stays
                // false.
                if (g_str_equal(hint, "resident") && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                    n.resident = g_variant_get_boolean(value);
                // Each value taken with the v format is a new reference and must be released here.
                g_variant_unref(value);
            }
            // A nonzero replacesId keeps that id; otherwise ids count up from 1. The first new
            // notification gets 1, and a later one sent with replacesId 1 also answers 1.
            n.id = n.replacesId ? n.replacesId : ++m_lastId;
            notified.push_back(n);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
        } else if (method == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            closed.push_back(id);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // The reply goes out before the signal, and the signal gives reason 3, closed by the
            // client.
            m_service.EmitSignal("org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, 3u));
        } else if (method == "GetCapabilities") {
            std::vector<const gchar*> caps;
            for (const std::string& c : m_capabilities) caps.push_back(c.c_str());
            // The ^as format needs a null-terminated array of strings.
            caps.push_back(nullptr);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps.data()));
        } else {
            // GetServerInformation is the only other method in kXml; it answers four fixed
            // strings.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "lanyx", "1", "1.2"));
        }
    }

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
        <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
      </interface></node>)xml";
    void Closed(guint32 id, guint32 reason) {
        m_service.EmitSignal("org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, reason));
    }

    // Without a list from the constructor, GetCapabilities answers only "body".
    std::vector<std::string> m_capabilities{"body"};
    guint32 m_lastId = 0;
    TestService m_service;
};

}  // namespace TrayTest
