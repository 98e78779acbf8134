#pragma once
// Sends the failure reports of the program's queue, one entry per upload: every 30 s, at
// once when ten wait, and one more as its view goes.
//
// Each view has one, though the queue is the application's: every view drains the queue on
// its own tick with its own upload, and a closing view's last upload outlives it. A single
// sender would report more slowly while several views are open and skip a closing view's
// entry while another upload runs.
#include "client/web/CgiReportUploader.h"

#include "common/ZRTimer.h"

#include <cstddef>
#include <memory>

class CFailureReporter {
public:
    static constexpr DWORD kReportMs = 30000;
    /// Queued reports that trigger an upload at once.
    static constexpr std::size_t kReportBatch = 10;

    /// `queue` outlives this reporter.
    explicit CFailureReporter(CCgiInfoQueue& queue);
    ~CFailureReporter();
    CFailureReporter(const CFailureReporter&) = delete;
    CFailureReporter& operator=(const CFailureReporter&) = delete;

    /// Starts the report tick.
    void Start();
    /// Queues an entry; the tenth waiting one starts an upload at once.
    void Add(tagCgiInfo entry);
    /// The owner goes: one pending entry is sent, the tick ends, and an upload in progress
    /// keeps its uploader until it ends.
    void Finish();

    bool Reporting() const { return m_uploader->Reporting(); }
    std::weak_ptr<CCgiReportUploader> Uploader() const { return m_uploader; }

private:
    void OnTimer(DWORD id);
    bool UploadIfIdle(std::size_t atLeast);

    CCgiInfoQueue& m_queue;
    std::shared_ptr<CCgiReportUploader> m_uploader;
    ComPtr<CZRTimerCallback<CFailureReporter>> m_timer;
};
