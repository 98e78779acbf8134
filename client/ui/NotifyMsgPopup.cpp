/*
 * Routes each notice to one of two presentations, chosen once in the constructor from the
 * display's capabilities. One is a CNoticeNotification made on the first notice; the other is the
 * single CBazaroNotifyMsgDlg popup, made on demand. The popup reports the loss of its window
 * through OnPopupDestroyed; it is hidden at once and freed by a task posted to the main loop. That
 * task holds only a weak reference to m_alive, which the destructor sets to false, so it can tell
 * whether its owner still exists.
 */
#include "client/ui/NotifyMsgPopup.h"

#include "common/MainLoop.h"
#include "common/ZRLog.h"

namespace {
constexpr const char* kCategory = "NotifyMsg";
}  // namespace

CNotifyMsgPopup::CNotifyMsgPopup(ILanyxViewApp& app, WindowSystem& windows, WebViewFactory views,
                                 GDBusConnection* bus)
    : m_app(app), m_windows(windows), m_views(std::move(views)), m_bus(bus),
      m_presentation(PresentationFor(windows.Capabilities()))
{
    // The object takes its own reference on a given bus and gives it back through g_clear_object
    // in the destructor. A null bus stays null.
    if (m_bus)
        g_object_ref(m_bus);
    ZRLOG(2, kCategory, "notices are shown %s",
          m_presentation == NoticePresentation::Window ? "in the popup window" : "as desktop notifications");
}

NoticePresentation CNotifyMsgPopup::PresentationFor(const DisplayCapabilities& display)
{
    // Either capability is enough for the window; only a display with neither gets desktop
    // notifications.
    return display.placeTopLevels || display.layerSurfaces ? NoticePresentation::Window
                                                           : NoticePresentation::Notification;
}

bool CNotifyMsgPopup::Focus()
{
    // Once a notification object exists it takes precedence, whether or not a popup does.
    if (m_notification)
        return m_notification->ShowAgain();
    return m_popup && m_popup->TakeFocus();
}

CNotifyMsgPopup::~CNotifyMsgPopup()
{
    *m_alive = false;
    m_popup.reset();
    m_notification.reset();
    g_clear_object(&m_bus);
}

CBazaroNotifyMsgDlg* CNotifyMsgPopup::ShowNotifyMsg(const std::u16string& title, const std::u16string& content,
                                                    const std::u16string& url)
{
    if (m_presentation == NoticePresentation::Notification) {
        // The notification object is made on the first notice in this presentation and reused
        // afterwards.
        if (!m_notification)
            m_notification = std::make_unique<CNoticeNotification>(m_bus);
        m_notification->AddNotice({title, content, url});
        return nullptr;
    }
    // A popup that exists but reports itself not alive is treated like none and replaced.
    if (m_popup && m_popup->Alive()) {
        m_popup->AddNotice({title, content, url});
        m_popup->MakeTopMost();
    } else {
        // A popup whose window already went is waiting to be freed; it is of no more use.
        m_popup.reset();
        auto popup = std::unique_ptr<CBazaroNotifyMsgDlg>(new CBazaroNotifyMsgDlg(*this, m_app, m_windows));
        // If Create fails, the local unique_ptr frees the half-made popup, and m_popup stays null
        // from the reset above.
        if (!popup->Create(m_views)) {
            ZRLOG(1, kCategory, "%s", "cannot create the notification popup; the notice is dropped");
            return nullptr;
        }
        m_popup = std::move(popup);
        m_popup->MakeTopMost();
        m_popup->AddNotice({title, content, url});
    }
    // Both paths show the popup without activating it. The returned pointer stays owned here and
    // is valid until the popup is reset.
    m_popup->ShowNoActivate();
    return m_popup.get();
}

void CNotifyMsgPopup::DestroyPopup()
{
    // Frees the popup right away, unlike OnPopupDestroyed, which only hides it and defers the
    // freeing.
    m_popup.reset();
}

void CNotifyMsgPopup::OnPopupDestroyed(CBazaroNotifyMsgDlg& popup)
{
    // A popup that has already been replaced is ignored, so its late report cannot drop the
    // current one.
    if (m_popup.get() != &popup)
        return;
    // The popup is in one of its own handlers: hide it now, free it at the top of the loop.
    popup.m_queue.Clear();
    popup.Hide();
    // The task captures this as a raw pointer and touches it only if the flag still locks and is
    // true. The target check keeps a popup made in the meantime from being freed.
    MainLoop::Post([alive = std::weak_ptr<bool>(m_alive), this, target = &popup] {
        auto live = alive.lock();
        if (live && *live && m_popup.get() == target)
            m_popup.reset();
    });
}
