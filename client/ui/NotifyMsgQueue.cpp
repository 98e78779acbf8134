/*
 * Keeps the notices in a vector with one index as the cursor. m_nIndex is -1 exactly when the
 * vector is empty and otherwise lies within it, and every method that changes the queue keeps this
 * true. OpenNoticeAddress is the single exit both presentations use to open an address, and it
 * opens only what the shared rule allows.
 */
#include "client/ui/NotifyMsgQueue.h"

#include "platform/shell/ExternalUrl.h"
#include "platform/shell/UrlOpen.h"

#include <cstdio>

namespace {
// Current returns this by reference when the queue is empty, so it must live as long as the
// program.
const tagNotifyMsgInfo kNone;
}

void CNotifyMsgQueue::Add(tagNotifyMsgInfo notice)
{
    m_items.push_back(std::move(notice));
    // The newest notice becomes current: after the third Add the index is 2.
    m_nIndex = static_cast<int>(m_items.size()) - 1;
}

bool CNotifyMsgQueue::Previous()
{
    if (!CanGoPrevious())
        return false;
    --m_nIndex;
    return true;
}

bool CNotifyMsgQueue::Next()
{
    if (!CanGoNext())
        return false;
    ++m_nIndex;
    return true;
}

tagNotifyMsgInfo CNotifyMsgQueue::TakeCurrent()
{
    if (m_items.empty())
        return {};
    tagNotifyMsgInfo taken = std::move(m_items[static_cast<std::size_t>(m_nIndex)]);
    // Erasing shifts the later items down, so the same index now names the next notice. If the
    // erased one was last, the index is clamped: size 3 with index 2 becomes size 2 with index 1.
    m_items.erase(m_items.begin() + m_nIndex);
    if (m_items.empty())
        m_nIndex = -1;
    else if (m_nIndex >= static_cast<int>(m_items.size()))
        m_nIndex = static_cast<int>(m_items.size()) - 1;
    return taken;
}

void CNotifyMsgQueue::Clear()
{
    m_items.clear();
    m_nIndex = -1;
}

const tagNotifyMsgInfo& CNotifyMsgQueue::Current() const
{
    return m_items.empty() ? kNone : m_items[static_cast<std::size_t>(m_nIndex)];
}

std::u16string CNotifyMsgQueue::CounterText() const
{
    char text[32];
    // Index 1 of 3 gives "2/3"; an empty queue gives "0/3"-style output of "0/0". The text is
    // ASCII, so widening each char to char16_t is exact.
    std::snprintf(text, sizeof text, "%d/%d", m_nIndex + 1, static_cast<int>(m_items.size()));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool OpenNoticeAddress(const std::u16string& url)
{
    // Both presentations of the notices leave by the same road, named so in the rule's log.
    if (!Shell::MayOpenOnDesktop(Shell::ClassifyUrl(url), "notice popup"))
        return false;
    // Reached only after the rule has allowed the address; the call itself reports nothing back.
    Util::UrlBase::OpenUrlWithDefault(url);
    return true;
}
