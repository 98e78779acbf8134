#pragma once
// A frame's window as its client view sees it: title, rectangles, sizing, state, messages and
// the taskbar's attention. The main frame and the secondary frames each hold one.
#include "client/web/ILanyxViewContainer.h"

#include "platform/window/Window.h"

#include <functional>

class CWindowViewContainer final : public ILanyxViewContainer, public IFlashingFrame {
public:
    /// `captionLook` is told the caption's look on each flash step (true: inactive).
    CWindowViewContainer(Window& window, FrameKind kind, std::function<void(bool dimmed)> captionLook = {})
        : m_window(window), m_kind(kind), m_captionLook(std::move(captionLook)) {}

    FrameKind Kind() const override { return m_kind; }
    std::u16string WindowText() const override { return m_window.Text(); }
    void SetWindowText(const std::u16string& text) override;
    void InvalidateRect(const FrameRect& rect) override;
    void UpdateWindow() override { m_window.Invalidate(); }
    FrameRect ClientRect() const override;
    FrameRect WindowRect() const override;
    FrameRect ViewClientRect() const override;
    void SetWindowSize(int width, int height) override;
    void CenterWindow() override { m_window.Center(); }
    bool IsForeground() const override { return m_window.IsForeground(); }
    bool IsIconic() const override { return m_window.State() == ShowState::Minimized; }
    bool IsMaximized() const override { return m_window.State() == ShowState::Maximized; }
    bool IsVisible() const override { return m_window.IsVisible(); }
    void PostMessage(UINT message, std::uintptr_t wParam, std::intptr_t lParam) override;
    IFlashingFrame* FlashingFrame() override { return this; }

    // IFlashingFrame
    bool Flashing() const override { return m_flashing; }
    void SetFlashing(bool on) override { m_flashing = on; }
    void FlashCaption() override;
    void FlashTaskbar() override;
    void StopFlash() override;

    /// The caption's look while a flash cycle runs: the inactive look on every other call.
    bool CaptionDimmed() const { return m_captionDimmed; }
    /// Back to the active look (the frame came to the front in the middle of a cycle).
    void ResetCaptionLook();

private:
    Window& m_window;
    FrameKind m_kind;
    std::function<void(bool)> m_captionLook;
    bool m_flashing = false;
    bool m_captionDimmed = false;
};
