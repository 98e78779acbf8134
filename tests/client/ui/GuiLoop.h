#pragma once
// Turning the main loop in the windows' GUI tests: until something holds, and until the X
// server has delivered all it has for us. Free of the X headers, whose global Window clashes
// with the window layer's class.
#include <gdk/gdk.h>
#include <glib.h>

namespace GuiLoop {

/// Turns the main loop until `done` holds or `seconds` pass.
template <typename Condition>
bool WaitFor(Condition done, int seconds = 10)
{
    const gint64 end = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
    // Wakes the loop now and then so that the condition is looked at without an event.
    const guint tick = g_timeout_add(10, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
    bool ok = true;
    while (!done()) {
        if (g_get_monotonic_time() > end) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
}

/// Delivers everything the X server has for us: a round trip, then the queue drained. A press
/// that starts a window drag must be handled before the next button event exists, as with a
/// hand on the mouse.
inline void Drain()
{
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace GuiLoop
