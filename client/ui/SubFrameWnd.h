#pragma once
// A secondary frame hosting one page view: the login window and the back windows (a full
// client view), and the capture windows (a view that hands every address to the browser). Its
// close button destroys it; a frame whose closing quits (the login window) then ends the
// program.
#include "client/ui/SubHtmlView.h"
#include "client/ui/WindowViewContainer.h"

#include "client/ui/SkinFrame.h"
#include "client/web/ILanyxViewApp.h"
#include "client/web/LanyxView.h"
#include "platform/window/Window.h"

#include <memory>

class CSubFrameWnd;

class ISubFrameOwner {
public:
    virtual ~ISubFrameOwner() = default;
    /// The application's look at a key before the page sees it; true swallows it.
    virtual bool PreTranslateKey(const KeyEvent& key) = 0;
    /// The frame's window is gone; the owner forgets it (and frees it later, not now).
    virtual void OnSubFrameDestroyed(CSubFrameWnd& frame) = 0;
    /// A frame whose closing quits was closed.
    virtual void QuitFromSubFrame() = 0;
};

class CSubFrameWnd final : public CSkinFrame, public ISubFrame {
public:
    CSubFrameWnd(ISubFrameOwner& owner, WindowSystem& windows);
    ~CSubFrameWnd() override;

    /// Before Create: the window belongs to `owner` (a transient window over it, which a
    /// compositor places by its own rules), and whether the desktop may resize it.
    void SetOwnerWindow(const Window* owner) { m_ownerWindow = owner; }
    void SetFixedSize(bool fixed) { m_fixedSize = fixed; }

    /// Makes the hidden window with a full client view (its closing then quits); false when
    /// either cannot be made.
    bool Create(ILanyxViewApp& app, const WebViewFactory& views, const WindowRect& rect);
    /// Makes the hidden window with a capture view; false when either cannot be made.
    bool CreateCapture(const CSubHtmlView::Factory& views, CSubHtmlView::Opener opener, const WindowRect& rect);

    /// The browser of either view (null once the window is gone).
    IWebView* Web();
    bool ClosingQuits() const { return m_bClosingQuits; }
    /// Destroys the window (the owner hears of it; a quitting frame ends the program).
    void DestroyWindow();

    // ISubFrame
    void Navigate(const std::u16string& url, const std::string& postData) override;
    void MoveWindow(int x, int y, int width, int height) override;
    void CenterWindow() override;
    void ShowWindow(bool show) override;
    void SetClosingQuits(bool quits) override { m_bClosingQuits = quits; }

    // IWindowEvents
    bool OnMessage(Window&, UINT msg, WPARAM, LPARAM, LRESULT& result) override;
    void OnCloseRequest(Window&) override;
    void OnSize(Window&, ShowState, int width, int height) override;
    /// Once active, the window no longer asks for attention.
    void OnActivate(Window& w, bool active) override {
        if (active) w.SetUrgent(false);
    }
    bool OnKey(Window&, const KeyEvent& key) override;
    void OnDestroy(Window&) override;

private:
    void MakeFrame(const WindowRect& rect, bool maximiseButtons);
    void Place(void* widget, const WindowRect& rect);

    ISubFrameOwner& m_owner;
    std::unique_ptr<CWindowViewContainer> m_container;
    std::unique_ptr<CSubHtmlView> m_capture;
    bool m_bClosingQuits = false;
    bool m_destroying = false;
    const Window* m_ownerWindow = nullptr;
    bool m_fixedSize = false;
};
