#pragma once
// What the main frame asks of its notification-area icon. The frame works without one (the
// tray could not be created): then every call is skipped and message 2024 is the way back.
#include "com/WinTypes.h"

#include <functional>
#include <memory>
#include <string>

/// The tray menu's commands, routed to the application.
namespace TrayCommand {
constexpr UINT kOpenMainWindow = 32774;
constexpr UINT kToggleTips = 32780;
constexpr UINT kHelp = 32773;
constexpr UINT kAbout = 57664;
constexpr UINT kExit = 57665;
}  // namespace TrayCommand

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
    /// Alternates the signed-in and the attention icon every 600 ms until stopped; false when
    /// it could not start.
    virtual bool StartAttention() { return false; }
    virtual void StopAnimation() = 0;
    /// Whether a panel shows the icon, so that a window hidden to it can be found again.
    virtual bool HasHost() const = 0;
};

/// What the tray tells the application: the user's double-click and menu choices.
class IFrameTrayOwner {
public:
    virtual ~IFrameTrayOwner() = default;
    /// Double-click on the icon: restore and activate the main frame.
    virtual void OnTrayActivate() = 0;
    /// A menu row was chosen (the application's command ids).
    virtual void OnTrayCommand(UINT id) = 0;
    /// Whether "弹出交易提醒(&D)" shows checked when the menu opens.
    virtual bool TrayShowsTips() const = 0;
};

/// Makes the tray for an owner; null when the desktop has none.
using FrameTrayFactory = std::function<std::unique_ptr<IFrameTray>(IFrameTrayOwner& owner)>;
