/*
 * Connects the application's report queue to one uploader and a timer. Add and the 30 s tick both
 * go through UploadIfIdle, which hands the oldest entry to the uploader only when no upload runs
 * and enough entries wait.
 */
#include "client/web/FailureReporter.h"

namespace {

constexpr DWORD kTimerId = 6;

}  // namespace

CFailureReporter::CFailureReporter(CCgiInfoQueue& queue)
    : m_queue(queue),
      m_uploader(CCgiReportUploader::Create()),
      m_timer(MakeComObject<CZRTimerCallback<CFailureReporter>>(this, &CFailureReporter::OnTimer)) {}

CFailureReporter::~CFailureReporter() {
    // The tick is erased before the uploader is orphaned, so no later tick reaches this reporter.
    ZRTimer::EraseTimerCallback(m_timer.Get(), kTimerId);
    m_timer->Detach();
    m_uploader->Orphan();
}

void CFailureReporter::Start() { ZRTimer::SetInterval(kReportMs, m_timer.Get(), kTimerId); }

void CFailureReporter::Add(tagCgiInfo entry) {
    m_queue.push_back(std::move(entry));
    UploadIfIdle(kReportBatch);
}

void CFailureReporter::Finish() {
    UploadIfIdle(1);
    ZRTimer::EraseTimerCallback(m_timer.Get(), kTimerId);
    m_uploader->Orphan();
}

void CFailureReporter::OnTimer(DWORD) { UploadIfIdle(1); }

bool CFailureReporter::UploadIfIdle(std::size_t atLeast) {
    // Add asks for at least ten: with nine queued no upload starts, and the tenth starts one. The
    // tick and Finish ask for one.
    if (m_uploader->Reporting() || m_queue.empty() || m_queue.size() < atLeast) return false;
    return m_uploader->UploadOldest(m_queue);
}
