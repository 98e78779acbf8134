/*
 * Drives CThreadModel through a Worker whose Run blocks on a condition variable until WakeForStop
 * sets a flag, as a worker blocked on I/O would. The tests check that StopThread can wake such a
 * worker, that the thread can start again afterwards, and which scheduling policy the worker
 * thread sees.
 */
#include "session/ThreadModel.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace {

// Blocks in Run() until woken through WakeForStop, the way a download waits on the network.
class Worker : public CThreadModel {
public:
    ~Worker() override { StopThread(); }
    int policy = -1;
    int runs = 0;

protected:
    void Run() override {
        policy = sched_getscheduler(0);
        ++runs;
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate makes the wait return both on a wake that came before the wait began and
        // never on a spurious wakeup.
        m_cv.wait(lock, [this] { return m_woken; });
        // Resetting the flag makes a second StartThread block again instead of returning at once.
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
    EXPECT_TRUE(w.StopRequested());
    ASSERT_TRUE(w.StartThread());
    EXPECT_FALSE(w.StopRequested());
    w.StopThread();
    EXPECT_EQ(w.runs, 2);
}

}  // namespace
