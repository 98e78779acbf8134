/*
 * Either takes a reference on a connection it is given or fetches the session bus asynchronously.
 * One cancellable lets the destructor stop any fetch that is still pending.
 */
#include "platform/shell/BusConnection.h"

#include <utility>

#include "common/ZRLog.h"

namespace Shell {

BusConnection::BusConnection(GDBusConnection* given, Ready ready)
    : m_cancellable(g_cancellable_new()), m_ready(std::move(ready)) {
    if (given) {
        // The added reference is what the destructor's g_clear_object releases; m_ready is never
        // called on this path.
        m_bus = G_DBUS_CONNECTION(g_object_ref(given));
        return;
    }
    m_fetching = true;
    g_bus_get(G_BUS_TYPE_SESSION, m_cancellable, &BusConnection::OnBusGot, this);
}

BusConnection::~BusConnection() {
    // Every pending callback sees the cancellation and leaves this object alone.
    g_cancellable_cancel(m_cancellable);
    g_clear_object(&m_cancellable);
    g_clear_object(&m_bus);
}

void BusConnection::OnBusGot(GObject*, GAsyncResult* result, gpointer self) {
    g_autoptr(GError) error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    // When cancelled, `self` may already be destroyed, so only the result is released.
    if (IsCancelled(error)) {
        g_clear_object(&bus);
        return;
    }
    auto* me = static_cast<BusConnection*>(self);
    if (!bus) ZRLOG_IF(1, 2, "Shell Log", "Shell Log:: no session bus: %s", error ? error->message : "");
    // Owns the reference from g_bus_get_finish (null on failure).
    me->m_bus = bus;
    me->m_fetching = false;
    if (me->m_ready) me->m_ready(bus);
}

}  // namespace Shell
