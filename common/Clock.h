#pragma once
// The one source of time for the whole client. Logic reads time through Clock::Get(), so tests
// install a TestClock and drive schedules to the millisecond without sleeping.
#include <cstdint>

class IClock {
public:
    virtual ~IClock() = default;
    /// Milliseconds on a monotonic clock (the system "tick count"); wraps as a 32-bit value
    /// only where callers truncate it.
    virtual std::uint64_t NowMs() = 0;
    /// Wall-clock time in seconds since 1970 (UTC).
    virtual std::int64_t WallSeconds() = 0;
    /// High-resolution counter and its ticks per second (the "performance counter").
    virtual std::uint64_t HighResCounter() = 0;
    virtual std::uint64_t HighResFrequency() = 0;
};

namespace Clock {
/// The clock in force: the system clock unless a test installed another.
IClock& Get();
/// Installs `clock` (not owned; null restores the system clock). Main thread only.
void Set(IClock* clock);

/// Shorthands for the values the protocol and session read.
inline std::uint32_t TickCount() { return static_cast<std::uint32_t>(Get().NowMs()); }
inline std::int64_t Now() { return Get().WallSeconds(); }
}  // namespace Clock

/// Real time: CLOCK_MONOTONIC, CLOCK_REALTIME, and a nanosecond counter.
class SystemClock final : public IClock {
public:
    std::uint64_t NowMs() override;
    std::int64_t WallSeconds() override;
    std::uint64_t HighResCounter() override;
    std::uint64_t HighResFrequency() override { return 1000000000ull; }
};

/// Time that moves only when the test says so. Advancing runs the timers that fall due, in
/// order of due time, each at its own instant (NowMs() equals its due time while it runs),
/// and after each instant the top-level tasks they posted (MainLoop::PostTopLevel).
class TestClock final : public IClock {
public:
    explicit TestClock(std::uint64_t startMs = 1000000, std::int64_t wallSeconds = 1767225600);
    ~TestClock() override;

    std::uint64_t NowMs() override { return m_nowMs; }
    std::int64_t WallSeconds() override { return m_wall + static_cast<std::int64_t>((m_nowMs - m_startMs) / 1000); }
    std::uint64_t HighResCounter() override { return m_nowMs * 1000; }
    std::uint64_t HighResFrequency() override { return 1000000; }

    /// Moves time forward by `ms`, firing due timers on the way.
    void Advance(std::uint64_t ms);
    /// Moves time to `ms` (not backwards), firing due timers on the way.
    void AdvanceTo(std::uint64_t ms);
    void SetWallSeconds(std::int64_t s) {
        m_wall = s;
        m_startMs = m_nowMs;
    }

private:
    std::uint64_t m_nowMs;
    std::uint64_t m_startMs;
    std::int64_t m_wall;
    bool m_installed = true;
};
