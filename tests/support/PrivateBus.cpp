/*
 * Sets up one private D-Bus session bus for the whole test program, then gives tests connections
 * to it, small services exported on it, and blocking call helpers that keep the main loop turning.
 * A Google Test global environment starts the bus before the first test and stops it after the
 * last, keeping its address in a file-level string that Connect and BusAddress read. TestService
 * holds a connection of its own, so calls made through Connect reach it as they would reach
 * another process. Call and WaitFor drive MainLoop, so a service served by this same loop can
 * answer while a test waits.
 */
#include "tests/support/PrivateBus.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "tests/support/SharedDisplay.h"
#include "common/MainLoop.h"

namespace TrayTest {
namespace {

// Empty until SetUp has run, so Connect has no bus to reach before then.
std::string g_address;

class PrivateBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // No accessibility bus (it would hold the session bus open at the end) and X11 only.
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
        g_setenv("GDK_BACKEND", "x11", TRUE);
        // The test bus must not reach a real desktop's services.
        g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // g_test_dbus_up unsets DISPLAY.
        const char* display = g_getenv("DISPLAY");
        // DISPLAY is saved before the bus starts and put back after it, so GTK can still open the
        // display.
        const std::string savedDisplay = display ? display : "";
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        // Starting the test bus points DBUS_SESSION_BUS_ADDRESS at it, so later session-bus
        // lookups in this process reach it.
        g_test_dbus_up(m_bus);
        g_address = g_test_dbus_get_bus_address(m_bus);
        if (!savedDisplay.empty()) g_setenv("DISPLAY", savedDisplay.c_str(), TRUE);
        // GTK starts only after the bus is up, the order the header requires for dbusmenu.
        TestDisplay::StartGtk();
    }
    void TearDown() override {
        g_test_dbus_down(m_bus);
        g_clear_object(&m_bus);
    }

private:
    GTestDBus* m_bus = nullptr;
};

// Registered during static initialization; Google Test takes ownership of the environment and
// calls SetUp before the first test.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

}  // namespace

const std::string& BusAddress() { return g_address; }

GDBusConnection* Connect() {
    g_autoptr(GError) error = nullptr;
    // The message-bus flag makes the connection register with the bus and get its own unique name,
    // as a separate process would.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // EXPECT_NE records a failure without stopping the test, so callers still get null back.
    EXPECT_NE(bus, nullptr) << (error ? error->message : "");
    // Without this, the connection closing would terminate the test process.
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

GDBusConnection* SessionBus() {
    g_autoptr(GError) error = nullptr;
    // Returns the process's shared session connection, which reaches the private bus through the
    // address set during SetUp.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(bus, nullptr) << (error ? error->message : "");
    return bus;
}

bool WaitFor(const std::function<bool()>& pred, int ms) { return MainLoop::RunUntil(pred, std::chrono::milliseconds(ms)); }

TestService::TestService(std::string name, std::string path, const char* interfaceXml, OnCall onCall)
    : m_name(std::move(name)), m_path(std::move(path)), m_node(g_dbus_node_info_new_for_xml(interfaceXml, nullptr)),
      m_onCall(std::move(onCall)) {}

// Stop releases the name and the connection first; only then is the parsed interface freed.
TestService::~TestService() {
    Stop();
    if (m_node) g_dbus_node_info_unref(m_node);
}

bool TestService::Start() {
    if (!m_node) return false;
    m_bus = Connect();
    if (!m_bus) return false;
    // Only method calls are handled: no property getter or setter is registered, and only the
    // first interface in the XML is exported.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
            // `this` is the user data, so a TestService must stay at one address while it is
            // started.
            static_cast<TestService*>(self)->m_onCall(method, parameters, invocation);
        },
        nullptr, nullptr, {}};
    m_registration = g_dbus_connection_register_object(m_bus, m_path.c_str(), m_node->interfaces[0], &vtable, this,
                                                       nullptr, nullptr);
    m_owner = g_bus_own_name_on_connection(
        m_bus, m_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<TestService*>(self)->m_owned = true; },
        nullptr, this, nullptr);
    // Waits up to 5 seconds for the name-acquired callback; if the name is never granted, m_owned
    // stays false and Start returns false.
    return m_registration && WaitFor([this] { return m_owned; });
}

void TestService::Stop() {
    // Stop does nothing when called twice or before Start, and the reset ids let Start run again.
    if (!m_bus) return;
    if (m_owner) g_bus_unown_name(m_owner);
    if (m_registration) g_dbus_connection_unregister_object(m_bus, m_registration);
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_clear_object(&m_bus);
    m_owner = m_registration = 0;
    m_owned = false;
}

void TestService::EmitSignal(const char* interfaceName, const char* signal, GVariant* parameters) {
    // A null destination broadcasts the signal; it needs a started service, since m_bus is null
    // otherwise.
    g_dbus_connection_emit_signal(m_bus, nullptr, m_path.c_str(), interfaceName, signal, parameters, nullptr);
}

GVariant* GetProperty(GDBusConnection* bus, const std::string& service, const std::string& path,
                      const char* interfaceName, const char* property) {
    GVariant* reply = Call(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interfaceName, property), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Unwraps the value from the (v) reply; the caller owns what is returned.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

GVariant* Call(GDBusConnection* bus, const std::string& service, const std::string& path, const char* interfaceName,
               const char* method, GVariant* parameters, const char* replyType, GError** error) {
    // Asynchronous underneath: the service answering may live on this very main loop.
    struct Pending {
        GVariant* reply = nullptr;
        GError* error = nullptr;
        bool done = false;
    } pending;
    // The 5-second D-Bus timeout is shorter than the 10-second wait, so the callback normally runs
    // before WaitFor gives up, and a timeout arrives as an error.
    g_dbus_connection_call(bus, service.c_str(), path.c_str(), interfaceName, method, parameters,
                           replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           [](GObject* source, GAsyncResult* result, gpointer data) {
                               auto* p = static_cast<Pending*>(data);
                               p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
                               p->done = true;
                           },
                           &pending);
    WaitFor([&] { return pending.done; }, 10000);
    // The error goes to the caller when one is asked for, and the caller then owns it; otherwise
    // it is freed here.
    if (pending.error) {
        if (error)
            *error = pending.error;
        else
            g_error_free(pending.error);
    }
    return pending.reply;
}

}  // namespace TrayTest
