#pragma once
// The GLib main loop of the user-interface thread, seen without GLib: run, quit, and post
// work to it from any thread.
//
// Top-level tasks. A call into a page waits for its answer while pumping the loop, and GLib
// does not dispatch a source again while its callback is still running: a page call made
// inside a timer callback stops every timer until the page answers, one made inside a socket
// callback stops reception. Such a call, together with the steps that follow it in its
// handler, is posted with PostTopLevel instead: the tasks run one at a time, in the order
// they were posted, only at the top level of the loop (never inside another callback, never
// inside the nested loop of a page call), so each handler keeps its own order of steps.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace MainLoop {
/// Queues fn to run on the main loop (thread-safe; FIFO among posts).
void Post(std::function<void()> fn);
/// Runs the loop until Quit().
void Run();
void Quit();
/// Runs one pass of the loop; blocks for an event when `mayBlock`. True when something ran.
bool Iterate(bool mayBlock);
/// Runs the loop until pred() holds or `limit` of real time passes; returns pred().
bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);

/// Queues fn as a top-level task (thread-safe). Tasks run in the order posted, one at a
/// time, when the loop is at its top level.
void PostTopLevel(std::function<void()> fn);
/// True when no main-loop callback and no top-level task is running on this thread.
bool AtTopLevel();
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
