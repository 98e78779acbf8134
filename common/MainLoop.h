#pragma once
// The GLib main loop of the user-interface thread, seen without GLib: run, quit, and post
// work to it from any thread.
//
// Top-level tasks are the queue behind the page-call port (client/web/PageCallPort.h, where
// the rule for page calls is written): they run one at a time, in the order posted, only at
// the top level of the loop, never inside another callback or inside a page call's wait.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace MainLoop {
/// Queues fn to run on the main loop (thread-safe; FIFO among posts).
void Post(std::function<void()> fn);
/// Runs the loop until Quit().
void Run();
/// Ends Run(), and with it every wait that watches Quitting() (a page call's own wait).
void Quit();
/// Quit() was called and Run() has not started again.
bool Quitting();
/// Runs one pass of the loop; blocks for an event when `mayBlock`. True when something ran.
bool Iterate(bool mayBlock);
/// Runs the loop until pred() holds or `limit` of real time passes; returns pred().
bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);

/// Queues fn as a top-level task (thread-safe). Tasks run in the order posted, one at a
/// time, when the loop is at its top level.
void PostTopLevel(std::function<void()> fn);
/// True when no main-loop callback and no top-level task is running on this thread.
bool AtTopLevel();
/// True where a nested wait may start without stalling another source: at the top level,
/// directly inside a top-level task, or directly inside a SyncScope (not in a callback that
/// a wait of theirs dispatched).
bool AtStepLevel();

/// Marks code that answers a caller who waits for it synchronously (a page's call into the
/// program): a nested wait made directly inside it is that caller's own, so it is allowed.
class SyncScope {
public:
    SyncScope();
    ~SyncScope();
    SyncScope(const SyncScope&) = delete;
    SyncScope& operator=(const SyncScope&) = delete;

private:
    int m_depth;
};

/// While held (a count: each Hold needs its Release), top-level tasks wait in their queue.
/// The web layer holds them while a page shows its own dialog, whose process cannot answer.
void HoldTopLevel();
void ReleaseTopLevel();
bool TopLevelHeld();
/// Runs the queued top-level tasks now, the ones they post included, when at the top level;
/// the number run. For callers that drive time themselves (the test clock) instead of the loop.
std::size_t RunTopLevelTasks();
/// Top-level tasks waiting.
std::size_t PendingTopLevelTasks();

/// Posts top-level tasks for an owner: those still queued when it is destroyed are dropped,
/// so a task never runs on a dead object. UI thread only.
class TaskOwner {
public:
    TaskOwner() : m_alive(std::make_shared<bool>(true)) {}
    ~TaskOwner() { *m_alive = false; }
    TaskOwner(const TaskOwner&) = delete;
    TaskOwner& operator=(const TaskOwner&) = delete;

    void Post(std::function<void()> fn);

private:
    std::shared_ptr<bool> m_alive;
};
}  // namespace MainLoop
