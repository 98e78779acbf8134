/*
 * Builds failure-report bodies and posts the oldest queued entry to the member-cgi path through
 * one HTTP download, keeping a flag that is set while a transfer runs. UploadOldest sets the flag
 * and starts the post; the downloader's OnFinished or OnFailed clears it through Ended. Orphan
 * lets a running upload outlive its owner by holding a reference to itself, which Ended drops.
 */
#include "client/web/CgiReportUploader.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "client/session/LanyxHosts.h"
#include "platform/shell/ShellPaths.h"

std::shared_ptr<CCgiReportUploader> CCgiReportUploader::Create() {
    auto up = std::shared_ptr<CCgiReportUploader>(new CCgiReportUploader());
    // The downloader reports the end of each transfer back to this object through OnFinished or
    // OnFailed.
    up->m_download.SetUIInterface(up.get());
    return up;
}

std::string CCgiReportUploader::FormatBody(const tagCgiInfo& entry) {
    // For example, code 5 with message "x" gives "e=5&m=x\n".
    return "e=" + std::to_string(entry.nCode) + "&m=" + TextConv::ToUtf8(entry.strMessage) + "\n";
}

bool CCgiReportUploader::UploadOldest(CCgiInfoQueue& queue) {
    m_bReporting = true;
    if (queue.empty()) {
        m_bReporting = false;
        return false;
    }
    // Any earlier transfer is stopped before the downloader is set up for this post.
    m_download.Stop();
    m_download.SetPost(1);
    m_download.SetResume(false);
    const std::string body = FormatBody(queue.front());
    m_download.SetPostData(body.data(), body.size());
    const std::string dir = Shell::UserTempDir();
    // With no temporary folder there is nowhere to put the answer, so nothing starts.
    const int started = dir.empty() ? 0 : m_download.Start(LanyxHosts::CgiUrl(kPath), dir + kAnswerFile);
    // The entry is dropped even when the upload did not start, so a failing entry cannot block the
    // queue.
    queue.pop_front();
    // No callback follows a transfer that never started; waiting for one would stop every
    // later report.
    if (!started) {
        ZRLOG(1, "CgiReport", "cannot start the failure-report upload");
        m_bReporting = false;
    }
    return started != 0;
}

void CCgiReportUploader::Orphan() {
    // Without an upload in progress nothing holds this object once its owner lets go.
    if (m_bReporting) m_self = shared_from_this();
}

void CCgiReportUploader::OnFinished(int, const std::string&) { Ended(); }
void CCgiReportUploader::OnFailed(int) { Ended(); }

void CCgiReportUploader::Ended() {
    m_bReporting = false;
    // Let go of an orphaned self only after the downloader's callback has returned.
    if (m_self) MainLoop::Post([self = std::move(m_self)] {});
}
