#pragma once
// The client's top-level window: the main page view under the caption, hidden to the tray on
// close with a balloon, brought back by message 2024, closed by the exit timer.
#include "client/ui/IFrameTray.h"
#include "client/ui/SkinFrame.h"
#include "client/ui/WindowViewContainer.h"

#include "client/web/ILanyxViewApp.h"

#include <span>
#include "client/web/LanyxView.h"
#include "platform/window/Window.h"

#include <functional>
#include <memory>
#include <string>

/// What the frame needs of the application.
class IMainFrameOwner {
public:
    virtual ~IMainFrameOwner() = default;
    /// The application's look at a key before the page sees it; true swallows it.
    virtual bool PreTranslateKey(const KeyEvent& key) = 0;
    /// The forwarding page call, arguments in the page's order.
    virtual int CallPage(const std::u16string& name, std::span<const VARIANT> args, VARIANT* result) = 0;
    /// The login window while it exists (message 2024 brings it to the front instead).
    virtual Window* LoginWindow() = 0;
    /// The frame closed: the program ends.
    virtual void OnMainFrameClosed() = 0;
};

class CMainFrame final : public CSkinFrame {
public:
    static constexpr UINT kExitTimer = 4;
    static constexpr UINT kBalloonTimer = 6;

    CMainFrame(IMainFrameOwner& owner, WindowSystem& windows);
    ~CMainFrame() override;

    /// Makes the window (hidden, 254 x 561) and its view, which registers itself as the
    /// application's script target; false when the view cannot be made.
    bool Create(ILanyxViewApp& app, const WebViewFactory& views);
    /// The tray, once it exists (null: none). It starts signed out.
    void SetTray(IFrameTray* tray);

    IFrameTray* Tray() { return m_tray; }
    /// What the main view sees of the frame, and the caption it paints.
    ILanyxViewContainer& Container() { return *m_container; }
    bool Flashing() const { return m_container && m_container->Flashing(); }
    void SetFlashing(bool on) {
        if (m_container) m_container->SetFlashing(on);
    }

    /// The session's tray state: icon and tip.
    void SetTrayState(bool signedIn, DWORD bossId, DWORD workerId);
    /// Message 2024's sequence (also the tray's double-click). `activationToken`: the desktop's
    /// permission to take the focus, when the request came with one.
    void RestoreAndActivate(const std::string& activationToken = {});
    /// The token the next message 2024 uses (another instance's request posts the message).
    void SetPendingActivationToken(std::string token) { m_pendingToken = std::move(token); }
    /// Brings any of our windows to the front: restored when minimised, shown, focused. On a
    /// display that does not raise windows without a token, and with none, the window asks for
    /// the user's attention instead until it becomes active.
    static void BringToFront(Window& window, const std::string& activationToken = {});

    // IWindowEvents
    bool OnMessage(Window&, UINT msg, WPARAM, LPARAM, LRESULT& result) override;
    void OnTimer(Window&, UINT id) override;
    void OnCloseRequest(Window&) override;
    void OnSize(Window&, ShowState, int width, int height) override;
    void OnActivate(Window&, bool active) override;
    bool OnKey(Window&, const KeyEvent& key) override;
    void OnDestroy(Window&) override;

private:
    void OnSysCommand(UINT command);
    void Close();
    /// The agent is back: the page's count of messages that came while away starts again.
    void ResetMessageQueueCounter();

    IMainFrameOwner& m_owner;
    std::unique_ptr<CWindowViewContainer> m_container;
    IFrameTray* m_tray = nullptr;
    ShowState m_lastState = ShowState::Normal;
    bool m_restoreCounted = false;  // a restore of ours already reset the counter
    std::string m_pendingToken;
};
