#pragma once
// What a CLanyxView needs of the frame that holds it. The window layer implements it for the
// main frame, the secondary frames and the notification popup.
#include "com/WinTypes.h"

#include <cstdint>
#include <string>

/// The main frame's restore-and-activate message.
constexpr UINT kMsgRestoreAndActivate = 2024;

enum class FrameKind {
    Main,       ///< the main frame: flashing and message 2024 apply
    Secondary,  ///< login and back windows
    Popup,      ///< the notification popup (hosted mode)
};

struct FrameRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const FrameRect&) const = default;
};

/// A frame that can ask for the agent's attention by flashing.
class IFlashingFrame {
public:
    virtual ~IFlashingFrame() = default;
    /// The flag is the frame's own state.
    virtual bool Flashing() const = 0;
    virtual void SetFlashing(bool on) = 0;
    /// Toggles the caption between its active and inactive look.
    virtual void FlashCaption() = 0;
    /// One pulse of the taskbar entry's attention state (the urgency hint), unless the frame
    /// is in the foreground.
    virtual void FlashTaskbar() = 0;
    /// Ends any attention state of the taskbar entry.
    virtual void StopFlash() = 0;
};

/// A frame that shows a notice: the notification popup.
class INoticeFrame {
public:
    virtual ~INoticeFrame() = default;
    virtual std::u16string NoticeText() const = 0;
    /// The popup's view-detail action.
    virtual void ShowNoticeDetail() = 0;
};

class ILanyxViewContainer {
public:
    virtual ~ILanyxViewContainer() = default;

    virtual FrameKind Kind() const = 0;

    virtual std::u16string WindowText() const = 0;
    virtual void SetWindowText(const std::u16string& text) = 0;
    /// Marks a part of the frame's client area (client coordinates) for repainting.
    virtual void InvalidateRect(const FrameRect& rect) = 0;
    /// Paints what is marked now, not at the next idle.
    virtual void UpdateWindow() = 0;

    /// The frame's client rectangle (client coordinates).
    virtual FrameRect ClientRect() const = 0;
    /// The frame's outer rectangle (screen coordinates).
    virtual FrameRect WindowRect() const = 0;
    /// The view's own client area, the page area.
    virtual FrameRect ViewClientRect() const = 0;
    /// Resizes the frame, keeping its position and stacking.
    virtual void SetWindowSize(int width, int height) = 0;
    /// Centres the frame on its owner, or on the work area when it has none.
    virtual void CenterWindow() = 0;

    virtual bool IsForeground() const = 0;
    virtual bool IsIconic() const = 0;
    virtual bool IsMaximized() const = 0;
    virtual bool IsVisible() const = 0;
    /// Queues a numbered message to the frame; frames that do not handle it ignore it.
    virtual void PostMessage(UINT message, std::uintptr_t wParam, std::intptr_t lParam) = 0;

    /// The caption and taskbar flashing; only the main frame's container gives it.
    virtual IFlashingFrame* FlashingFrame() { return nullptr; }
    /// The notice shown; only the notification popup gives it.
    virtual INoticeFrame* NoticeFrame() { return nullptr; }
};
