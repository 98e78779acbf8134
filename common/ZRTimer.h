#pragma once
// Interval and one-shot timers keyed by (callback, id), run on the main loop.
#include "com/ComObject.h"

struct IZRTimerCallback : IUnknown {
    virtual void OnTimer(DWORD id) = 0;
};
LANYX_INTERFACE_ID(IZRTimerCallback, 0x3e2b7d10, 0x8a4f, 0x4b7c, 0xa2, 0x0d, 0x51, 0x6e, 0x93, 0x27, 0xc4, 0x18);

/// Timers hold a reference to their callback while they exist. A callback may erase or set
/// any timer, its own included, from inside OnTimer. Timers due at the same instant run in
/// the order they were scheduled (an interval reschedules itself each time it runs). Times
/// come from Clock::Get().
namespace ZRTimer {
/// Calls cb->OnTimer(id) every `ms` milliseconds (at least 1). Asking again for a (cb, id)
/// that already has an interval of the same length keeps its schedule, so a caller that
/// re-requests its tick on every use is not starved; a different length restarts it.
HRESULT SetInterval(DWORD ms, IZRTimerCallback* cb, DWORD id);
/// Calls cb->OnTimer(id) once after `ms` milliseconds; replaces any timer of (cb, id).
HRESULT SetTimeout(DWORD ms, IZRTimerCallback* cb, DWORD id);
/// Stops the timer of (cb, id); S_FALSE when there was none.
HRESULT EraseTimerCallback(IZRTimerCallback* cb, DWORD id);
/// Stops every timer of cb.
void EraseAll(IZRTimerCallback* cb);
/// Number of live timers (diagnostics and tests).
std::size_t Count();
/// Milliseconds until the next timer is due (0 when overdue), or -1 when none is set.
long long NextDueIn();
/// Runs every timer due at or before Clock::Get().NowMs(). The main-loop source calls this;
/// TestClock::Advance calls it step by step.
void RunDue();
}  // namespace ZRTimer

/// Adapter binding a timer to a member function of T (no reference to T is held; the owner
/// cuts it loose with Detach before it goes away).
template <class T>
class CZRTimerCallback final : public ComObject<IZRTimerCallback> {
public:
    using Handler = void (T::*)(DWORD);
    CZRTimerCallback(T* owner, Handler h) : m_owner(owner), m_handler(h) {}
    void OnTimer(DWORD id) override {
        if (m_owner) (m_owner->*m_handler)(id);
    }
    void Detach() { m_owner = nullptr; }

private:
    T* m_owner;
    Handler m_handler;
};
