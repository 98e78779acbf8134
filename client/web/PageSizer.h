#pragma once
// Sizes a view's frame to its page: after the login page or the error page starts loading it
// asks the page for its size until the page answers with one.
#include "common/ZRTimer.h"

class CLanyxView;
class ILanyxViewContainer;

class CPageSizer {
public:
    static constexpr DWORD kSizingMs = 100;
    /// What the sizing rule adds on each side of the size a page asks for.
    static constexpr int kBrowserMargin = 2;

    explicit CPageSizer(CLanyxView& view);
    ~CPageSizer();
    CPageSizer(const CPageSizer&) = delete;
    CPageSizer& operator=(const CPageSizer&) = delete;

    /// Asks the page every kSizingMs; asking while it already does keeps the schedule.
    void Start();
    void Stop();

    /// Sizes `frame` so that the page area is width x height, and centres it.
    static void Resize(ILanyxViewContainer& frame, int width, int height);

private:
    void OnTimer(DWORD id);
    void SizeToPage();

    CLanyxView& m_view;
    ComPtr<CZRTimerCallback<CPageSizer>> m_timer;
    bool m_bQueued = false;
};
