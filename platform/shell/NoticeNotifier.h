#pragma once
// One desktop notification at a time with buttons (org.freedesktop.Notifications actions), kept
// up until the user or the program closes it: the notices' presentation on desktops where the
// program cannot place a popup of its own. A new one replaces the one shown. Main thread only;
// no call waits for the server.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Shell {

class NoticeNotifier {
public:
    struct Action {
        std::string key;       ///< what ActionInvoked reports ("default": a click on the notification)
        std::u16string label;  ///< the button's text
    };
    /// Why the server closed the notification (the protocol's reasons).
    enum class Closed { Expired = 1, Dismissed = 2, Other = 4 };
    struct Handlers {
        /// The user chose `key` on the notification shown now.
        std::function<void(const std::string& key)> invoked;
        /// The notification shown now went away, not through Show or Close.
        std::function<void(Closed)> closed;
        /// A notification server took the bus name after a notification found none.
        std::function<void()> serverBack;
    };

    /// `bus`: the session bus connection to use (null: the session bus, fetched asynchronously).
    NoticeNotifier(GDBusConnection* bus, Handlers handlers);
    /// Closes the notification shown: it would offer buttons nobody answers any more.
    ~NoticeNotifier();
    NoticeNotifier(const NoticeNotifier&) = delete;
    NoticeNotifier& operator=(const NoticeNotifier&) = delete;

    /// Shows the notification, replacing the one shown. `summary` and `body` are plain text:
    /// where the server reads markup in the body, the body's '<', '>' and '&' are escaped.
    void Show(std::u16string_view summary, std::u16string_view body, std::vector<Action> actions);
    /// Closes the notification shown (or on its way).
    void Close();
    /// True from the server's acceptance until the notification is closed.
    [[nodiscard]] bool Shown() const;
    /// True since a notification found no server, until one is accepted.
    [[nodiscard]] bool ServerMissing() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Shell
