#include "common/Clock.h"

#include "common/MainLoop.h"
#include "common/ZRTimer.h"

#include <ctime>

namespace {
SystemClock g_systemClock;
IClock* g_clock = &g_systemClock;

std::uint64_t Read(clockid_t id, std::uint64_t divisor) {
    timespec ts{};
    clock_gettime(id, &ts);
    return (static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec)) / divisor;
}
}  // namespace

namespace Clock {
IClock& Get() { return *g_clock; }
void Set(IClock* clock) { g_clock = clock ? clock : &g_systemClock; }
}  // namespace Clock

std::uint64_t SystemClock::NowMs() { return Read(CLOCK_MONOTONIC, 1000000); }
std::int64_t SystemClock::WallSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }
std::uint64_t SystemClock::HighResCounter() { return Read(CLOCK_MONOTONIC, 1); }

TestClock::TestClock(std::uint64_t startMs, std::int64_t wallSeconds)
    : m_nowMs(startMs), m_startMs(startMs), m_wall(wallSeconds) {
    Clock::Set(this);
}

TestClock::~TestClock() {
    if (&Clock::Get() == this) Clock::Set(nullptr);
}

void TestClock::Advance(std::uint64_t ms) { AdvanceTo(m_nowMs + ms); }

void TestClock::AdvanceTo(std::uint64_t target) {
    // Step from one due time to the next so each timer runs at its own instant and sees the
    // effects of the ones before it.
    for (;;) {
        long long in = ZRTimer::NextDueIn();
        if (in < 0 || m_nowMs + static_cast<std::uint64_t>(in) > target) break;
        m_nowMs += static_cast<std::uint64_t>(in);
        ZRTimer::RunDue();
        // What the timers posted for the loop's top level runs before the next instant, as
        // the real loop would run it before the next timer.
        MainLoop::RunTopLevelTasks();
    }
    MainLoop::RunTopLevelTasks();
    if (target > m_nowMs) m_nowMs = target;
}
