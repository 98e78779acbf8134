/*
 * Shows one notice at a time as a desktop notification with buttons, each new one replacing the
 * last through its id. Show only stores the latest notice in m_next, and Send issues at most one
 * server call at a time, guarded by m_busy, with every reply calling Send again. The first call
 * asks for the server's capabilities so that a body is escaped when the server reads markup.
 * ActionInvoked and NotificationClosed signals count only for the current id and only while no
 * call is on its way. A name watch forgets the old server's state when a server appears after it
 * had been missing.
 */
#include "platform/shell/NoticeNotifier.h"

#include <optional>
#include <utility>

#include "platform/shell/BusConnection.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"

namespace Shell {
namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kCategory = "NotifyMsg";
constexpr const char* kIcon = "dialog-information";
// A reply the server owes us after this long is given up (the call never blocks anyone).
constexpr int kCallTimeoutMs = 10000;
// The notice waits for the agent: the server keeps it until it is answered or closed.
constexpr gint32 kNeverExpires = 0;

bool NoServer(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace

class NoticeNotifier::Impl {
public:
    // m_handlers is declared before m_bus, so it is set before any OnBus runs. A given connection
    // gets no Ready call, hence the direct OnBus.
    Impl(GDBusConnection* bus, Handlers handlers)
        : m_handlers(std::move(handlers)), m_bus(bus, [this](GDBusConnection* got) { OnBus(got); }) {
        if (m_bus.Get()) OnBus(m_bus.Get());
    }

    ~Impl() {
        // Subscriptions exist only when OnBus had a bus. Pending replies are stopped by m_bus's
        // cancellable when it is destroyed after this body.
        if (GDBusConnection* bus = m_bus.Get()) {
            for (guint s : m_subscriptions)
                if (s) g_dbus_connection_signal_unsubscribe(bus, s);
        }
        if (m_watch) g_bus_unwatch_name(m_watch);
        // Sent without a cancellable or a callback, so it still goes out as this object dies.
        if (m_id) CloseNotification(m_id);
    }

    void Show(std::u16string_view summary, std::u16string_view body, std::vector<Action> actions) {
        // Replaces a notice not yet sent: two Shows during one pending call send only the second.
        m_next = Notice{TextConv::ToUtf8(summary), TextConv::ToUtf8(body), std::move(actions)};
        m_closeWanted = false;
        Send();
    }

    // During a pending Notify, m_closeWanted keeps the arriving reply from counting as shown, and
    // Send then closes the id it brings.
    void Close() {
        m_next.reset();
        m_closeWanted = true;
        m_shown = false;
        if (m_id) CloseNotification(m_id);
        m_id = 0;
    }

    bool Shown() const { return m_shown; }
    bool ServerMissing() const { return m_serverMissing; }

private:
    struct Notice {
        std::string summary, body;
        std::vector<Action> actions;
    };

    void OnBus(GDBusConnection* bus) {
        // Nothing is ever sent without a bus; Send returns at once.
        if (!bus) {
            ZRLOG(1, kCategory, "%s", "no session bus: notices wait in the queue");
            m_serverMissing = true;
            return;
        }
        m_subscriptions[0] = g_dbus_connection_signal_subscribe(bus, kServer, kServer, "ActionInvoked", kPath, nullptr,
                                                               G_DBUS_SIGNAL_FLAGS_NONE, &Impl::OnAction, this, nullptr);
        m_subscriptions[1] = g_dbus_connection_signal_subscribe(bus, kServer, kServer, "NotificationClosed", kPath,
                                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::OnClosed, this,
                                                               nullptr);
        // The vanished callback is null; only an appearance matters.
        m_watch = g_bus_watch_name_on_connection(bus, kServer, G_BUS_NAME_WATCHER_FLAGS_NONE, &Impl::OnServerAppeared,
                                                 nullptr, this, nullptr);
        // Sends whatever Show queued before the bus arrived.
        Send();
    }

    // One call at a time: the next notification must know the id of the one it replaces.
    void Send() {
        GDBusConnection* bus = m_bus.Get();
        if (m_busy || !bus) return;
        // Capabilities come first; m_busy holds back every other call until OnCapabilities calls
        // Send again.
        if (!m_markupKnown) {
            m_busy = true;
            g_dbus_connection_call(bus, kServer, kPath, kServer, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                   G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_bus.Cancellable(), &Impl::OnCapabilities,
                                   this);
            return;
        }
        if (!m_next) {
            // A Close that arrived while a call was on its way closes the id that call brought.
            if (m_closeWanted && m_id) Close();
            return;
        }
        const Notice notice = std::move(*m_next);
        m_next.reset();
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        for (const Action& a : notice.actions) {
            // The array alternates key and label, one pair per button.
            g_variant_builder_add(&actions, "s", a.key.c_str());
            g_variant_builder_add(&actions, "s", TextConv::ToUtf8(a.label).c_str());
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
        // A button paging the notices must leave the notification up for the next one.
        g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("lanyx"));
        // The marketplace's text never reaches the server as markup.
        g_autofree gchar* body =
            m_bodyMarkup ? g_markup_escape_text(notice.body.c_str(), -1) : g_strdup(notice.body.c_str());
        m_busy = true;
        // m_id is the notification replaced; 0 asks for a new one. Passing `this` relies on the
        // cancellable: a reply after destruction returns at IsCancelled.
        g_dbus_connection_call(bus, kServer, kPath, kServer, "Notify",
                               g_variant_new("(susssasa{sv}i)", "Lanyx", m_id, kIcon, notice.summary.c_str(), body,
                                             &actions, &hints, kNeverExpires),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_bus.Cancellable(),
                               &Impl::OnNotified, this);
    }

    // A failed call: the first for want of a server says so once; the notices stay queued.
    void Failed(const GError* error) {
        if (NoServer(error)) {
            // Logged once per stretch without a server.
            if (!m_serverMissing) ZRLOG(1, kCategory, "%s", "no notification server: notices wait in the queue");
            m_serverMissing = true;
        } else {
            ZRLOG(1, kCategory, "notification not shown: %s", error ? error->message : "");
        }
        m_shown = false;
    }

    static void OnCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (IsCancelled(error)) return;
        auto* me = static_cast<Impl*>(data);
        me->m_busy = false;
        if (!reply) {
            me->Failed(error);
            // m_markupKnown stays false, so the next Send asks again.
            return;  // asked again with the next notification
        }
        g_autofree const gchar** caps = nullptr;
        // "^a&s" borrows the strings from the reply; g_autofree frees only the array.
        g_variant_get(reply, "(^a&s)", &caps);
        bool actions = false;
        for (const gchar** c = caps; c && *c; ++c) {
            // Only ever set true here; a newly appearing server resets it.
            if (g_strcmp0(*c, "body-markup") == 0) me->m_bodyMarkup = true;
            if (g_strcmp0(*c, "actions") == 0) actions = true;
        }
        if (!actions) ZRLOG(1, kCategory, "%s", "the notification server shows no buttons: 查 看 is not offered");
        me->m_markupKnown = true;
        me->Send();
    }

    static void OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (IsCancelled(error)) return;
        auto* me = static_cast<Impl*>(data);
        me->m_busy = false;
        if (!reply) {
            me->Failed(error);
            // Forgets the id, so the next notice is sent as a new one.
            me->m_id = 0;
            me->Send();
            return;
        }
        g_variant_get(reply, "(u)", &me->m_id);
        me->m_serverMissing = false;
        // A Close made during the call leaves m_shown false.
        me->m_shown = !me->m_closeWanted;
        me->Send();
    }

