/*
 * Puts the program's icon in the desktop tray. It exports a StatusNotifierItem object with a
 * dbusmenu menu on the session bus and asks a StatusNotifierWatcher to take it. When no watcher
 * takes it within a short delay, or there is no bus at all, it shows a GtkStatusIcon with a GTK
 * popup menu instead. Impl holds the icon, tip and menu items that both paths read, and m_backend
 * records which path currently shows the icon. Start runs when the bus connection is available,
 * either at construction or later through the BusConnection callback, and from then on the
 * watcher's appearing and vanishing drive registration and fallback. TrayIcon forwards each call
 * to Impl.
 */
#include "platform/shell/TrayIcon.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <atomic>
#include <utility>

#include "platform/shell/BusConnection.h"
#include "platform/shell/TrayImages.h"
#include "platform/shell/TrayText.h"
#include "common/Clock.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "common/ZRTimer.h"

namespace Shell {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Used both as the watcher's bus name and as its interface name in the RegisterStatusNotifierItem
// call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kCategory = "Tray Log";
// How long the icon waits for a watcher (or for a lost one to come back) before it shows
// itself the old way.
constexpr guint kFallbackDelayMs = 250;
// The icon size handed to a GtkStatusIcon; it scales down to the panel's size.
constexpr int kStatusIconSize = 48;

// The properties here are answered by Property, the methods by OnMethodCall, and the signals are
// sent through EmitItemSignal; SecondaryActivate and Scroll get an empty reply and nothing more.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the rest of the run; interfaces[0] is the only interface
// in kItemXml.
GDBusInterfaceInfo* ItemInterfaceInfo() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return node->interfaces[0];
}

// Gives each Impl its own object path, so several icons in one process do not collide on the bus:
// the first one is /org/lanyx/StatusNotifierItem/1, the next /2.
std::atomic<unsigned> g_itemCounter{0};

// The data a menu row carries: which command it reports.
GQuark CommandQuark() { return g_quark_from_static_string("lanyx-tray-command"); }

// Equal shape means the same length, separators at the same positions, and the same command id on
// every other row; text and checked state may differ. For example, [Open 1, separator, Quit 2]
// matches itself with Open now checked, but not [Open 1, Quit 2].
bool SameShape(const std::vector<TrayMenuItem>& a, const std::vector<TrayMenuItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].separator != b[i].separator || (!a[i].separator && a[i].id != b[i].id)) return false;
    return true;
}

}  // namespace

class TrayIcon::Impl {
public:
    // The tip is cut to kMaxTipChars once here, so later comparisons in SetTip compare cut text
    // with cut text; m_bus calls Start when a connection arrives later.
    Impl(ITrayIconHost& host, GDBusConnection* bus, TrayIconState icon, std::u16string_view tip)
        : m_host(host),
          m_path("/org/lanyx/StatusNotifierItem/" + std::to_string(++g_itemCounter)),
          m_icon(icon),
          m_tip(CutUnits(tip, kMaxTipChars)),
          m_bus(bus, [this](GDBusConnection* got) { Start(got); }),
          m_timer(new CZRTimerCallback<Impl>(this, &Impl::OnAnimationTick)) {  // our one reference
        if (m_bus.Get()) Start(m_bus.Get());
    }

    // Animation is stopped and the timer detached first so no tick can reach a half-torn object;
    // the name watch and fallback timer are removed because both hold `this`; the registration is
    // dropped last while m_bus still lives.
    ~Impl() {
        StopAnimation();
        m_timer->Detach();
        m_timer->Release();
        if (m_watch) g_bus_unwatch_name(m_watch);
        CancelFallbackTimer();
        DropStatusIcon();
        DropPopup();
        if (m_root) {
            DropMenuRows();
            g_object_unref(m_root);
        }
        g_clear_object(&m_menuServer);
        if (m_registration) g_dbus_connection_unregister_object(m_bus.Get(), m_registration);
        for (GVariant*& v : m_pixmaps)
            if (v) g_variant_unref(v);
    }

    // -- what the owner calls ------------------------------------------------------------

