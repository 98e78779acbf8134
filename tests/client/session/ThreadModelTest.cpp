/*
 * Tests CThreadModel through two subclasses: Worker overrides Run and WakeForStop so its thread
 * blocks until a stop wakes it, and Stubborn overrides MakeWork to return a closure together with
 * a flag saying whether that closure touches only its own shared state. The tests check the
 * scheduling policy the worker thread gets, that a second StartThread fails while one worker runs,
 * and that a stopped worker starts again with its stop request cleared. They also check what
 * StopThread returns, and whether it waits, when the work outlasts the timeout.
 */
#include "client/session/ThreadModel.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Blocks in Run() until woken through WakeForStop, the way a download waits on the network.
class Worker : public CThreadModel {
public:
    // Stopping here, before this class's members are destroyed, keeps a still-running Run from
    // waiting on a mutex and condition variable that no longer exist.
    ~Worker() override { StopThread(); }
    int policy = -1;
    int runs = 0;

protected:
    void Run() override {
        // Records the calling thread's policy, which the first test compares with SCHED_IDLE or
        // SCHED_OTHER.
        policy = sched_getscheduler(0);
        ++runs;
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate also covers a wake that arrives before the wait begins, and spurious
        // wakeups.
        m_cv.wait(lock, [this] { return m_woken; });
        // Cleared so that the next start blocks again instead of returning at once.
        m_woken = false;
    }
    void WakeForStop() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_woken = false;
};

TEST(ThreadModel, TheWorkerRunsAtIdlePriorityUnlessToldOtherwise) {
    struct Row {
        bool lower;
        int policy;
    } rows[] = {{true, SCHED_IDLE}, {false, SCHED_OTHER}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lower);
        Worker w;
        w.SetLowerPriority(r.lower);
        ASSERT_TRUE(w.StartThread());
        // The policy is read only after StopThread has ended the worker that wrote it.
        w.StopThread();
        EXPECT_EQ(w.policy, r.policy);
    }
}

TEST(ThreadModel, StopWakesABlockedWorkerAndItCanStartAgain) {
    Worker w;
    ASSERT_TRUE(w.StartThread());
    EXPECT_TRUE(w.IsRunning()) << "StartThread returns once the worker runs";
    EXPECT_FALSE(w.StartThread()) << "one worker at a time";
    w.StopThread();
    EXPECT_FALSE(w.IsRunning());
    // The stop request stays visible after the stop and is cleared by the next StartThread.
    EXPECT_TRUE(w.StopRequested());
    ASSERT_TRUE(w.StartThread());
    EXPECT_FALSE(w.StopRequested());
    w.StopThread();
    // Each of the two starts ran Run exactly once.
    EXPECT_EQ(w.runs, 2);
}

// Work that holds its own state and ignores the stop request until released.
class Stubborn : public CThreadModel {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        bool done = false;
        std::vector<int> scratch = std::vector<int>(1000, 1);
    };
    explicit Stubborn(std::shared_ptr<State> state, bool selfContained) : m_state(std::move(state)), m_self(selfContained) {}
    ~Stubborn() override { StopThread(50); }

protected:
    Work MakeWork() override {
        // The closure holds its own copy of the shared_ptr, so State outlives the Stubborn object
        // while the work still runs.
        std::shared_ptr<State> s = m_state;
        return {[s] {
                    std::unique_lock<std::mutex> lock(s->mutex);
                    s->cv.wait(lock, [&] { return s->released; });
                    // Each of the 1000 values goes from 1 to 2, which is checked below.
                    for (int& v : s->scratch) ++v;  // touches only its own state
                    s->done = true;
                    s->cv.notify_all();
                },
                m_self};
    }

private:
    std::shared_ptr<State> m_state;
    bool m_self;
};

TEST(ThreadModel, AWorkerThatOverstaysIsLeftToFinishWhenItsWorkIsSelfContained) {
    auto state = std::make_shared<Stubborn::State>();
    {
        Stubborn w(state, true);
        ASSERT_TRUE(w.StartThread());
        auto t0 = std::chrono::steady_clock::now();
        // The work waits for release and has no stop request to heed, so it cannot finish within
        // 50 ms; because it is self-contained, StopThread returns false and leaves it running.
        EXPECT_FALSE(w.StopThread(50)) << "not finished: left to end on its own";
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    }  // the owner is gone while its worker still runs
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->released = true;
        state->cv.notify_all();
        ASSERT_TRUE(state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->done; }));
    }
    EXPECT_EQ(state->scratch.front(), 2);

    // Work that runs on its owner is waited for, however long it takes.
    auto waited = std::make_shared<Stubborn::State>();
    Stubborn w(waited, false);
    ASSERT_TRUE(w.StartThread());
    std::thread release([waited] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> lock(waited->mutex);
        waited->released = true;
        waited->cv.notify_all();
    });
    // The release comes after 200 ms, well past the 50 ms timeout, yet StopThread waits for the
    // work because it is not self-contained, and then returns true.
    EXPECT_TRUE(w.StopThread(50));
    EXPECT_TRUE(waited->done);
    release.join();
}

}  // namespace
