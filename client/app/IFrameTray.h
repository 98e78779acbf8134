#pragma once
// What the main frame asks of its notification-area icon. The frame works without one (the
// tray could not be created): then every call is skipped and message 2024 is the way back.
#include <string>

class IFrameTray {
public:
    enum class Icon { SignedOut, SignedIn };

    virtual ~IFrameTray() = default;
    virtual void SetIcon(Icon icon) = 0;
    /// At most 127 characters are kept.
    virtual void SetTip(const std::u16string& tip) = 0;
    /// Title at most 63, text at most 255 characters; timeout in seconds.
    virtual void ShowBalloon(const std::u16string& title, const std::u16string& text, unsigned timeout) = 0;
    virtual void HideBalloon(unsigned timeout) = 0;
    virtual bool BalloonVisible() const = 0;
    virtual void StopAnimation() = 0;
};