    void SetIcon(TrayIconState icon) {
        // An unchanged icon sends no NewIcon signal and loads no pixbuf.
        if (icon == m_icon) return;
        m_icon = icon;
        ShowIcon();
    }

    void SetTip(std::u16string_view tip) {
        // Compared after cutting, so a new tip that differs only past kMaxTipChars units changes
        // nothing and sends no signal.
        std::u16string cut(CutUnits(tip, kMaxTipChars));
        if (cut == m_tip) return;
        m_tip = std::move(cut);
        EmitItemSignal("NewToolTip");
        if (m_statusIcon) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_tooltip_text(m_statusIcon, TextConv::ToUtf8(m_tip).c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    }

    void SetMenu(std::vector<TrayMenuItem> items) {
        // Measured before the move, against the rows built from the old items. Before export, or
        // after a failed export, m_root is null: the items are only stored, and BuildMenuRows in
        // Start or the GTK popup reads them later.
        const bool sameShape = SameShape(items, m_items);
        m_items = std::move(items);
        if (!m_root) return;
        if (sameShape) {
            // Same shape means the row count equals m_items.size(), so m_items[i] stays in range;
            // handlers already sit on exactly the non-separator rows.
            GList* rows = dbusmenu_menuitem_get_children(m_root);
            for (std::size_t i = 0; rows; rows = rows->next, ++i) FillRow(DBUSMENU_MENUITEM(rows->data), m_items[i]);
        } else {
            BuildMenuRows();
        }
    }

    // The previous animation is stopped first, which restores the icon, so m_iconBeforeAnimation
    // never records a frame of an earlier animation. Empty frames start nothing and return false;
    // a period of 0 ms becomes 1 ms; a limit of 0 or less means no limit.
    bool StartAnimation(std::vector<TrayIconState> frames, UINT periodMs, int limitSeconds) {
        StopAnimation();
        if (frames.empty()) return false;
        m_frames = std::move(frames);
        m_frameIndex = 0;
        m_animationStartMs = Clock::Get().NowMs();
        m_animationLimit = limitSeconds;
        m_iconBeforeAnimation = m_icon;
        m_animating = SUCCEEDED(ZRTimer::SetInterval(periodMs ? periodMs : 1, m_timer, kAnimationTimerId));
        return m_animating;
    }

    // m_animating is cleared before SetIcon, so a second call does nothing and the destructor's
    // call is harmless.
    void StopAnimation() {
        if (!m_animating) return;
        m_animating = false;
        ZRTimer::EraseTimerCallback(m_timer, kAnimationTimerId);
        SetIcon(m_iconBeforeAnimation);
    }

    bool IsAnimating() const { return m_animating; }
    TrayIconState ShownIcon() const { return m_icon; }
    const std::u16string& Tip() const { return m_tip; }
    TrayBackend Backend() const { return m_backend; }
    // For the item, a watcher accepted the registration; otherwise it is true only when a status
    // icon exists and a tray has embedded it.
    bool HasHost() const {
        if (m_backend == TrayBackend::StatusNotifierItem) return true;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        return m_statusIcon && gtk_status_icon_is_embedded(m_statusIcon);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    const std::string& ObjectPath() const { return m_path; }

private:
    // -- start-up: export, then look for a watcher ---------------------------------------

    void Start(GDBusConnection* bus) {
        // A missing bus leads straight to the status icon, without the fallback delay.
        if (!bus) {
            ShowFallback();
            return;
        }
        // Static because GDBus keeps the pointer for as long as the object is registered; there is
        // no set-property handler since every property is read-only.
        static const GDBusInterfaceVTable vtable = {&Impl::OnMethodCall, &Impl::OnGetProperty, nullptr, {}};
        g_autoptr(GError) error = nullptr;
        m_registration = g_dbus_connection_register_object(bus, m_path.c_str(), ItemInterfaceInfo(), &vtable,
                                                           this, nullptr, &error);
        // m_root stays null after a failed export, so only the GTK popup ever offers the menu.
        if (!m_registration) {
            ZRLOG(2, kCategory, "Tray Log:: cannot export the tray item: %s", error ? error->message : "");
            ShowFallback();
            return;
        }
        m_root = dbusmenu_menuitem_new();
        // The host hears OnTrayMenuOpening before a tray host reads the rows, so it can call
        // SetMenu to refresh them in time.
        g_signal_connect(m_root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(&Impl::OnAboutToShow), this);
        BuildMenuRows();
        // This path is the one the Menu property reports.
        m_menuServer = dbusmenu_server_new((m_path + "/Menu").c_str());
        dbusmenu_server_set_root(m_menuServer, m_root);
        // The item is exported before the watcher is asked to take it, so that a host reading
        // its properties at once finds them.
        m_watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 &Impl::OnWatcherAppeared, &Impl::OnWatcherVanished, this, nullptr);
    }

    // GDBus calls this whenever the watcher name gains an owner, including at start when it is
    // already owned. The call is asynchronous and uses m_bus's cancellable, so OnRegistered learns
    // when the request was cancelled.
    static void OnWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
        auto* me = static_cast<Impl*>(self);
        ZRLOG_IF(2, 3, kCategory, "Tray Log:: StatusNotifierWatcher appeared (%s)", owner);
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", me->m_path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               me->m_bus.Cancellable(), &Impl::OnRegistered, me);
    }

