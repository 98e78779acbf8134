#pragma once
// Fetches one http:// URL into a local file on a worker thread: retries, resume with a byte
// range, If-Modified-Since, redirects handled by hand, notifications on the UI thread.
#include "client/session/HttpDownloadUIInterface.h"
#include "client/session/ThreadModel.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>


class CHttpDownload : public CThreadModel {
public:
    /// Outcome codes handed to OnFailed/OnFinished.
    enum Status {
        kOk = 0,
        kNotModified = 1,
        kFailed = 2,
        kIncomplete = 3,
        kFileError = 4,
        kNameNotResolved = 5,
        kNotFound = 7,
        kUnavailable = 8,
    };
    /// Notification mask bits (redirects are always reported).
    enum Notify : unsigned {
        kNotifyConnecting = 0x01,
        kNotifyResponse = 0x02,
        kNotifyTransferStart = 0x04,
        kNotifyFinished = 0x08,
        kNotifyProgress = 0x10,
        kNotifyFailed = 0x20,
    };
    static constexpr int kMaxAttempts = 3;
    static constexpr int kMaxRedirects = 20;
    static constexpr std::size_t kReadChunk = 32768;
    static constexpr std::size_t kWriteBuffer = 524288;
    static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
    static constexpr std::chrono::milliseconds kProgressInterval{25};

    CHttpDownload();
    ~CHttpDownload() override;

    void SetUIInterface(CHttpDownloadUIInterface* owner) { m_owner = owner; }
    void SetUsePreconfigProxy(bool preconfigured) { m_settings.preconfigProxy = preconfigured; }
    void SetResume(bool allowed) { m_settings.resume = allowed; }
    /// TRUE: POST; FALSE: GET; any other value leaves the verb as it is.
    void SetPost(int post);
    void SetPostData(const void* data, std::size_t size);
    void SetNotifyMask(unsigned mask) { m_settings.notifyMask = mask; }
    /// A reply body longer than `bytes` ends the transfer as failed (kFailed, no retry);
    /// 0, the default, sets no limit.
    void SetMaxFileSize(std::int64_t bytes) { m_settings.maxFileSize = bytes > 0 ? bytes : 0; }
    void ClearRequestHeaders() { m_settings.extraHeaders.clear(); }

    /// Begins a transfer (stopping one in progress). Returns 1 when the worker started; 0 when
    /// the URL is not plain http://, the path is blank, or no thread could be created.
    [[nodiscard]] int Start(const std::string& url, const std::string& localPath,
                            std::optional<std::time_t> modifiedSince = std::nullopt);
    /// Ends the worker; nothing of its transfer reaches the owner afterwards. Waits at most
    /// kStopGraceMs (and name lookups are not waited for at all).
    void Stop();

    /// "Wed, 09 Jun 2021 10:18:14 GMT" for an If-Modified-Since header.
    static std::string FormatHttpDate(std::time_t t);

    // Read-only views for the owner once OnFinished arrived (UI thread).
    std::int64_t TotalSize() const;
    std::int64_t BytesInFile() const;
    int StatusCode() const;
    std::string Url() const;

    /// How long Stop waits for the worker before leaving it to end on its own.
    static constexpr unsigned kStopGraceMs = 5000;

protected:
    Work MakeWork() override;
    void WakeForStop() override;

private:
    class Transfer;

    /// What the owner sets (UI thread); each transfer takes its own copy when it starts.
    struct Settings {
        bool preconfigProxy = true;
        bool resume = true;
        bool post = false;
        unsigned notifyMask = 0x3F;
        std::int64_t maxFileSize = 0;
        std::string extraHeaders;
        std::string postData;
    };

    CHttpDownloadUIInterface* m_owner = nullptr;
    Settings m_settings;

    // The current transfer, shared with its worker: a worker left running after Stop keeps
    // it alive, so nothing it touches is freed under it.
    std::shared_ptr<Transfer> m_transfer;
    std::uint64_t m_token = 0;  // proxy attachment of this transfer, 0 when none
};
