#pragma once
// What a download's owner hears, always on the user-interface thread.
#include <cstdint>
#include <string>

class CHttpDownloadUIInterface {
public:
    virtual ~CHttpDownloadUIInterface() = default;
    virtual void OnConnecting(const std::string& /*server*/) {}
    virtual void OnResponse() {}
    virtual void OnTransferStart(std::int64_t /*offset*/, std::int64_t /*total*/) {}
    virtual void OnProgress(std::int64_t /*bytesInFile*/, std::int64_t /*total*/) {}
    virtual void OnFinished(int /*status*/, const std::string& /*path*/) {}
    virtual void OnRedirect(const std::string& /*url*/) {}
    virtual void OnFailed(int /*status*/) {}
};
