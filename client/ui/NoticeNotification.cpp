/*
 * Keeps a queue of notices and mirrors its current entry into a single desktop notification. Each
 * change to the queue ends in Present, which closes the notification when the queue is empty and
 * otherwise shows the current title, the body and the actions that apply. The notifier's callbacks
 * route button keys, the agent's closes and the server's return back into these same methods.
 */
#include "client/ui/NoticeNotification.h"

#include "client/ui/NoticePlainText.h"

#include "common/ZRLog.h"

namespace {
constexpr const char* kCategory = "NotifyMsg";
}  // namespace

CNoticeNotification::CNoticeNotification(GDBusConnection* bus)
    : m_notifier(std::make_unique<Shell::NoticeNotifier>(
          bus, Shell::NoticeNotifier::Handlers{
                   .invoked = [this](const std::string& key) { OnAction(key); },
                   .closed = [this](Shell::NoticeNotifier::Closed why) { OnClosed(why); },
                   // The queue outlived the missing server: show where it stands.
                   .serverBack = [this] { Present(); },
               }))
{
}

void CNoticeNotification::AddNotice(tagNotifyMsgInfo notice)
{
    m_queue.Add(std::move(notice));
    Present();
}

std::u16string CNoticeNotification::Body() const
{
    // The HTML content becomes plain text cut to 300 units. Non-empty text is followed by a
    // newline and the counter, as in "Order paid\n2/3", while empty content leaves only "2/3".
    std::u16string text = NoticePlainText(m_queue.Current().strContent, kMaxTextUnits);
    if (!text.empty())
        text += u'\n';
    return text + m_queue.CounterText();
}

void CNoticeNotification::Present()
{
    if (m_queue.Empty()) {
        m_notifier->Close();
        return;
    }
    // The "default" key is a click on the notification itself and acts like the "查 看" button.
    // OnAction sends both keys to ViewDetail.
    std::vector<Shell::NoticeNotifier::Action> actions{{"default", u"查 看"}, {kActionView, u"查 看"}};
    if (m_queue.CanGoPrevious())
        actions.push_back({kActionPrevious, u"上一条"});
    if (m_queue.CanGoNext())
        actions.push_back({kActionNext, u"下一条"});
    m_notifier->Show(m_queue.Current().strTitle, Body(), std::move(actions));
}

void CNoticeNotification::ViewDetail()
{
    if (m_queue.Empty())
        return;
    if (!OpenNoticeAddress(m_queue.Current().strUrl))
        ZRLOG(1, kCategory, "%s", "the notice has no address to open; it is taken off the queue");
    Dismiss();
}

void CNoticeNotification::Previous()
{
    // When the queue cannot move, nothing is shown again.
    if (m_queue.Previous())
        Present();
}

void CNoticeNotification::Next()
{
    if (m_queue.Next())
        Present();
}

void CNoticeNotification::Dismiss()
{
    // Present then shows whichever entry the queue makes current, or closes the notification when
    // none remains.
    m_queue.TakeCurrent();
    Present();
}

bool CNoticeNotification::ShowAgain()
{
    if (m_queue.Empty())
        return false;
    Present();
    return true;
}

void CNoticeNotification::OnAction(const std::string& key)
{
    if (key == kActionView || key == "default")
        ViewDetail();
    else if (key == kActionPrevious)
        Previous();
    else if (key == kActionNext)
        Next();
}

void CNoticeNotification::OnClosed(Shell::NoticeNotifier::Closed why)
{
    // Only the agent's own close dismisses; an expired notice waits in the queue.
    if (why == Shell::NoticeNotifier::Closed::Dismissed)
        Dismiss();
}
