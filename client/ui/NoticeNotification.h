#pragma once
// The notices as desktop notifications, for displays on which the program can neither place
// a popup nor hold one to the screen's corner (GNOME): the popup's queue, shown one notice at a
// time in one notification that each change replaces. Its title is the notice's, its text the
// notice's HTML as plain text with the queue's position ("2/3"), and its buttons are the
// popup's: "查 看" (also a click on the notification) opens the notice's address and takes it
// off the queue, "上一条" and "下一条" page while there is one that way. Closing the
// notification dismisses the notice it shows; the next one takes its place. One that expires
// stays queued and comes back with the next notice or Alt+N.
#include "client/ui/NotifyMsgQueue.h"

#include "platform/shell/NoticeNotifier.h"

#include <memory>
#include <string>

class CNoticeNotification {
public:
    /// Notification text beyond this many UTF-16 units is cut (a server shows a few lines).
    static constexpr std::size_t kMaxTextUnits = 300;
    static constexpr const char* kActionView = "view";
    static constexpr const char* kActionPrevious = "previous";
    static constexpr const char* kActionNext = "next";

    /// `bus`: the session bus connection to use (null: the session bus).
    explicit CNoticeNotification(GDBusConnection* bus);
    CNoticeNotification(const CNoticeNotification&) = delete;
    CNoticeNotification& operator=(const CNoticeNotification&) = delete;

    /// Queues the notice, makes it current and shows it.
    void AddNotice(tagNotifyMsgInfo notice);
    // The agent's actions, as the notification's buttons call them.
    void ViewDetail();
    void Previous();
    void Next();
    /// Takes the current notice off the queue; the next one shows.
    void Dismiss();
    /// Shows the current notice again, so that the desktop brings it forward; false when the
    /// queue is empty.
    bool ShowAgain();

    const CNotifyMsgQueue& Queue() const { return m_queue; }
    const Shell::NoticeNotifier& Notifier() const { return *m_notifier; }
    /// The text the notification shows for the current notice.
    std::u16string Body() const;

private:
    void Present();
    void OnAction(const std::string& key);
    void OnClosed(Shell::NoticeNotifier::Closed why);

    CNotifyMsgQueue m_queue;
    std::unique_ptr<Shell::NoticeNotifier> m_notifier;
};
