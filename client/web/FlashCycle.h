#pragma once
// Flashing the main frame on a page's request: a few caption toggles 200 ms apart, then the
// taskbar entry keeps asking for attention until the user brings the frame to the front.
#include "common/ZRTimer.h"

class IFlashingFrame;
class ILanyxViewContainer;
class ILanyxViewApp;

class CFlashCycle {
public:
    static constexpr DWORD kTimerId = 3;
    static constexpr DWORD kPeriodMs = 200;
    /// The count at which a cycle ends; the start counts as the first toggle.
    static constexpr int kToggles = 5;

    CFlashCycle(ILanyxViewContainer& frame, ILanyxViewApp& app);
    ~CFlashCycle();
    CFlashCycle(const CFlashCycle&) = delete;
    CFlashCycle& operator=(const CFlashCycle&) = delete;

    /// Starts (or restarts) a cycle; only on the main frame.
    void Start();
    /// Stops the tray animation and ends the cycle at the next tick, leaving the caption in
    /// its normal state; only on the main frame.
    void Stop();

    int Count() const { return m_nFlashCount; }
    bool StopPending() const { return m_bStopFlashPending; }

private:
    /// The main frame's flashing; null on other frames and on hosts that cannot flash.
    IFlashingFrame* Flashing() const;
    void OnTimer(DWORD id);
    void Restart();
    void Halt();

    ILanyxViewContainer& m_frame;
    ILanyxViewApp& m_app;
    ComPtr<CZRTimerCallback<CFlashCycle>> m_timer;
    int m_nFlashCount = 0;
    bool m_bStopFlashPending = false;
};
