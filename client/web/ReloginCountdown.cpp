/*
 * Starts the relogin countdown and runs it when it fires. Start pings the servers at once through
 * the session, clears any pending timer and arms a kReloginMs interval timer. OnTimer stops that
 * timer, so it acts once per Start, then reads the ids, ranks servers under the stored web host
 * and stamps the login time. It then posts the es_doRelogin call to the view's page.
 */
#include "client/web/ReloginCountdown.h"

#include "client/web/ILanyxViewApp.h"
#include "client/web/LanyxView.h"

#include "common/Clock.h"
#include "common/ZRLog.h"

#include <vector>

namespace {

// One id used by Start, Stop and the timer registration, so Stop erases exactly the timer Start
// armed.
constexpr DWORD kTimerId = 5;
constexpr const char* kCallCategory = "CallJavaScript";

}  // namespace

CReloginCountdown::CReloginCountdown(CLanyxView& view)
    : m_view(view),
      m_timer(MakeComObject<CZRTimerCallback<CReloginCountdown>>(this, &CReloginCountdown::OnTimer)) {}

CReloginCountdown::~CReloginCountdown() {
    Stop();
    m_timer->Detach();
}

void CReloginCountdown::Start() {
    ZRLOG_IF(2, 2, "DoPingServer Log", "DoPingServer Log:: EF_StartRelogin -- > DoPingServer");
    m_view.App().Session().DoPingServer();
    // Asking again for the same interval would keep the old schedule.
    Stop();
    ZRTimer::SetInterval(kReloginMs, m_timer.Get(), kTimerId);
}

void CReloginCountdown::Stop() { ZRTimer::EraseTimerCallback(m_timer.Get(), kTimerId); }

void CReloginCountdown::OnTimer(DWORD) {
    // The timer is an interval, so without this stop it would call es_doRelogin every kReloginMs.
    Stop();
    ILanyxViewApp& app = m_view.App();
    IViewSession& session = app.Session();
    const DWORD bossId = session.GetKFUin();
    const DWORD workerId = session.GetKFExt();
    // Servers probed by Start have had the whole countdown to answer by now. The 64-bit rank
    // result is narrowed to a DWORD for the page argument.
    const DWORD serverId = static_cast<DWORD>(session.GetBestServer(app.WebSession().strHost));
    const DWORD loginTime = static_cast<DWORD>(Clock::Now());
    // Stored in the session before posting, so the session and the page's call carry the same
    // login time.
    session.SetLoginUtc(loginTime);
    // Captures the four DWORDs by copy, so the lambda needs nothing of this object when it runs,
    // only the view it is given.
    m_view.Post([=](CLanyxView& v) {
        const std::vector<CVariant> args{CVariant(ULONG{bossId}), CVariant(ULONG{workerId}), CVariant(ULONG{serverId}),
                                         CVariant(ULONG{loginTime})};
        v.CallJavaScript(u"es_doRelogin", AsVariants(args), nullptr);
        ZRLOG_IF(2, 2, kCallCategory, "CallJavaScript Relogin:: es_doRelogin(%d,%d,%d,%d)", static_cast<int>(bossId),
                 static_cast<int>(workerId), static_cast<int>(serverId), static_cast<int>(loginTime));
    });
}
