#include "common/MainLoop.h"

#include <glib.h>

#include <memory>

namespace {

GMainLoop* Loop() {
    static GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
    return loop;
}

gboolean RunPosted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void DeletePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

namespace MainLoop {

void Post(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(src, RunPosted, boxed, DeletePosted);
    g_source_attach(src, g_main_context_default());
    g_source_unref(src);
}

void Run() { g_main_loop_run(Loop()); }
void Quit() { g_main_loop_quit(Loop()); }

bool Iterate(bool mayBlock) { return g_main_context_iteration(g_main_context_default(), mayBlock) != FALSE; }

bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(limit.count()) * 1000;
    bool timedOut = false;
    GSource* guard = g_timeout_source_new(static_cast<guint>(limit.count() > 0 ? limit.count() : 0));
    g_source_set_callback(
        guard, [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &timedOut,
        nullptr);
    g_source_attach(guard, g_main_context_default());
    while (!pred() && !timedOut && g_get_monotonic_time() < end) g_main_context_iteration(g_main_context_default(), TRUE);
    g_source_destroy(guard);
    g_source_unref(guard);
    return pred();
}

}  // namespace MainLoop
