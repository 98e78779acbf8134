/*
 * Tests the timer service against a test clock. Recorder logs each call as its name, the timer id
 * and the milliseconds since the recorder was made, so expectations read as the exact instants at
 * which timers fired. Advancing the clock runs every timer that falls due on the way, in due order
 * and then in the order the timers were set. Callbacks may erase or add timers while this happens.
 * The last two tests use the real main loop, which runs timers and work posted from other threads.
 */
#include "common/Clock.h"
#include "common/MainLoop.h"
#include "common/ZRTimer.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <string>
#include <vector>

namespace {

// Records (time since start, id) of every call and runs an optional action inside it.
class Recorder final : public ComObject<IZRTimerCallback> {
public:
    Recorder(TestClock& clock, std::vector<std::string>& log, std::string name)
        : m_clock(clock), m_log(log), m_name(std::move(name)), m_start(clock.NowMs()) {}
    void OnTimer(DWORD id) override {
        // For example, "a1@1000" means timer id 1 on recorder a fired 1000 ms after a was made.
        m_log.push_back(m_name + std::to_string(id) + "@" + std::to_string(m_clock.NowMs() - m_start));
        if (action) action(id);
    }
    std::function<void(DWORD)> action;

private:
    TestClock& m_clock;
    std::vector<std::string>& m_log;
    std::string m_name;
    std::uint64_t m_start;
};

class ZRTimerTest : public ::testing::Test {
protected:
    // The timer service is shared by all tests, so each test's remaining timers are erased before
    // its recorders are released.
    ~ZRTimerTest() override {
        ZRTimer::EraseAll(a.Get());
        ZRTimer::EraseAll(b.Get());
    }
    TestClock clock;
    std::vector<std::string> log;
    ComPtr<Recorder> a = MakeComObject<Recorder>(clock, log, "a");
    ComPtr<Recorder> b = MakeComObject<Recorder>(clock, log, "b");
};

TEST_F(ZRTimerTest, IntervalsAndTimeoutsFireInDueOrderAtTheirOwnInstants) {
    ZRTimer::SetInterval(1000, a.Get(), 1);
    ZRTimer::SetTimeout(2500, b.Get(), 7);
    ZRTimer::SetInterval(1500, b.Get(), 2);
    clock.Advance(999);
    EXPECT_TRUE(log.empty());
    // This advance takes the clock from 999 to 4000. An interval fires again one length after each
    // call, so a1 fires at 1000, 2000, 3000 and 4000 and b2 at 1500 and 3000.
    clock.Advance(3001);
    EXPECT_EQ(log, (std::vector<std::string>{"a1@1000", "b2@1500", "a1@2000", "b7@2500", "b2@3000", "a1@3000",
                                             "a1@4000"}))
        << "at 3000 b2 goes first: it was rescheduled at 1500, a1 only at 2000";
    EXPECT_EQ(ZRTimer::Count(), 2u) << "the timeout is gone after its one call";
}

TEST_F(ZRTimerTest, TimersDueTogetherRunInTheOrderTheyWereSet) {
    ZRTimer::SetTimeout(100, b.Get(), 1);
    ZRTimer::SetTimeout(100, a.Get(), 1);
    ZRTimer::SetTimeout(100, b.Get(), 2);
    clock.Advance(100);
    EXPECT_EQ(log, (std::vector<std::string>{"b1@100", "a1@100", "b2@100"}));
}

TEST_F(ZRTimerTest, ErasingInsideTheCallbackStopsIt) {
    int calls = 0;
    a->action = [&](DWORD id) {
        if (++calls == 2) {
            // The interval fires at 10 and 20, and the erase during the second call keeps it from
            // firing again before 100.
            EXPECT_EQ(ZRTimer::EraseTimerCallback(a.Get(), id), S_OK);
        }
    };
    ZRTimer::SetInterval(10, a.Get(), 3);
    clock.Advance(100);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ZRTimer::Count(), 0u);
    EXPECT_EQ(ZRTimer::EraseTimerCallback(a.Get(), 3), S_FALSE);
}

TEST_F(ZRTimerTest, ACallbackMayEraseAnotherDueTimerAndSetNewOnes) {
    a->action = [&](DWORD) {
        ZRTimer::EraseTimerCallback(b.Get(), 1);  // due at the same instant, set later: must not run
        // The new timeout counts from the instant a1 fires, 50, so it runs at 55 within the same
        // advance.
        ZRTimer::SetTimeout(5, b.Get(), 9);
    };
    ZRTimer::SetTimeout(50, a.Get(), 1);
    ZRTimer::SetTimeout(50, b.Get(), 1);
    clock.Advance(60);
    EXPECT_EQ(log, (std::vector<std::string>{"a1@50", "b9@55"}));
}

TEST_F(ZRTimerTest, ReRequestingTheSameIntervalKeepsTheSchedule) {
    ZRTimer::SetInterval(1000, a.Get(), 1);
    for (int i = 0; i < 5; ++i) {
        clock.Advance(400);
        // Asking again with the same length and id keeps the next due time. The calls at 400, 800
        // and later therefore don't push back the firings at 1000 and 2000.
        ZRTimer::SetInterval(1000, a.Get(), 1);  // a sender asks again on every send
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a1@1000", "a1@2000"}));
    // The clock is at 2000 here, so the new 300 ms length first fires at 2300.
    ZRTimer::SetInterval(300, a.Get(), 1);  // a new length restarts from now
    clock.Advance(300);
    EXPECT_EQ(log.back(), "a1@2300");
}

TEST_F(ZRTimerTest, TheTimerHoldsItsCallbackAlive) {
    std::vector<std::string> local;
    auto* raw = new Recorder(clock, local, "c");
    ZRTimer::SetTimeout(10, raw, 1);
    raw->Release();  // the timer's own reference keeps it until it has run
    clock.Advance(10);
    EXPECT_EQ(local, (std::vector<std::string>{"c1@10"}));
}

TEST(ZRTimerLoop, RealTimersRunOnTheMainLoop) {
    std::vector<DWORD> fired;
    struct Cb final : ComObject<IZRTimerCallback> {
        std::vector<DWORD>* out;
        void OnTimer(DWORD id) override { out->push_back(id); }
    };
    auto cb = MakeComObject<Cb>();
    cb->out = &fired;
    // The timers are set in the opposite order to their due times, so the expected order {1, 2}
    // shows that they run by due time in real time.
    ZRTimer::SetTimeout(30, cb.Get(), 2);
    ZRTimer::SetTimeout(10, cb.Get(), 1);
    // RunUntil must return true, meaning the condition held within five seconds of running the
    // loop.
    EXPECT_TRUE(MainLoop::RunUntil([&] { return fired.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(fired, (std::vector<DWORD>{1, 2}));
}

TEST(MainLoopPost, PostsFromOtherThreadsRunInOrderOnTheLoop) {
    std::vector<int> order;
    std::thread t([&] {
        for (int i = 0; i < 50; ++i) MainLoop::Post([&order, i] { order.push_back(i); });
    });
    // The thread is joined before the loop runs, so all 50 tasks are already queued and must run
    // in the order they were posted.
    t.join();
    EXPECT_TRUE(MainLoop::RunUntil([&] { return order.size() == 50; }, std::chrono::seconds(5)));
    for (int i = 0; i < 50; ++i) ASSERT_EQ(order[i], i);
}

}  // namespace
