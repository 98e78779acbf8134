#pragma once
// The notification-area icon: a StatusNotifierItem with a dbusmenu menu when the desktop runs a
// StatusNotifierWatcher, a GtkStatusIcon when it does not. Main thread only.
#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com/WinTypes.h"

namespace Shell {

/// The pictures the icon can show; the animation alternates among them.
enum class TrayIconState { SignedOut, SignedIn, Attention };

/// Which desktop mechanism currently shows the icon.
enum class TrayBackend { None, StatusNotifierItem, StatusIcon };

/// One row of the context menu.
struct TrayMenuItem {
    UINT id = 0;          ///< reported through OnTrayCommand; ignored for separators
    std::u16string text;  ///< "&" marks the mnemonic letter, "&&" is a literal "&"
    bool checked = false;
    bool separator = false;
};

/// What the icon tells its owner. Called on the main thread, never from inside a TrayIcon call.
class ITrayIconHost {
public:
    virtual ~ITrayIconHost() = default;
    /// The user activated the icon (double-click on most desktops): restore the main window.
    virtual void OnTrayActivate() = 0;
    /// The user chose the menu row carrying `id`.
    virtual void OnTrayCommand(UINT id) = 0;
    /// The menu is about to open; the host may call SetMenu now to refresh check marks.
    virtual void OnTrayMenuOpening() {}
};

class TrayIcon {
public:
    static constexpr std::size_t kMaxTipChars = 127;
    static constexpr UINT kAnimationTimerId = 4567;

    /// Shows the icon. `bus` is the session bus connection to use (null: the session bus,
    /// fetched asynchronously). The menu is always served on the process's session bus, so a
    /// connection passed here must be that bus too. The icon falls back to a GtkStatusIcon
    /// shortly after it finds no StatusNotifierWatcher, and drops it once a watcher accepts it.
    TrayIcon(ITrayIconHost& host, GDBusConnection* bus, TrayIconState icon, std::u16string_view tip);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void SetIcon(TrayIconState icon);
    /// Longer tips are cut to kMaxTipChars UTF-16 units (never inside a surrogate pair).
    void SetTip(std::u16string_view tip);
    /// Replaces the menu. Rows keeping the same ids are updated in place.
    void SetMenu(std::vector<TrayMenuItem> items);

    /// Shows `frames` in turn, one every `periodMs` (the first tick shows frames[1]), until
    /// StopAnimation or, when `limitSeconds` > 0, once more than that many whole seconds have
    /// passed. Replaces a running animation. False when `frames` is empty.
    bool StartAnimation(std::vector<TrayIconState> frames, UINT periodMs, int limitSeconds = -1);
    /// Stops the animation and puts back the icon shown before it started.
    void StopAnimation();
    [[nodiscard]] bool IsAnimating() const;

    [[nodiscard]] TrayIconState ShownIcon() const;
    [[nodiscard]] std::u16string Tip() const;
    [[nodiscard]] TrayBackend Backend() const;
    /// Whether a panel shows the icon now: a StatusNotifierWatcher took the item, or a system
    /// tray embedded the status icon. Without one the user cannot reach the icon.
    [[nodiscard]] bool HasHost() const;
    /// Object path of the StatusNotifierItem; its menu lives at ObjectPath() + "/Menu".
    [[nodiscard]] std::string ObjectPath() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Shell
