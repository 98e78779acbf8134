#pragma once
// The relogin countdown: a page that lost its session asks for it (ef_StartRelogin); the
// servers are probed at once and, five seconds later, the page signs in again
// (es_doRelogin) on the best one found by then.
#include "common/ZRTimer.h"

class CLanyxView;

class CReloginCountdown {
public:
    static constexpr DWORD kReloginMs = 5000;

    explicit CReloginCountdown(CLanyxView& view);
    ~CReloginCountdown();
    CReloginCountdown(const CReloginCountdown&) = delete;
    CReloginCountdown& operator=(const CReloginCountdown&) = delete;

    /// Re-probes the servers and starts the countdown over.
    void Start();
    void Stop();

private:
    void OnTimer(DWORD id);

    CLanyxView& m_view;
    ComPtr<CZRTimerCallback<CReloginCountdown>> m_timer;
};
