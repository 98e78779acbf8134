/*
 * Runs the main frame's flash cycle on timer 3. Start turns flashing on, sets the count to 1 and
 * starts the 200 ms tick; each tick toggles the caption and counts, and at kToggles the taskbar
 * gets one pulse and the tick stops. Stop during a cycle only sets a pending flag, so the next
 * tick ends the cycle with the caption restored. The frame reaching the foreground ends any cycle.
 */
#include "client/web/FlashCycle.h"

#include "client/web/ILanyxViewApp.h"
#include "client/web/ILanyxViewContainer.h"

CFlashCycle::CFlashCycle(ILanyxViewContainer& frame, ILanyxViewApp& app)
    : m_frame(frame), m_app(app), m_timer(MakeComObject<CZRTimerCallback<CFlashCycle>>(this, &CFlashCycle::OnTimer)) {}

CFlashCycle::~CFlashCycle() {
    // Removes every timer this callback has.
    ZRTimer::EraseAll(m_timer.Get());
    m_timer->Detach();
}

void CFlashCycle::Restart() {
    // Erasing first makes a restart begin the 200 ms period afresh.
    ZRTimer::EraseTimerCallback(m_timer.Get(), kTimerId);
    ZRTimer::SetInterval(kPeriodMs, m_timer.Get(), kTimerId);
}

void CFlashCycle::Halt() {
    ZRTimer::EraseTimerCallback(m_timer.Get(), kTimerId);
    m_nFlashCount = 0;
}

IFlashingFrame* CFlashCycle::Flashing() const {
    return m_frame.Kind() == FrameKind::Main ? m_frame.FlashingFrame() : nullptr;
}

void CFlashCycle::Start() {
    IFlashingFrame* flashing = Flashing();
    if (!flashing) return;
    // An already flashing frame outside the foreground has its taskbar attention ended before the
    // new cycle.
    if (!flashing->Flashing()) {
        flashing->SetFlashing(true);
    } else if (!m_frame.IsForeground()) {
        flashing->StopFlash();
    }
    Restart();
    m_bStopFlashPending = false;
    m_nFlashCount = 1;
}

void CFlashCycle::Stop() {
    if (m_frame.Kind() != FrameKind::Main) return;
    m_app.StopTrayAnimation();
    IFlashingFrame* flashing = Flashing();
    if (!flashing || !flashing->Flashing()) return;
    if (!m_frame.IsForeground()) flashing->StopFlash();
    // A count of 0 means no cycle runs, so nothing is left for a tick to finish.
    if (m_nFlashCount != 0) m_bStopFlashPending = true;
}

void CFlashCycle::OnTimer(DWORD id) {
    if (id != kTimerId) return;
    IFlashingFrame* flashing = Flashing();
    if (!flashing) {
        Halt();
        return;
    }
    if (m_frame.IsForeground()) {
        Halt();
        flashing->SetFlashing(false);
        return;
    }
    // From Start's 1, ticks raise the count to 2, 3, 4 and 5; the next tick ends here after four
    // caption toggles, an even number, so the caption is back in its normal look.
    if (m_nFlashCount >= kToggles) {
        flashing->FlashTaskbar();
        Halt();
        if (m_bStopFlashPending) {
            m_bStopFlashPending = false;
            // Halt has zeroed the count, so this Stop does not set the pending flag again.
            Stop();
        }
        return;
    }
    if (m_bStopFlashPending) {
        m_bStopFlashPending = false;
        // An odd count leaves the caption toggled: one more puts it back.
        if (m_nFlashCount % 2) flashing->FlashCaption();
        flashing->FlashTaskbar();
        Halt();
        Stop();
        return;
    }
    ++m_nFlashCount;
    flashing->FlashCaption();
}
