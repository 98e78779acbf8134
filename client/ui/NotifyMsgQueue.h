#pragma once
// The notification popup's queue of notices: oldest first, one of them current.
#include <cstddef>
#include <string>
#include <vector>

/// One queued notice.
struct tagNotifyMsgInfo {
    std::u16string strTitle;
    std::u16string strContent;  ///< HTML
    std::u16string strUrl;
};

class CNotifyMsgQueue {
public:
    /// Appends the notice and makes it current.
    void Add(tagNotifyMsgInfo notice);
    /// Steps back or forward; false (nothing changes) at either end.
    bool Previous();
    bool Next();
    /// Removes the current notice and returns it. The one after it becomes current, or the
    /// last one when it was the last. Empty strings when the queue is empty.
    tagNotifyMsgInfo TakeCurrent();
    void Clear();

    bool Empty() const { return m_items.empty(); }
    std::size_t Size() const { return m_items.size(); }
    /// -1 when empty.
    int Index() const { return m_nIndex; }
    /// The current notice; empty strings when the queue is empty.
    const tagNotifyMsgInfo& Current() const;
    const tagNotifyMsgInfo& At(std::size_t i) const { return m_items.at(i); }

    /// "<index + 1>/<size>".
    std::u16string CounterText() const;
    bool CanGoPrevious() const { return m_nIndex > 0; }
    bool CanGoNext() const { return m_nIndex + 1 < static_cast<int>(m_items.size()); }

private:
    std::vector<tagNotifyMsgInfo> m_items;
    int m_nIndex = -1;
};

/// Opens a notice's address on the desktop when the shared rule (platform/shell/ExternalUrl.h)
/// lets it out: http, https, mailto. False otherwise, with the rule's log line.
bool OpenNoticeAddress(const std::u16string& url);
