/*
 * Adapts the platform tray icon and desktop notifier to the frame's IFrameTray interface, and
 * passes the icon's double-click and menu choices on to the owner. The menu is rebuilt from the
 * owner's TrayShowsTips when the tray is made, each time the menu is about to open, and right
 * after the tips toggle is chosen, so its check mark follows the owner's setting.
 */
#include "client/ui/FrameTray.h"

namespace {

using namespace TrayCommand;
// Time between the two icon states of StartAttention's animation.
constexpr UINT kAttentionPeriodMs = 600;

}  // namespace

CFrameTray::CFrameTray(IFrameTrayOwner& owner, const std::u16string& tip)
    : m_owner(owner), m_icon(*this, nullptr, Shell::TrayIconState::SignedOut, tip), m_balloons(nullptr) {
    m_icon.SetMenu(Menu(m_owner.TrayShowsTips()));
}

CFrameTray::~CFrameTray() = default;

std::vector<Shell::TrayMenuItem> CFrameTray::Menu(bool showTips) {
    return {{kOpenMainWindow, u"打开主窗口(&O)"},
            {kToggleTips, u"弹出交易提醒(&D)", showTips},
            {0, u"", false, true},
            {kHelp, u"帮助(&H)"},
            {kAbout, u"关于(&A)"},
            {kExit, u"退出(&X)"}};
}

void CFrameTray::SetIcon(Icon icon) {
    m_icon.SetIcon(icon == Icon::SignedIn ? Shell::TrayIconState::SignedIn : Shell::TrayIconState::SignedOut);
}

void CFrameTray::SetTip(const std::u16string& tip) { m_icon.SetTip(tip); }

void CFrameTray::ShowBalloon(const std::u16string& title, const std::u16string& text, unsigned timeout) {
    // The interface takes seconds and the notifier milliseconds, so a timeout of 3 becomes 3000.
    m_balloons.ShowBalloon(title, text, timeout * 1000);
}

// The timeout argument is ignored, so the balloon is hidden at once.
void CFrameTray::HideBalloon(unsigned) { m_balloons.HideBalloon(); }

bool CFrameTray::BalloonVisible() const { return m_balloons.IsBalloonVisible(); }

bool CFrameTray::StartAttention() {
    // Alternates the signed-in and attention states, and returns the icon's answer on whether the
    // animation could start.
    return m_icon.StartAnimation({Shell::TrayIconState::SignedIn, Shell::TrayIconState::Attention},
                                 kAttentionPeriodMs);
}

void CFrameTray::StopAnimation() { m_icon.StopAnimation(); }

bool CFrameTray::HasHost() const { return m_icon.HasHost(); }

void CFrameTray::OnTrayActivate() { m_owner.OnTrayActivate(); }

void CFrameTray::OnTrayCommand(UINT id) {
    m_owner.OnTrayCommand(id);
    // Panels that keep the layout they were sent see the toggle at once.
    if (id == kToggleTips) m_icon.SetMenu(Menu(m_owner.TrayShowsTips()));
}

void CFrameTray::OnTrayMenuOpening() { m_icon.SetMenu(Menu(m_owner.TrayShowsTips())); }
