#pragma once
// A secondary frame hosting one page view: the login window, and the capture and back windows
// the pages open. Its close button destroys it; a frame whose closing quits (the login window)
// then ends the program.
#include "app/FrameCaption.h"
#include "app/PageView.h"

#include "window/Window.h"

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

class CSubFrameWnd final : public IWindowEvents {
public:
    CSubFrameWnd(ISubFrameOwner& owner, WindowSystem& windows);
    ~CSubFrameWnd() override;

    /// Makes the hidden window with a view; false when either cannot be made.
    bool Create(const CPageView::ViewFactory& views, const WindowRect& rect);

    Window& Wnd() { return *m_window; }
    CPageView* View() { return m_view.get(); }
    void SetClosingQuits(bool quits) { m_bClosingQuits = quits; }
    bool ClosingQuits() const { return m_bClosingQuits; }
    /// Destroys the window (the owner hears of it; a quitting frame ends the program).
    void DestroyWindow();

    // IWindowEvents
    bool OnMessage(Window&, UINT msg, WPARAM, LPARAM, LRESULT& result) override;
    void OnCloseRequest(Window&) override;
    void OnSize(Window&, ShowState, int width, int height) override;
    void OnMouse(Window&, const MouseEvent&) override;
    bool OnKey(Window&, const KeyEvent& key) override;
    void OnPaint(Window&, cairo_t*) override;
    void OnDestroy(Window&) override;

private:
    ISubFrameOwner& m_owner;
    WindowSystem& m_windows;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<CPageView> m_view;
    std::unique_ptr<CFrameCaption> m_caption;
    bool m_bClosingQuits = false;
    bool m_destroying = false;
};
