#include "platform/shell/DesktopNotifier.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/shell/BusConnection.h"
#include "platform/shell/TrayText.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"

namespace Shell {
namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kCategory = "Tray Log";
// Balloons carry the "information" icon.
constexpr const char* kInfoIcon = "dialog-information";
// The notification area kept a balloon up for at least 10 and at most 30 seconds whatever the
// caller asked; a server would take a 3 ms time-out literally.
constexpr UINT kMinTimeoutMs = 10000;
constexpr UINT kMaxTimeoutMs = 30000;
// A reply the server owes us after this long is given up (the call never blocks anyone).
constexpr int kCallTimeoutMs = 10000;

bool NoServer(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace

class DesktopNotifier::Impl {
public:
    explicit Impl(GDBusConnection* bus) : m_bus(bus, [this](GDBusConnection* got) { OnBus(got); }) {
        if (m_bus.Get()) Subscribe(m_bus.Get());
    }

    ~Impl() {
        if (m_subscription) g_dbus_connection_signal_unsubscribe(m_bus.Get(), m_subscription);
        // A balloon outliving its program would point at an icon that is gone.
        if (m_id) CloseNotification(m_id);
    }

    void ShowBalloon(std::u16string_view title, std::u16string_view text, UINT timeoutMs) {
        if (title.empty() && text.empty()) {
            HideBalloon();
            return;
        }
        if (!m_bus.Get()) {
            // A balloon asked for while the bus is on its way is shown when it comes.
            if (m_bus.Fetching())
                m_waiting = Waiting{std::u16string(title), std::u16string(text), timeoutMs};
            else
                ZRLOG_IF(2, 3, kCategory, "Tray Log:: no session bus; balloon skipped");
            return;
        }
        const std::string summary = TextConv::ToUtf8(CutUnits(title, kMaxTitleChars));
        const std::string body = TextConv::ToUtf8(CutUnits(text, kMaxTextChars));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
        const gint32 expire = static_cast<gint32>(std::clamp(timeoutMs, kMinTimeoutMs, kMaxTimeoutMs));
        // While an earlier Notify is unanswered its id is unknown; the newer balloon then
        // stands on its own and the earlier one is closed when its id arrives.
        g_dbus_connection_call(m_bus.Get(), kServer, kPath, kServer, "Notify",
                               g_variant_new("(susssasa{sv}i)", "Lanyx", m_id, kInfoIcon, summary.c_str(), body.c_str(),
                                             nullptr, &hints, expire),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_bus.Cancellable(),
                               &Impl::OnNotified, new Request{this, ++m_serial});
        m_hideRequested = false;
    }

    void HideBalloon() {
        m_waiting.reset();
        m_visible = false;
        m_hideRequested = true;
        if (m_id) CloseNotification(m_id);
        m_id = 0;
    }

    bool IsBalloonVisible() const { return m_visible; }

private:
    struct Request {
        Impl* impl;
        unsigned serial;
    };

    struct Waiting {
        std::u16string title, text;
        UINT timeoutMs;
    };

    void OnBus(GDBusConnection* bus) {
        Subscribe(bus);
        if (!m_waiting) return;
        const Waiting waiting = std::move(*m_waiting);
        m_waiting.reset();
        ShowBalloon(waiting.title, waiting.text, waiting.timeoutMs);
    }

    void Subscribe(GDBusConnection* bus) {
        if (!bus) return;
        m_subscription = g_dbus_connection_signal_subscribe(bus, kServer, kServer, "NotificationClosed", kPath, nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, &Impl::OnClosed, this, nullptr);
    }

    static void OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
        const Request request = *static_cast<Request*>(data);
        delete static_cast<Request*>(data);
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (IsCancelled(error)) return;
        Impl* me = request.impl;
        if (!reply) {
            if (NoServer(error))
                ZRLOG_IF(2, 3, kCategory, "Tray Log:: no notification server; balloon skipped");
            else
                ZRLOG_IF(1, 2, kCategory, "Tray Log:: balloon not shown: %s", error->message);
            if (request.serial == me->m_serial) me->m_visible = false;
            return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        if (request.serial != me->m_serial || me->m_hideRequested) {
            // Superseded or hidden while on its way (a replaced balloon keeps its id, which
            // may be the one shown now or one already closed).
            if (id != me->m_id && id != me->m_lastClosed) me->CloseNotification(id);
            return;
        }
        me->m_id = id;
        me->m_visible = true;
    }

    static void OnClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer self) {
        auto* me = static_cast<Impl*>(self);
        guint32 id = 0;
        guint32 reason = 0;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        g_variant_get(parameters, "(uu)", &id, &reason);
        if (id != 0 && id == me->m_id) {
            me->m_id = 0;
            me->m_visible = false;
        }
    }

    void CloseNotification(guint32 id) {
        if (!m_bus.Get() || id == 0) return;
        m_lastClosed = id;
        g_dbus_connection_call(m_bus.Get(), kServer, kPath, kServer, "CloseNotification", g_variant_new("(u)", id),
                               nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
    }

    BusConnection m_bus;
    guint m_subscription = 0;
    guint32 m_id = 0;
    guint32 m_lastClosed = 0;
    unsigned m_serial = 0;
    bool m_visible = false;
    bool m_hideRequested = false;
    std::optional<Waiting> m_waiting;
};

DesktopNotifier::DesktopNotifier(GDBusConnection* bus) : m_impl(std::make_unique<Impl>(bus)) {}
DesktopNotifier::~DesktopNotifier() = default;
void DesktopNotifier::ShowBalloon(std::u16string_view title, std::u16string_view text, UINT timeoutMs) {
    m_impl->ShowBalloon(title, text, timeoutMs);
}
void DesktopNotifier::HideBalloon() { m_impl->HideBalloon(); }
bool DesktopNotifier::IsBalloonVisible() const { return m_impl->IsBalloonVisible(); }

}  // namespace Shell
