#pragma once
// The notification popup: a small window in the bottom-right corner of the work area that
// shows the marketplace's notices one at a time. It stays above other windows and never takes
// the focus; the agent steps through the queue ("上一条", "下一条"), opens the current notice
// in the browser ("查 看") or dismisses them all. The notice text is HTML, shown by a hosted
// CLanyxView on the built-in page "notifymsg.htm".
//
// CBazaroNotifyMsgDlg is the window's owner; CNotifyMsgPopup (NotifyMsgPopup.h) owns the one
// popup of the program.
#include "client/ui/NoticePageGuard.h"
#include "client/ui/NotifyMsgQueue.h"
#include "client/ui/SkinButton.h"
#include "client/ui/SkinCaption.h"
#include "client/ui/SkinDialog.h"

#include "client/web/ILanyxViewContainer.h"
#include "client/web/LanyxView.h"

#include "platform/window/Window.h"

#include <memory>
#include <string>

class ILanyxViewApp;
class CNotifyMsgPopup;

class CBazaroNotifyMsgDlg final : public IWindowEvents, public ILanyxViewContainer, public INoticeFrame {
public:
    static constexpr int kWidth = 260;
    static constexpr int kHeight = 160;
    static constexpr UINT kIdView = 1;
    static constexpr UINT kIdCloseAll = 2;
    static constexpr UINT kIdPrevious = 1101;
    static constexpr UINT kIdNext = 1102;
    static constexpr UINT kIdCounter = 1103;
    static constexpr const char* kPage = "notifymsg.htm";
    static constexpr const char* kCloseAllTip = "关闭当前所有的提醒消息";
    /// The body's colour (0xRRGGBB).
    static constexpr std::uint32_t kBodyColour = 0xF9FCFF;

    using tagRect = SkinDialog::tagRect;
    /// Where a new popup goes on a work area of `workWidth` x `workHeight`: measured from the
    /// work area's size, not from its right and bottom edges.
    static tagRect PlaceOnWorkArea(int workWidth, int workHeight);

    /// Control rectangles for a client area of w x h.
    static tagRect PageRect(int w, int h);
    static tagRect ViewButtonRect(int w, int h);
    static tagRect PreviousButtonRect(int w, int h);
    static tagRect CounterRect(int w, int h);
    static tagRect NextButtonRect(int w, int h);

    ~CBazaroNotifyMsgDlg() override;

    // The agent's actions, also reachable from the page and the tests.
    void Previous();
    void Next();
    /// Opens the current notice's address on the desktop (what platform/shell/ExternalUrl.h lets out:
    /// http, https, mailto) and removes the notice; hides the popup when none is left.
    void ViewDetail();
    /// Empties the queue and hides the popup.
    void CloseAll();
    /// The keyboard comes to the popup (it never takes it by itself): its first usable button
    /// gets the focus, Tab walks the buttons, Escape closes it as its close button does. False
    /// while it is not shown.
    bool TakeFocus();

    const CNotifyMsgQueue& Queue() const { return m_queue; }
    std::u16string CounterText() const;
    ::Window& Wnd() { return *m_window; }
    CLanyxView* View() const { return m_view.Get(); }
    /// How often the page was asked to show the current notice (win_onload).
    int PageRefreshes() const { return m_nPageRefreshes; }

    // ILanyxViewContainer
    FrameKind Kind() const override { return FrameKind::Popup; }
    std::u16string WindowText() const override;
    void SetWindowText(const std::u16string& text) override;
    void InvalidateRect(const FrameRect& rect) override;
    void UpdateWindow() override;
    FrameRect ClientRect() const override;
    FrameRect WindowRect() const override;
    FrameRect ViewClientRect() const override;
    void SetWindowSize(int width, int height) override;
    void CenterWindow() override;
    bool IsForeground() const override;
    bool IsIconic() const override { return false; }
    bool IsMaximized() const override { return false; }
    bool IsVisible() const override;
    void PostMessage(UINT message, std::uintptr_t wParam, std::intptr_t lParam) override;
    INoticeFrame* NoticeFrame() override { return this; }

    // INoticeFrame
    std::u16string NoticeText() const override { return m_strContent; }
    void ShowNoticeDetail() override { ViewDetail(); }

    // IWindowEvents
    void OnCloseRequest(::Window&) override;
    void OnSize(::Window&, ShowState, int width, int height) override;
    void OnMouse(::Window&, const MouseEvent&) override;
    bool OnKey(::Window&, const KeyEvent&) override;
    void OnPaint(::Window&, cairo_t*) override;
    void OnCommand(::Window&, UINT id) override;
    void OnPaintControl(::Window&, UINT id, cairo_t*, int width, int height, const ControlState&) override;
    void OnDestroy(::Window&) override;

private:
    friend class CNotifyMsgPopup;

    CBazaroNotifyMsgDlg(CNotifyMsgPopup& owner, ILanyxViewApp& app, WindowSystem& windows);
    bool Create(const WebViewFactory& views);
    void AddButtons();
    void AddNotice(tagNotifyMsgInfo notice);
    void MakeTopMost();
    void ShowNoActivate();
    void Hide();
    /// Copies the current entry into the current strings and shows it.
    void Refresh();
    void QueuePageRefresh();
    void Layout(int w, int h);
    void Command(UINT nId);
    bool Alive() const { return m_window && !m_window->IsDestroyed(); }
    CxSkinButton* Button(UINT id);

    CNotifyMsgPopup& m_owner;
    ILanyxViewApp& m_app;
    WindowSystem& m_windows;
    std::u16string m_strTitle;
    std::u16string m_strContent;
    std::u16string m_strUrl;
    CxSkinButton m_viewButton;
    CxSkinButton m_previousButton;
    CxSkinButton m_nextButton;
    ComPtr<CLanyxView> m_view;
    std::unique_ptr<CNoticeViewHost> m_pageHost;
    CNotifyMsgQueue m_queue;

    std::unique_ptr<::Window> m_window;
    std::unique_ptr<CSkinCaption> m_caption;
    bool m_bRefreshQueued = false;
    bool m_bDestroying = false;
    int m_nPageRefreshes = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
