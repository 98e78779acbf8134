/*
 * Wraps the default GLib context of the UI thread. Post gives each function its own idle source.
 * Top-level tasks share one custom source, which reports ready only at depth 0 with no task
 * running and no hold active. RunOne records the loop depth where a task starts, so AtStepLevel
 * can tell a task's own nested wait from a callback that wait dispatched. SyncScope pushes depths
 * for the same test, and TaskOwner guards its tasks with a shared flag.
 */
#include "common/MainLoop.h"

#include <glib.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

GMainLoop* Loop() {
    // Created once on first use and never freed; Run and Quit act on this same loop.
    static GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
    return loop;
}

gboolean RunPosted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // One-shot: GLib then destroys the source and calls DeletePosted on the boxed function.
    return G_SOURCE_REMOVE;
}

void DeletePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The FIFO of top-level tasks and the source that runs them on the default context.
struct TopLevel {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool running = false;  // UI thread only
    int runDepth = 0;      // g_main_depth() where the running task started
    // Count of holds not yet released; any nonzero value keeps queued tasks from running.
    int held = 0;          // UI thread only
    GSource* source = nullptr;
};

bool g_quitting = false;
std::vector<int> g_syncDepths;  // depths of the open SyncScopes, innermost last

TopLevel& Tasks() {
    static TopLevel t;
    return t;
}

bool Ready(TopLevel& t) {
    // Checks the unlocked flags first, then reads the queue under the mutex because other threads
    // push to it.
    if (t.running || t.held > 0 || g_main_depth() != 0) return false;
    std::lock_guard<std::mutex> lock(t.mutex);
    return !t.tasks.empty();
}

bool RunOne(TopLevel& t) {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.tasks.empty()) return false;
        // Popped under the lock before running, so the task can post more, and other threads can
        // push, without deadlock.
        task = std::move(t.tasks.front());
        t.tasks.pop_front();
    }
    t.running = true;
    t.runDepth = g_main_depth();
    // The guard resets running even if the task throws, so later tasks are not blocked forever.
    struct Done {
        TopLevel& t;
        ~Done() { t.running = false; }
    } done{t};
    task();
    return true;
}

// prepare and check run outside any dispatch of this iteration, so g_main_depth() there is 0
// only for an iteration at the top level (not one pumped from inside a callback).
gboolean TopPrepare(GSource*, gint* timeout) {
    *timeout = -1;
    // A timeout of -1 means this source never wakes the loop by itself; PostTopLevel and
    // ReleaseTopLevel wake the context instead.
    return Ready(Tasks());
}
gboolean TopCheck(GSource*) { return Ready(Tasks()); }
gboolean TopDispatch(GSource*, GSourceFunc, gpointer) {
    // One task per pass lets the other sources (timers, sockets) have their turn in between.
    RunOne(Tasks());
    return G_SOURCE_CONTINUE;
}
GSourceFuncs g_topFuncs = {TopPrepare, TopCheck, TopDispatch, nullptr, nullptr, nullptr};

void EnsureSource(TopLevel& t) {
    // Called with t.mutex held.
    if (t.source) return;
    // Created lazily on the first post and left attached from then on.
    t.source = g_source_new(&g_topFuncs, sizeof(GSource));
    g_source_set_name(t.source, "MainLoop top-level tasks");
    g_source_set_priority(t.source, G_PRIORITY_DEFAULT);
    g_source_attach(t.source, g_main_context_default());
}

}  // namespace

namespace MainLoop {

void Post(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(src, RunPosted, boxed, DeletePosted);
    g_source_attach(src, g_main_context_default());
    // After attach the context holds its own reference, so the local one is dropped.
    g_source_unref(src);
}

void Run() {
    g_quitting = false;
    g_main_loop_run(Loop());
}
void Quit() {
    g_quitting = true;
    g_main_loop_quit(Loop());
    // Wakeup makes a blocked iteration return, so waits that check Quitting notice it.
    g_main_context_wakeup(g_main_context_default());
}
bool Quitting() { return g_quitting; }

bool Iterate(bool mayBlock) { return g_main_context_iteration(g_main_context_default(), mayBlock) != FALSE; }

bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(limit.count()) * 1000;
    bool timedOut = false;
    // The timer ends a blocking iteration at the limit even when nothing else fires. Example: a
    // limit of 250 ms sets end 250000 µs ahead and a 250 ms timeout.
    GSource* guard = g_timeout_source_new(static_cast<guint>(limit.count() > 0 ? limit.count() : 0));
    g_source_set_callback(
        guard, [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &timedOut,
        nullptr);
    g_source_attach(guard, g_main_context_default());
    while (!pred() && !timedOut && g_get_monotonic_time() < end) g_main_context_iteration(g_main_context_default(), TRUE);
    // Destroyed before returning because its callback writes to the local timedOut.
    g_source_destroy(guard);
    g_source_unref(guard);
    // Evaluated again, so the result reflects the state at return rather than why the loop
    // stopped.
    return pred();
}

void PostTopLevel(std::function<void()> fn) {
    TopLevel& t = Tasks();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        EnsureSource(t);
        t.tasks.push_back(std::move(fn));
    }
    // Wakes a context blocked in poll, so prepare runs again and sees the new task.
    g_main_context_wakeup(g_main_context_default());
}

bool AtTopLevel() { return !Tasks().running && g_main_depth() == 0; }

bool AtStepLevel() {
    const int depth = g_main_depth();
    // An open SyncScope at exactly this depth allows waits, but callbacks dispatched deeper do not
    // qualify.
    if (!g_syncDepths.empty() && g_syncDepths.back() == depth) return true;
    const TopLevel& t = Tasks();
    // Inside a task only the depth where it started counts; outside a task only depth 0 counts.
    return t.running ? depth == t.runDepth : depth == 0;
}

SyncScope::SyncScope() : m_depth(g_main_depth()) { g_syncDepths.push_back(m_depth); }
SyncScope::~SyncScope() {
    // Pops only when the innermost entry matches this scope's depth.
    if (!g_syncDepths.empty() && g_syncDepths.back() == m_depth) g_syncDepths.pop_back();
}

void HoldTopLevel() { ++Tasks().held; }
void ReleaseTopLevel() {
    TopLevel& t = Tasks();
    // Wakes the loop on the last release, so queued tasks run without waiting for another event.
    if (t.held > 0 && --t.held == 0) g_main_context_wakeup(g_main_context_default());
}
bool TopLevelHeld() { return Tasks().held > 0; }

std::size_t RunTopLevelTasks() {
    TopLevel& t = Tasks();
    std::size_t n = 0;
    while (AtTopLevel() && t.held == 0 && RunOne(t)) ++n;
    return n;
}

std::size_t PendingTopLevelTasks() {
    TopLevel& t = Tasks();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.tasks.size();
}

void TaskOwner::Post(std::function<void()> fn) {
    // Captures a weak pointer so queued tasks do not keep the flag alive. The task is skipped once
    // the owner has set the flag false or released it.
    std::weak_ptr<bool> alive = m_alive;
    PostTopLevel([alive, fn = std::move(fn)] {
        auto a = alive.lock();
        if (a && *a) fn();
    });
}

}  // namespace MainLoop
