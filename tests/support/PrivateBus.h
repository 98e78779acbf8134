#pragma once
// A private session bus for the tray tests, and small D-Bus services written for them.
//
// The bus is started once per test program (each CTest case is its own process) before GTK
// opens the display, so the libraries that always use "the session bus" (dbusmenu) land on it.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace TrayTest {

/// Address of the private bus (valid once the environment is up).
const std::string& BusAddress();
/// A new connection to the private bus, as another process would have (owner: the caller).
GDBusConnection* Connect();
/// The process's own session bus connection (a new reference).
GDBusConnection* SessionBus();
/// Turns the main loop until pred() holds or `ms` milliseconds of real time pass.
bool WaitFor(const std::function<bool()>& pred, int ms = 5000);

/// A service on its own connection: owns `name`, exports one interface at `path`, and hands
/// every method call to `onCall`, which must answer the invocation.
class TestService {
public:
    using OnCall = std::function<void(const std::string& method, GVariant* parameters, GDBusMethodInvocation*)>;
    TestService(std::string name, std::string path, const char* interfaceXml, OnCall onCall);
    ~TestService();
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    /// Owns the name and waits until the bus confirms it.
    [[nodiscard]] bool Start();
    /// Gives the name up and closes the connection, as a process that exits.
    void Stop();
    GDBusConnection* Connection() const { return m_bus; }
    void EmitSignal(const char* interfaceName, const char* signal, GVariant* parameters);

private:
    std::string m_name;
    std::string m_path;
    GDBusNodeInfo* m_node = nullptr;
    OnCall m_onCall;
    GDBusConnection* m_bus = nullptr;
    guint m_registration = 0;
    guint m_owner = 0;
    bool m_owned = false;
};

/// The value of a property read the way a host reads it (Properties.Get), or null.
GVariant* GetProperty(GDBusConnection* bus, const std::string& service, const std::string& path,
                      const char* interfaceName, const char* property);
/// A method call from another process's point of view; null and `error` set on failure.
GVariant* Call(GDBusConnection* bus, const std::string& service, const std::string& path, const char* interfaceName,
               const char* method, GVariant* parameters, const char* replyType, GError** error = nullptr);

}  // namespace TrayTest
