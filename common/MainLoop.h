#pragma once
// The GLib main loop of the user-interface thread, seen without GLib: run, quit, and post
// work to it from any thread.
#include <chrono>
#include <functional>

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
}  // namespace MainLoop
