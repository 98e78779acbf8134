#pragma once
// The owner of the program's one notification popup: what the push receiver's host calls.
#include "client/ui/BazaroNotifyMsgDlg.h"

#include <memory>
#include <string>

class ILanyxViewApp;
class WindowSystem;

/// The program's one notification popup: made by the first notice, reused while it exists,
/// forgotten when its window is destroyed, so that the next notice makes a new one.
class CNotifyMsgPopup {
public:
    CNotifyMsgPopup(ILanyxViewApp& app, WindowSystem& windows, WebViewFactory views);
    ~CNotifyMsgPopup();
    CNotifyMsgPopup(const CNotifyMsgPopup&) = delete;
    CNotifyMsgPopup& operator=(const CNotifyMsgPopup&) = delete;

    /// Queues the notice and shows the popup without activating it, making the popup first
    /// when there is none. Null (the notice dropped) when the popup cannot be made.
    CBazaroNotifyMsgDlg* ShowNotifyMsg(const std::u16string& title, const std::u16string& content,
                                       const std::u16string& url);
    /// The popup, or null while there is none.
    CBazaroNotifyMsgDlg* Popup() const { return m_popup.get(); }
    /// Brings the keyboard to the popup while it shows a notice (see CBazaroNotifyMsgDlg::
    /// TakeFocus); false when there is none.
    bool Focus() { return m_popup && m_popup->TakeFocus(); }
    /// Destroys the popup now (its window and queue); the next notice makes a new one.
    void DestroyPopup();

private:
    friend class CBazaroNotifyMsgDlg;
    /// The popup's window is going: drop the popup once the current event is over.
    void OnPopupDestroyed(CBazaroNotifyMsgDlg& popup);

    ILanyxViewApp& m_app;
    WindowSystem& m_windows;
    WebViewFactory m_views;
    std::unique_ptr<CBazaroNotifyMsgDlg> m_popup;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