    static void OnAction(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer data) {
        auto* me = static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        // While a replacement is on its way, a button on the notice still displayed is ignored.
        if (id == 0 || id != me->m_id || me->m_busy) return;  // an older one's, or already replaced
        if (me->m_handlers.invoked) me->m_handlers.invoked(key);
    }

    static void OnClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer data) {
        auto* me = static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        // A server that ignores "resident" closes the notification right after a button: that
        // close comes while the notification answering the button is on its way, and is no
        // dismissal.
        if (id == 0 || id != me->m_id || me->m_busy) return;
        // Close has already zeroed m_id, so the server's signal for that close fails the id check
        // above and `closed` is never reported for it.
        me->m_id = 0;
        me->m_shown = false;
        // Only reasons 1 and 2 are told apart; every other code is Other.
        const Closed why = reason == 1 ? Closed::Expired : reason == 2 ? Closed::Dismissed : Closed::Other;
        if (me->m_handlers.closed) me->m_handlers.closed(why);
    }

    static void OnServerAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* me = static_cast<Impl*>(data);
        // Acts only after a failure for want of a server. Nothing is resent here; serverBack is
        // the owner's cue to show again.
        if (!me->m_serverMissing) return;
        // A new server knows nothing of the old one's notification or its capabilities.
        me->m_id = 0;
        me->m_markupKnown = false;
        me->m_bodyMarkup = false;
        if (me->m_handlers.serverBack) me->m_handlers.serverBack();
    }

    void CloseNotification(guint32 id) {
        // A missing bus or a zero id sends nothing.
        if (!m_bus.Get() || id == 0) return;
        g_dbus_connection_call(m_bus.Get(), kServer, kPath, kServer, "CloseNotification", g_variant_new("(u)", id),
                               nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
    }

    Handlers m_handlers;
    BusConnection m_bus;
    guint m_subscriptions[2] = {0, 0};
    guint m_watch = 0;
    guint32 m_id = 0;  // the notification shown (0: none)
    std::optional<Notice> m_next;
    bool m_busy = false;  // a call to the server is on its way
    // True once the current server's capabilities have been read.
    bool m_markupKnown = false;
    bool m_bodyMarkup = false;
    // Set by Close and cleared by Show.
    bool m_closeWanted = false;
    bool m_shown = false;
    bool m_serverMissing = false;
};

// Each public method forwards to Impl, which holds all the state.
NoticeNotifier::NoticeNotifier(GDBusConnection* bus, Handlers handlers)
    : m_impl(std::make_unique<Impl>(bus, std::move(handlers))) {}
NoticeNotifier::~NoticeNotifier() = default;
void NoticeNotifier::Show(std::u16string_view summary, std::u16string_view body, std::vector<Action> actions) {
    m_impl->Show(summary, body, std::move(actions));
}
void NoticeNotifier::Close() { m_impl->Close(); }
bool NoticeNotifier::Shown() const { return m_impl->Shown(); }
bool NoticeNotifier::ServerMissing() const { return m_impl->ServerMissing(); }

}  // namespace Shell
