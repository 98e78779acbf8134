/*
 * Tests the top-level task queue of MainLoop. Tasks posted from a timer callback run only after
 * the callback returns, in posting order, and never inside another task's wait. Tasks are dropped
 * along with their owner. Probe forwards ZRTimer callbacks to a lambda, RunUntil pumps the loop
 * until a predicate holds or a time limit passes, and TestClock drives timers by simulated time.
 */
#include "common/MainLoop.h"

#include "common/Clock.h"
#include "common/ZRTimer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A timer callback object whose behaviour each test sets through action.
struct Probe final : ComObject<IZRTimerCallback> {
    void OnTimer(DWORD id) override {
        if (action) action(id);
    }
    std::function<void(DWORD)> action;
};

// A page call as the bridge makes it: pumps the loop until `done` or the limit.
bool PumpWhileWaiting(const std::function<bool()>& done) { return MainLoop::RunUntil(done, 2000ms); }

TEST(MainLoopTopLevel, TasksRunInOrderOutsideCallbacksAndNeverInsideAnotherTasksWait) {
    std::vector<std::string> order;
    bool secondTimerRan = false;
    bool firstTaskDone = false;
    ComPtr<Probe> timer = MakeComObject<Probe>();
    timer->action = [&](DWORD id) {
        if (id == 1) {
            // Posted from inside a timer callback: nothing runs until the callback returns.
            MainLoop::PostTopLevel([&] {
                order.push_back("task1 begins");
                ZRTimer::SetTimeout(1, timer.Get(), 2);
                // The wait pumps the loop: timers run (the timer source is not busy), the next
                // task does not.
                EXPECT_TRUE(PumpWhileWaiting([&] { return secondTimerRan; }));
                order.push_back("task1 ends");
                firstTaskDone = true;
            });
            // task2 records whether task1 had finished when it ran; only "after" passes.
            MainLoop::PostTopLevel([&] { order.push_back(firstTaskDone ? "task2 after task1" : "task2 inside task1"); });
            EXPECT_FALSE(MainLoop::AtTopLevel());
            // RunTopLevelTasks returns how many tasks ran; inside a callback it runs none.
            EXPECT_EQ(MainLoop::RunTopLevelTasks(), 0u) << "not from inside a callback";
            order.push_back("timer returns");
        } else {
            secondTimerRan = true;
            order.push_back("timer 2");
        }
    };
    ZRTimer::SetTimeout(1, timer.Get(), 1);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return order.size() == 5; }, 3000ms));
    // The timer callback ends first, then task1 starts, its pump runs timer 2, and task2 waits
    // until task1 has ended.
    EXPECT_EQ(order, (std::vector<std::string>{"timer returns", "task1 begins", "timer 2", "task1 ends",
                                               "task2 after task1"}));
    EXPECT_EQ(MainLoop::PendingTopLevelTasks(), 0u);
    // Cancels any timer still set for the probe before the probe is released.
    ZRTimer::EraseAll(timer.Get());
}

TEST(MainLoopTopLevel, TheTestClockRunsWhatItsTimersPostedBeforeTheNextInstant) {
    TestClock clock;
    std::vector<std::string> order;
    ComPtr<Probe> timer = MakeComObject<Probe>();
    timer->action = [&](DWORD id) {
        order.push_back("timer " + std::to_string(id));
        MainLoop::PostTopLevel([&order, id] { order.push_back("task " + std::to_string(id)); });
    };
    ZRTimer::SetTimeout(10, timer.Get(), 1);
    ZRTimer::SetTimeout(20, timer.Get(), 2);
    // Advancing by 30 fires the timers set for 10 and 20 in turn, and the task posted by timer 1
    // runs before timer 2 fires.
    clock.Advance(30);
    EXPECT_EQ(order, (std::vector<std::string>{"timer 1", "task 1", "timer 2", "task 2"}));
    ZRTimer::EraseAll(timer.Get());
}

TEST(MainLoopTopLevel, AnOwnersTasksAreDroppedWithIt) {
    int ran = 0;
    {
        MainLoop::TaskOwner owner;
        owner.Post([&] { ++ran; });
        MainLoop::TaskOwner other;
        other.Post([&] { ran += 10; });
        // Both owners are alive, so both tasks run: ran becomes 1 + 10 = 11.
        EXPECT_EQ(MainLoop::RunTopLevelTasks(), 2u);
        // owner leaves scope with this task still queued, so the 100 is never added.
        owner.Post([&] { ran += 100; });
    }
    EXPECT_EQ(MainLoop::RunTopLevelTasks(), 1u) << "the task is taken off the queue";
    EXPECT_EQ(ran, 11) << "but does not run for its dead owner";
}

}  // namespace
