#pragma once
// Balloon tips as desktop notifications (org.freedesktop.Notifications), sent without waiting.
// Main thread only.
#include <gio/gio.h>

#include <memory>
#include <string_view>

#include "com/WinTypes.h"

namespace Shell {

class DesktopNotifier {
public:
    static constexpr std::size_t kMaxTitleChars = 63;
    static constexpr std::size_t kMaxTextChars = 255;

    /// `bus`: the session bus connection to use (null: the session bus, fetched asynchronously).
    explicit DesktopNotifier(GDBusConnection* bus);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    /// Shows the balloon, replacing the one still shown. Title and text are cut to their
    /// limits; an empty title and text hide the balloon instead. `timeoutMs` is kept within
    /// 10–30 s as the notification area did. Returns at once; without a notification server
    /// nothing is shown and nothing fails.
    void ShowBalloon(std::u16string_view title, std::u16string_view text, UINT timeoutMs);
    /// Closes the balloon if one is shown (or about to be).
    void HideBalloon();
    /// True from the server's acceptance of a balloon until it closes or is hidden.
    [[nodiscard]] bool IsBalloonVisible() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Shell
