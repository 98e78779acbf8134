#pragma once
// Carries a worker's notifications to the download's owner on the user-interface thread.
// Each started transfer is attached under a fresh token; a notification still queued after
// its transfer was detached finds no owner and is dropped.
#include "client/session/HttpDownloadUIInterface.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

class CHttpDownloadUIProxy {
public:
    static CHttpDownloadUIProxy& Instance();

    /// UI thread. Returns the token the worker posts under.
    std::uint64_t Attach(CHttpDownloadUIInterface* owner);
    /// UI thread. Queued notifications of the token are dropped from now on.
    void Detach(std::uint64_t token);
    std::size_t AttachedCount();

    /// Any thread: queues call(owner) for the UI thread.
    void Post(std::uint64_t token, std::function<void(CHttpDownloadUIInterface&)> call);

private:
    void Deliver(std::uint64_t token, const std::function<void(CHttpDownloadUIInterface&)>& call);

    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, CHttpDownloadUIInterface*> m_owners;
    std::uint64_t m_nextToken = 1;
};
