#pragma once
// The owner of the program's notices: what the push receiver's host calls. One queue, shown in
// one of two ways chosen once from what the display allows: the popup window (placed in the
// work area's corner, or held there as a layer surface) or, where the display allows neither,
// desktop notifications.
#include "client/ui/BazaroNotifyMsgDlg.h"
#include "client/ui/NoticeNotification.h"

#include <memory>
#include <string>

class ILanyxViewApp;
class WindowSystem;
struct DisplayCapabilities;

enum class NoticePresentation {
    Window,        ///< the popup window
    Notification,  ///< desktop notifications (CNoticeNotification)
};

/// The program's one notification popup: made by the first notice, reused while it exists,
/// forgotten when its window is destroyed, so that the next notice makes a new one.
class CNotifyMsgPopup {
public:
    /// `bus`: the session bus for desktop notifications (null: the session bus, when needed).
    CNotifyMsgPopup(ILanyxViewApp& app, WindowSystem& windows, WebViewFactory views, GDBusConnection* bus = nullptr);
    ~CNotifyMsgPopup();
    CNotifyMsgPopup(const CNotifyMsgPopup&) = delete;
    CNotifyMsgPopup& operator=(const CNotifyMsgPopup&) = delete;

    /// The presentation for a display: the popup window where it can be placed or held to the
    /// corner, desktop notifications elsewhere.
    static NoticePresentation PresentationFor(const DisplayCapabilities& display);
    NoticePresentation Presentation() const { return m_presentation; }

    /// Queues the notice and shows it: in the popup, shown without activating it and made
    /// first when there is none, or in the desktop notification. The popup, or null when the
    /// notices go to desktop notifications or the popup cannot be made (the notice dropped).
    CBazaroNotifyMsgDlg* ShowNotifyMsg(const std::u16string& title, const std::u16string& content,
                                       const std::u16string& url);
    /// The popup, or null while there is none.
    CBazaroNotifyMsgDlg* Popup() const { return m_popup.get(); }
    /// The desktop notifications, or null before their first notice.
    CNoticeNotification* Notification() const { return m_notification.get(); }
    /// Brings the keyboard to the popup while it shows a notice (see CBazaroNotifyMsgDlg::
    /// TakeFocus), or shows the current notification again for the desktop to bring forward;
    /// false when there is no notice.
    bool Focus();
    /// Destroys the popup now (its window and queue); the next notice makes a new one.
    void DestroyPopup();

private:
    friend class CBazaroNotifyMsgDlg;
    /// The popup's window is going: drop the popup once the current event is over.
    void OnPopupDestroyed(CBazaroNotifyMsgDlg& popup);

    ILanyxViewApp& m_app;
    WindowSystem& m_windows;
    WebViewFactory m_views;
    GDBusConnection* m_bus;
    NoticePresentation m_presentation;
    std::unique_ptr<CBazaroNotifyMsgDlg> m_popup;
    std::unique_ptr<CNoticeNotification> m_notification;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
