/*
 * Serves org.kde.StatusNotifierWatcher on a private test bus and records each
 * RegisterStatusNotifierItem call with its sender. The Answer chosen at construction decides
 * whether those calls succeed or fail with a D-Bus error; registrations are recorded either way.
 */
#pragma once
// A StatusNotifierWatcher that records who registered which item, or refuses everyone.
#include <string>
#include <vector>

#include "tests/support/PrivateBus.h"

namespace TrayTest {

class FakeStatusWatcher {
public:
    enum class Answer { Accept, Refuse };
    struct Registration {
        std::string sender;
        std::string service;
    };

    explicit FakeStatusWatcher(Answer answer = Answer::Accept)
        : m_service("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kXml,
                    [this, answer](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                        // Any other method, such as RegisterStatusNotifierHost, gets an empty
                        // success reply and is not recorded.
                        if (method != "RegisterStatusNotifierItem") {
                            g_dbus_method_invocation_return_value(invocation, nullptr);
                            return;
                        }
                        const gchar* service = nullptr;
                        g_variant_get(parameters, "(&s)", &service);
                        // Recorded before answering, so a refused registration still shows up in
                        // the list.
                        registrations.push_back({g_dbus_method_invocation_get_sender(invocation), service});
                        // A refusal is a D-Bus Failed error, which the client sees as a failed
                        // call.
                        if (answer == Answer::Refuse)
                            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                                       "no room in this panel");
                        else
                            g_dbus_method_invocation_return_value(invocation, nullptr);
                    }) {}

    [[nodiscard]] bool Start() { return m_service.Start(); }
    void Stop() { m_service.Stop(); }

    std::vector<Registration> registrations;

private:
    static constexpr const char* kXml = R"xml(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
      </interface></node>)xml";
    TestService m_service;
};

}  // namespace TrayTest