    // A cancelled call returns before `self` is touched, since that object may already be gone.
    static void OnRegistered(GObject* source, GAsyncResult* result, gpointer self) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (IsCancelled(error)) return;
        auto* me = static_cast<Impl*>(self);
        if (!reply) {
            ZRLOG(2, kCategory, "Tray Log:: the StatusNotifierWatcher refused the tray item: %s", error->message);
            // A refusal keeps any status icon already shown and otherwise arms the fallback.
            me->m_backend = me->m_statusIcon ? TrayBackend::StatusIcon : TrayBackend::None;
            me->ScheduleFallback();
            return;
        }
        // Once the item is accepted, a pending fallback and any status icon are removed, so the
        // tray never shows two icons.
        me->CancelFallbackTimer();
        me->DropStatusIcon();
        me->m_backend = TrayBackend::StatusNotifierItem;
    }

    // GDBus also calls this at start when nobody owns the watcher name, so a desktop without a
    // watcher gets the status icon after kFallbackDelayMs.
    static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* me = static_cast<Impl*>(self);
        if (me->m_backend == TrayBackend::StatusNotifierItem) {
            ZRLOG_IF(2, 3, kCategory, "Tray Log:: StatusNotifierWatcher went away");
            me->m_backend = TrayBackend::None;
        }
        me->ScheduleFallback();
    }

    // Does nothing while a status icon exists or a timer is already pending, so repeated
    // vanishings arm only one timer.
    void ScheduleFallback() {
        if (m_statusIcon || m_fallbackTimer) return;
        m_fallbackTimer = g_timeout_add(kFallbackDelayMs, &Impl::OnFallbackDue, this);
    }

    void CancelFallbackTimer() {
        if (m_fallbackTimer) g_source_remove(m_fallbackTimer);
        m_fallbackTimer = 0;
    }

    // The id is cleared first because returning G_SOURCE_REMOVE ends the source; if the item was
    // accepted meanwhile, nothing is shown.
    static gboolean OnFallbackDue(gpointer self) {
        auto* me = static_cast<Impl*>(self);
        me->m_fallbackTimer = 0;
        if (me->m_backend != TrayBackend::StatusNotifierItem) me->ShowFallback();
        return G_SOURCE_REMOVE;
    }

    // -- the old way: GtkStatusIcon --------------------------------------------------------

    void ShowFallback() {
        if (m_statusIcon) return;
        // Without a display no status icon can be made, and the program runs with no tray icon.
        if (!gdk_display_get_default()) {
            ZRLOG(2, kCategory, "Tray Log:: no display for a status icon; the tray icon is not shown");
            m_backend = TrayBackend::None;
            return;
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        g_autoptr(GdkPixbuf) pixbuf = TrayImages::Load(m_icon, kStatusIconSize);
        m_statusIcon = gtk_status_icon_new_from_pixbuf(pixbuf);
        gtk_status_icon_set_title(m_statusIcon, "Lanyx");
        gtk_status_icon_set_name(m_statusIcon, "lanyx");
        gtk_status_icon_set_tooltip_text(m_statusIcon, TextConv::ToUtf8(m_tip).c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(m_statusIcon, "activate", G_CALLBACK(&Impl::OnStatusIconActivate), this);
        g_signal_connect(m_statusIcon, "popup-menu", G_CALLBACK(&Impl::OnStatusIconPopup), this);
        m_backend = TrayBackend::StatusIcon;
        ZRLOG_IF(2, 3, kCategory, "Tray Log:: no StatusNotifierWatcher; showing a status icon");
    }

    void DropStatusIcon() {
        if (!m_statusIcon) return;
        // Handlers are disconnected before the icon is hidden and released, so no late activate or
        // popup-menu reaches `this`.
        g_signal_handlers_disconnect_by_data(m_statusIcon, this);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(m_statusIcon, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_clear_object(&m_statusIcon);
    }

    static void OnStatusIconActivate(GtkStatusIcon*, gpointer self) { static_cast<Impl*>(self)->m_host.OnTrayActivate(); }

    static void OnStatusIconPopup(GtkStatusIcon*, guint, guint, gpointer self) { static_cast<Impl*>(self)->PopupMenu(); }

    // A GTK menu at the pointer: the status icon's right click, and a host that asks the
    // item for its context menu instead of reading the exported one.
    void PopupMenu() {
        // The host is told first so that a SetMenu from its handler is already in m_items when the
        // rows below are built from them.
        m_host.OnTrayMenuOpening();
        DropPopup();
        m_popup = GTK_MENU(gtk_menu_new());
        // Sinking gives m_popup its own reference, which DropPopup releases after destroying the
        // menu.
        g_object_ref_sink(m_popup);
        for (const TrayMenuItem& item : m_items) {
            GtkWidget* row;
            if (item.separator) {
                row = gtk_separator_menu_item_new();
            } else {
                const std::string label = MnemonicLabel(item.text);
                if (item.checked) {
                    row = gtk_check_menu_item_new_with_mnemonic(label.c_str());
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(row), TRUE);
                } else {
                    row = gtk_menu_item_new_with_mnemonic(label.c_str());
                }
                // The command id travels with the row as qdata and is read back in
                // OnPopupRowActivate; separators carry none.
                g_object_set_qdata(G_OBJECT(row), CommandQuark(), GUINT_TO_POINTER(item.id));
                g_signal_connect(row, "activate", G_CALLBACK(&Impl::OnPopupRowActivate), this);
            }
            gtk_widget_show(row);
            gtk_menu_shell_append(GTK_MENU_SHELL(m_popup), row);
        }
        gtk_menu_popup_at_pointer(m_popup, nullptr);
    }

    void DropPopup() {
        if (!m_popup) return;
        // Row handlers are disconnected before the destroy, so tearing the menu down runs no
        // command.
        gtk_container_foreach(GTK_CONTAINER(m_popup), [](GtkWidget* row, gpointer self) {
            g_signal_handlers_disconnect_by_data(row, self);
        }, this);
        gtk_widget_destroy(GTK_WIDGET(m_popup));
        g_clear_object(&m_popup);
    }

    static void OnPopupRowActivate(GtkMenuItem* row, gpointer self) {
        const UINT id = GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(row), CommandQuark()));
        static_cast<Impl*>(self)->m_host.OnTrayCommand(id);
    }

    // -- the exported menu -------------------------------------------------------------------

    void FillRow(DbusmenuMenuitem* row, const TrayMenuItem& item) {
        // Only the type is set on a separator row; BuildMenuRows connects no handler to it.
        if (item.separator) {
            dbusmenu_menuitem_property_set(row, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
            return;
        }
        // OnMenuRowActivated reads this id back when the row is chosen.
        g_object_set_qdata(G_OBJECT(row), CommandQuark(), GUINT_TO_POINTER(item.id));
        dbusmenu_menuitem_property_set(row, DBUSMENU_MENUITEM_PROP_LABEL, MnemonicLabel(item.text).c_str());
        // Like the menu it stands for, only a checked row shows a mark at all.
        if (item.checked) {
            dbusmenu_menuitem_property_set(row, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
            dbusmenu_menuitem_property_set_int(row, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                               DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED);
        } else {
            // Removing the toggle properties makes a row that was checked lose its mark when
            // SameShape refills it in place.
            dbusmenu_menuitem_property_remove(row, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE);
            dbusmenu_menuitem_property_remove(row, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE);
        }
    }

    // The root keeps its own reference to each appended row, so the creator's reference is dropped
    // right after.
    void BuildMenuRows() {
        DropMenuRows();
        for (const TrayMenuItem& item : m_items) {
            DbusmenuMenuitem* row = dbusmenu_menuitem_new();
            FillRow(row, item);
            if (!item.separator)
                g_signal_connect(row, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Impl::OnMenuRowActivated), this);
            dbusmenu_menuitem_child_append(m_root, row);
            g_object_unref(row);
        }
    }

    void DropMenuRows() {
        // The children come off the root together with their references, which are released here
        // after each row's handlers are disconnected.
        GList* rows = dbusmenu_menuitem_take_children(m_root);
        for (GList* r = rows; r; r = r->next) {
            g_signal_handlers_disconnect_by_data(r->data, this);
            g_object_unref(r->data);
        }
        g_list_free(rows);
    }

    static void OnMenuRowActivated(DbusmenuMenuitem* row, guint, gpointer self) {
        const UINT id = GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(row), CommandQuark()));
        static_cast<Impl*>(self)->m_host.OnTrayCommand(id);
    }

    static void OnAboutToShow(DbusmenuMenuitem*, gpointer self) { static_cast<Impl*>(self)->m_host.OnTrayMenuOpening(); }

    // -- the exported item ---------------------------------------------------------------------

    static void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
        auto* me = static_cast<Impl*>(self);
        // The reply goes out before the host runs. A ContextMenu call opens the GTK popup only
        // when a display exists.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The host may destroy the icon from its handler: nothing touches `me` afterwards.
        if (g_strcmp0(method, "Activate") == 0)
            me->m_host.OnTrayActivate();
        else if (g_strcmp0(method, "ContextMenu") == 0 && gdk_display_get_default())
            me->PopupMenu();
    }

    static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer self) {
        return static_cast<Impl*>(self)->Property(name);
    }

    // Each property is built fresh except IconPixmap, which is taken from the cache and given an
    // extra reference because the cache keeps its own. Status is always Active.
    GVariant* Property(std::string_view name) {
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string("lanyx");
        if (name == "Title") return g_variant_new_string("Lanyx");
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") return g_variant_ref(Pixmaps(m_icon));
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 TextConv::ToUtf8(m_tip).c_str(), "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path((m_path + "/Menu").c_str());
        // IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName:
        // the pictures travel as pixmaps, so every name is empty.
        return g_variant_new_string("");
    }

    GVariant* Pixmaps(TrayIconState icon) {
        // One variant per icon state, indexed by the enum's value in m_pixmaps; it is built on the
        // first request and released in the destructor.
        GVariant*& cached = m_pixmaps[static_cast<int>(icon)];
        if (!cached) cached = TrayImages::Pixmaps(icon);
        return cached;
    }

    void EmitItemSignal(const char* name) {
        // Nothing is sent before the item is exported; a null destination sends the signal to
        // every listener on the bus.
        if (!m_registration) return;
        g_dbus_connection_emit_signal(m_bus.Get(), nullptr, m_path.c_str(), kItemInterface, name, nullptr, nullptr);
    }

    void ShowIcon() {
        // Tray hosts re-read IconPixmap after NewIcon; a status icon gets a new pixbuf directly
        // instead.
        EmitItemSignal("NewIcon");
        if (m_statusIcon) {
            g_autoptr(GdkPixbuf) pixbuf = TrayImages::Load(m_icon, kStatusIconSize);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_from_pixbuf(m_statusIcon, pixbuf);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    }

    // -- animation -----------------------------------------------------------------------------

    void OnAnimationTick(DWORD) {
        const std::uint64_t elapsedMs = Clock::Get().NowMs() - m_animationStartMs;
        // Elapsed time is rounded to the nearest second: with a limit of 5, a tick at 5499 ms
        // gives 5999 / 1000 = 5 and goes on, while one at 5500 ms gives 6 and stops.
        if (m_animationLimit > 0 && (elapsedMs + 500) / 1000 > static_cast<std::uint64_t>(m_animationLimit)) {
            StopAnimation();
            return;
        }
        // The index advances before it is read, so the first tick shows frames[1] (frames[0] when
        // there is only one frame) and the icon is unchanged until then.
        m_frameIndex = (m_frameIndex + 1) % m_frames.size();
        const TrayIconState frame = m_frames[m_frameIndex];
        // A frame equal to the icon shown sends no signal and loads no pixbuf.
        if (frame != m_icon) {
            m_icon = frame;
            ShowIcon();
        }
    }

    ITrayIconHost& m_host;
    const std::string m_path;
    TrayIconState m_icon;
    std::u16string m_tip;
    std::vector<TrayMenuItem> m_items;
    // StatusNotifierItem only after a watcher accepted the item; StatusIcon while the GTK icon is
    // shown; None otherwise.
    TrayBackend m_backend = TrayBackend::None;

    BusConnection m_bus;
    // Zero until the item object is exported; EmitItemSignal and the destructor check it.
    guint m_registration = 0;
    guint m_watch = 0;
    guint m_fallbackTimer = 0;
    DbusmenuServer* m_menuServer = nullptr;
    DbusmenuMenuitem* m_root = nullptr;
    GtkStatusIcon* m_statusIcon = nullptr;
    GtkMenu* m_popup = nullptr;
    // Three slots, one per TrayIconState value, filled lazily by Pixmaps.
    GVariant* m_pixmaps[3] = {};

    // Holds the one reference the constructor took; the destructor detaches it before releasing
    // it.
    CZRTimerCallback<Impl>* m_timer;
    bool m_animating = false;
    std::vector<TrayIconState> m_frames;
    std::size_t m_frameIndex = 0;
    std::uint64_t m_animationStartMs = 0;
    // Seconds the animation may run; zero or less never stops it on time.
    int m_animationLimit = -1;
    TrayIconState m_iconBeforeAnimation = TrayIconState::SignedOut;
};

