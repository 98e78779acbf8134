#pragma once
// The main frame's tray on the desktop: the notification-area icon with the five-row menu, the
// balloons as desktop notifications.
#include "client/ui/IFrameTray.h"

#include "platform/shell/DesktopNotifier.h"
#include "platform/shell/TrayIcon.h"

class CFrameTray final : public IFrameTray, private Shell::ITrayIconHost {
public:
    /// Shows the signed-out icon with the tip `tip` at once.
    CFrameTray(IFrameTrayOwner& owner, const std::u16string& tip);
    ~CFrameTray() override;
    CFrameTray(const CFrameTray&) = delete;
    CFrameTray& operator=(const CFrameTray&) = delete;

    /// The menu as it shows now, "弹出交易提醒(&D)" checked when `showTips`.
    static std::vector<Shell::TrayMenuItem> Menu(bool showTips);

    void SetIcon(Icon icon) override;
    void SetTip(const std::u16string& tip) override;
    void ShowBalloon(const std::u16string& title, const std::u16string& text, unsigned timeout) override;
    void HideBalloon(unsigned timeout) override;
    bool BalloonVisible() const override;
    bool StartAttention() override;
    void StopAnimation() override;
    bool HasHost() const override;

private:
    void OnTrayActivate() override;
    void OnTrayCommand(UINT id) override;
    void OnTrayMenuOpening() override;

    IFrameTrayOwner& m_owner;
    Shell::TrayIcon m_icon;
    Shell::DesktopNotifier m_balloons;
};
