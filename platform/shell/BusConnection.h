#pragma once
// A D-Bus connection handed in by the caller, or the session bus fetched without blocking.
#include <gio/gio.h>

#include <functional>

namespace Shell {

class BusConnection {
public:
    /// Called once, on the main loop, when a fetched session bus arrives (null when there is
    /// none). Never called for a connection given to the constructor, nor after destruction.
    using Ready = std::function<void(GDBusConnection*)>;

    BusConnection(GDBusConnection* given, Ready ready);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    /// The connection, or null while it is being fetched or when there is none.
    [[nodiscard]] GDBusConnection* Get() const { return m_bus; }
    /// True while the session bus is still being fetched.
    [[nodiscard]] bool Fetching() const { return m_fetching; }
    /// Cancelled when this object goes away; pass it to every asynchronous call whose
    /// callback reaches back into the owner.
    [[nodiscard]] GCancellable* Cancellable() const { return m_cancellable; }

private:
    static void OnBusGot(GObject*, GAsyncResult* result, gpointer self);

    GDBusConnection* m_bus = nullptr;
    GCancellable* m_cancellable = nullptr;
    Ready m_ready;
    bool m_fetching = false;
};

/// True when `error` only says that this side gave up the call (its owner went away).
inline bool IsCancelled(const GError* error) {
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace Shell
