#include "client/session/HttpDownloadUIProxy.h"

#include "common/MainLoop.h"

CHttpDownloadUIProxy& CHttpDownloadUIProxy::Instance() {
    // Never destroyed: a worker left to finish on its own may still post while the process
    // exits.
    static CHttpDownloadUIProxy* proxy = new CHttpDownloadUIProxy;
    return *proxy;
}

std::uint64_t CHttpDownloadUIProxy::Attach(CHttpDownloadUIInterface* owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint64_t token = m_nextToken++;
    m_owners[token] = owner;
    return token;
}

void CHttpDownloadUIProxy::Detach(std::uint64_t token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_owners.erase(token);
}

std::size_t CHttpDownloadUIProxy::AttachedCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_owners.size();
}

void CHttpDownloadUIProxy::Post(std::uint64_t token, std::function<void(CHttpDownloadUIInterface&)> call) {
    MainLoop::Post([this, token, call = std::move(call)] { Deliver(token, call); });
}

void CHttpDownloadUIProxy::Deliver(std::uint64_t token, const std::function<void(CHttpDownloadUIInterface&)>& call) {
    CHttpDownloadUIInterface* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_owners.find(token);
        if (it == m_owners.end()) return;
        owner = it->second;
    }
    call(*owner);  // the owner may Stop or Start downloads from inside
}
