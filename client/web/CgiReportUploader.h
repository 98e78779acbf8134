#pragma once
// The failure-report queue and the upload of its entries to the member-cgi service, one
// entry per upload.
#include "client/session/HttpDownload.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

struct tagCgiInfo {
    std::int32_t nCode = 0;  ///< reported as e
    std::int32_t nValue = 0;
    std::u16string strNote;
    std::u16string strMessage;  ///< reported as m
};
/// Oldest first; owned by the application, filled by pages and the push receiver.
using CCgiInfoQueue = std::deque<tagCgiInfo>;

class CCgiReportUploader final : public CHttpDownloadUIInterface,
                                 public std::enable_shared_from_this<CCgiReportUploader> {
public:
    /// Where reports go, under the member-cgi host.
    static constexpr const char* kPath = "/cgi-bin/member/badjs";
    /// The answer's file in the user's temporary folder.
    static constexpr const char* kAnswerFile = "~Lanyx.tmp";

    static std::shared_ptr<CCgiReportUploader> Create();

    /// An upload is in progress.
    bool Reporting() const { return m_bReporting; }
    /// Posts the oldest entry and removes it from the queue, whether or not the upload will
    /// succeed. True when an upload started; nothing happens with an empty queue.
    bool UploadOldest(CCgiInfoQueue& queue);
    /// The owner is going away: an upload in progress keeps this object alive until it ends.
    void Orphan();

    /// "e=<code>&m=<message>\n" in UTF-8; the message is inserted as it is.
    static std::string FormatBody(const tagCgiInfo& entry);

    void OnFinished(int status, const std::string& path) override;
    void OnFailed(int status) override;

private:
    CCgiReportUploader() = default;
    void Ended();

    CHttpDownload m_download;
    bool m_bReporting = false;
    std::shared_ptr<CCgiReportUploader> m_self;
};