TrayIcon::TrayIcon(ITrayIconHost& host, GDBusConnection* bus, TrayIconState icon, std::u16string_view tip)
    : m_impl(std::make_unique<Impl>(host, bus, icon, tip)) {}
TrayIcon::~TrayIcon() = default;
void TrayIcon::SetIcon(TrayIconState icon) { m_impl->SetIcon(icon); }
void TrayIcon::SetTip(std::u16string_view tip) { m_impl->SetTip(tip); }
void TrayIcon::SetMenu(std::vector<TrayMenuItem> items) { m_impl->SetMenu(std::move(items)); }
bool TrayIcon::StartAnimation(std::vector<TrayIconState> frames, UINT periodMs, int limitSeconds) {
    return m_impl->StartAnimation(std::move(frames), periodMs, limitSeconds);
}
void TrayIcon::StopAnimation() { m_impl->StopAnimation(); }
bool TrayIcon::IsAnimating() const { return m_impl->IsAnimating(); }
TrayIconState TrayIcon::ShownIcon() const { return m_impl->ShownIcon(); }
// Returns a copy, so the caller's string outlives later SetTip calls.
std::u16string TrayIcon::Tip() const { return m_impl->Tip(); }
TrayBackend TrayIcon::Backend() const { return m_impl->Backend(); }
bool TrayIcon::HasHost() const { return m_impl->HasHost(); }
std::string TrayIcon::ObjectPath() const { return m_impl->ObjectPath(); }

}  // namespace Shell
