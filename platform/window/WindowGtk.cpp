/*
 * Implements the window layer on GTK 3. Each WindowGtk wraps an undecorated GtkWindow holding a
 * GtkFixed, on which the hosted content widget and the native controls sit at absolute positions.
 * The base class drives changes through the *Impl overrides, and GTK signals come back through
 * static callbacks that call the base class's Notify* methods. When a corner is asked for and the
 * compositor offers layer surfaces, a window becomes a layer-shell overlay that holds the keyboard
 * only from ForegroundImpl until ReleaseLayerKeyboard. GtkWindowSystem creates the windows,
 * answers work-area and capability queries, and runs message boxes without blocking, keeping each
 * box's answer callback on the dialog object until its response.
 */
#include "platform/window/WindowGtk.h"

#include "common/TextConv.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <gtk-layer-shell.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

std::string Utf8(const std::u16string& s) { return TextConv::ToUtf8(s); }

// Iconified is tested first, so a window that is both iconified and maximized reports Minimized;
// any other flag, fullscreen included, reports Normal.
ShowState StateOf(GdkWindowState s) {
    if (s & GDK_WINDOW_STATE_ICONIFIED) return ShowState::Minimized;
    if (s & GDK_WINDOW_STATE_MAXIMIZED) return ShowState::Maximized;
    return ShowState::Normal;
}

// Letters are reported as their upper-case keyval, so 'a' (0x61) becomes 'A' (0x41) whether or not
// Shift is held; digits are unchanged by the conversion; every other keyval passes through as GDK
// gave it.
unsigned KeyCode(guint keyval) {
    const guint upper = gdk_keyval_to_upper(keyval);
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) return upper;
    return keyval;
}

// Only Shift, Control and Mod1 are mapped; Super and the other modifier bits are dropped.
unsigned Modifiers(guint state) {
    unsigned m = 0;
    if (state & GDK_SHIFT_MASK) m |= kModShift;
    if (state & GDK_CONTROL_MASK) m |= kModCtrl;
    if (state & GDK_MOD1_MASK) m |= kModAlt;
    return m;
}

class GtkWindowSystem;

// Asked once: the first question costs the compositor a roundtrip.
bool LayerSurfacesOffered() {
    // A function-local static is computed once per process, so the answer is fixed by the default
    // display at the first call; called before a display exists, it stays false.
    static const bool offered = [] {
#ifdef GDK_WINDOWING_WAYLAND
        GdkDisplay* d = gdk_display_get_default();
        return d && GDK_IS_WAYLAND_DISPLAY(d) && gtk_layer_is_supported();
#else
        return false;
#endif
    }();
    return offered;
}

// Held to the corner above every window. The keyboard stays with the agent's work: the surface
// takes it only when asked (BringToForeground), never on demand, which wlroots of this age
// announce without doing.
void MakeCornerLayer(GtkWindow* w, const WindowOptions::Corner& corner) {
    // Anchored to the bottom and right edges, so the margins measure from that corner; an
    // exclusive zone of 0 reserves no space from other surfaces.
    gtk_layer_init_for_window(w);
    gtk_layer_set_namespace(w, "lanyx-notice");
    gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
    gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
    gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_BOTTOM, corner.bottom);
    gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_RIGHT, corner.right);
    gtk_layer_set_exclusive_zone(w, 0);
    gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

// Painted buttons draw every pixel themselves: the theme adds no padding, border or minimum.
void UsePaintedButtonStyle() {
    // The provider is installed once per process on the default screen; while there is no screen
    // yet, done stays false and the next call tries again.
    static bool done = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (done || !screen) return;
    done = true;
    // The screen keeps its own reference to the provider, so ours is dropped right after adding
    // it.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "button.lanyx-painted { padding: 0; margin: 0; min-width: 0; min-height: 0;"
                                    " border: none; box-shadow: none; background: none; outline-width: 0; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void StyleText(GtkWidget* label, const ControlOptions& o) {
    // Only plain labels are styled, and when neither a font nor a colour is given the label keeps
    // whatever attributes it had.
    if (!GTK_IS_LABEL(label) || (o.font.empty() && o.colour == 0)) return;
    PangoAttrList* attrs = pango_attr_list_new();
    if (!o.font.empty()) {
        PangoFontDescription* font = pango_font_description_from_string(o.font.c_str());
        pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
        pango_font_description_free(font);
    }
    // The colour is read as 0xRRGGBB and each 8-bit channel is widened to Pango's 16 bits by
    // multiplying by 0x101, so 0xFF becomes 0xFFFF and 0x80 becomes 0x8080; with a font but colour
    // 0 the text is set to black.
    auto channel = [rgb = o.colour](int shift) { return static_cast<guint16>(((rgb >> shift) & 0xFF) * 0x101); };
    pango_attr_list_insert(attrs, pango_attr_foreground_new(channel(16), channel(8), channel(0)));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
}

// A GtkWindow wrapped in a GtkFixed: m_window is held by our own reference from construction until
// DestroyImpl, and every handler we attach with this as data is tracked so it can be cut before
// the widgets go.
class WindowGtk final : public Window {
public:
    WindowGtk(WindowSystem& system, IWindowEvents& events, const WindowOptions& options)
        : Window(system, events, options) {
        m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // The sunk reference keeps m_window a valid pointer even after gtk_widget_destroy, until
        // DestroyImpl releases it.
        g_object_ref_sink(m_window);
        GtkWindow* w = GTK_WINDOW(m_window);
        gtk_window_set_decorated(w, FALSE);
        gtk_window_set_title(w, Utf8(options.text).c_str());
        m_popup = options.popup;
        // A popup refuses the focus from the start; ForegroundImpl lets it take the focus and
        // OnIsActive withdraws that again once it is no longer active.
        if (options.popup) {
            gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
            gtk_window_set_skip_taskbar_hint(w, TRUE);
            gtk_window_set_skip_pager_hint(w, TRUE);
            gtk_window_set_accept_focus(w, FALSE);
            gtk_window_set_focus_on_map(w, FALSE);
            // A screen reader says a notification as it appears, without the focus moving.
            atk_object_set_role(gtk_widget_get_accessible(m_window), ATK_ROLE_NOTIFICATION);
        }
        const WindowRect r = options.rect;
        // Sizes are clamped to at least 1 pixel, so an empty rect still gives the window a usable
        // default size.
        gtk_window_set_default_size(w, std::max(r.Width(), 1), std::max(r.Height(), 1));
        gtk_window_move(w, r.left, r.top);
        // Before the window is first realized, or it stays an ordinary top-level.
        m_layer = options.corner && LayerSurfacesOffered();
        if (m_layer) MakeCornerLayer(w, *options.corner);
        gtk_widget_add_events(m_window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                                             GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);

        // Every child, the content and the controls alike, is put on this GtkFixed at absolute
        // coordinates.
        m_fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
        gtk_widget_show(m_fixed);

        // Connect records each handler in m_signals so DestroyImpl can disconnect it before the
        // widgets are destroyed.
        Connect(m_window, "delete-event", G_CALLBACK(OnDelete));
        Connect(m_window, "configure-event", G_CALLBACK(OnConfigure));
        Connect(m_window, "window-state-event", G_CALLBACK(OnWindowState));
        Connect(m_window, "button-press-event", G_CALLBACK(OnButton));
        Connect(m_window, "button-release-event", G_CALLBACK(OnButton));
        Connect(m_window, "key-press-event", G_CALLBACK(OnKeyPress));
        // Connected after the default handler, it only runs when OnKeyPress and the focused widget
        // both left the key unhandled, since a TRUE return stops the emission earlier.
        if (m_layer)
            m_signals.emplace_back(G_OBJECT(m_window), g_signal_connect_after(m_window, "key-press-event",
                                                                              G_CALLBACK(OnKeyUnused), this));
        Connect(m_window, "notify::is-active", G_CALLBACK(OnIsActive));
        Connect(m_fixed, "draw", G_CALLBACK(OnDraw));
        Connect(m_window, "notify::focus-visible", G_CALLBACK(OnFocusVisible));
        if (options.owner) {
            // A compositor places a transient window over its owner by its own rules; on X11
            // the frames still place themselves (Center, Move).
            gtk_window_set_transient_for(w, GTK_WINDOW(static_cast<const WindowGtk*>(options.owner)->Widget()));
            gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
        }
        m_dialog = options.dialog;
        m_keepsSize = options.dialog || options.fixedSize;
        // A dialog gets the same fixed size below, so only a non-dialog fixed-size frame is pinned
        // here.
        if (options.fixedSize && !options.dialog) FixSize(r.Width(), r.Height());
        if (options.dialog) {
            gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
            gtk_window_set_skip_taskbar_hint(w, TRUE);
            // A fixed size through the hints, not "not resizable": GTK gives such a window its
            // content's natural size, which a long wrapped label makes one long line.
            FixSize(r.Width(), r.Height());
            gtk_window_set_modal(w, TRUE);
            // The content area is pinned too, so the GtkFixed asks for the full dialog size
            // regardless of what its children request.
            gtk_widget_set_size_request(m_fixed, std::max(r.Width(), 1), std::max(r.Height(), 1));
        }
        // A layer surface takes its content's size, and paints nothing while that is none.
        if (m_layer) gtk_widget_set_size_request(m_fixed, std::max(r.Width(), 1), std::max(r.Height(), 1));
    }

    ~WindowGtk() override { Destroy(); }

    // Reports false once DestroyImpl has cleared m_window.
    bool IsActiveNative() const { return m_window && gtk_window_is_active(GTK_WINDOW(m_window)); }
    GtkWidget* Widget() const { return m_window; }

protected:
    // Show raises and activates; ShowNoActivate only maps the window; Normal clears both the
    // iconified and the maximized state before presenting, and Minimize maps the window first so
    // there is something to iconify.
    void ShowImpl(ShowCommand command) override {
        GtkWindow* w = GTK_WINDOW(m_window);
        switch (command) {
            case ShowCommand::Hide:
                // Dropping an exclusive keyboard claim first keeps a hidden layer surface from
                // holding the keyboard.
                ReleaseLayerKeyboard();
                gtk_widget_hide(m_window);
                return;
            case ShowCommand::ShowNoActivate:
                gtk_widget_show(m_window);
                return;
            case ShowCommand::Show:
                gtk_window_present(w);
                return;
            case ShowCommand::Normal:
                gtk_window_deiconify(w);
                gtk_window_unmaximize(w);
                gtk_window_present(w);
                return;
            case ShowCommand::Minimize:
                gtk_widget_show(m_window);
                gtk_window_iconify(w);
                return;
            case ShowCommand::Maximize:
                gtk_window_maximize(w);
                gtk_window_present(w);
                return;
        }
    }
    void SetTextImpl(const std::u16string& text) override {
        gtk_window_set_title(GTK_WINDOW(m_window), Utf8(text).c_str());
        gtk_widget_queue_draw(m_window);
    }
    // The asked size, at least 1x1, is recorded with a deadline kAskedSizeUs ahead for
    // OnConfigure. The size hints are updated before gtk_window_resize so old min/max hints cannot
    // clamp the new size; a layer surface also needs its content's size request changed, because
    // it takes its size from the content.
    void MoveImpl(const WindowRect& r) override {
        GtkWindow* w = GTK_WINDOW(m_window);
        const int width = std::max(r.Width(), 1), height = std::max(r.Height(), 1);
        m_asked = {width, height};
        m_askedUntil = g_get_monotonic_time() + kAskedSizeUs;
        gtk_window_move(w, r.left, r.top);
        if (m_keepsSize) FixSize(width, height);
        if (m_layer) gtk_widget_set_size_request(m_fixed, width, height);
        gtk_window_resize(w, width, height);
    }
    void ForegroundImpl(const std::string& token) override {
        GtkWindow* w = GTK_WINDOW(m_window);
        if (m_layer) {
            // A layer surface cannot be raised or activated; it claims the keyboard instead,
            // until ReleaseLayerKeyboard.
            // GTK hands no key to a window that does not accept the focus.
            if (m_popup) gtk_window_set_accept_focus(w, TRUE);
            // The window must be mapped for the keyboard claim to reach a surface.
            gtk_widget_show(m_window);
            gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
            return;
        }
        // A popup takes the keyboard only when asked to, until it loses it again.
        if (m_popup) gtk_window_set_accept_focus(w, TRUE);
        // GTK hands the token to xdg-activation on Wayland and to startup notification on X11.
        if (!token.empty()) gtk_window_set_startup_id(w, token.c_str());
        gtk_widget_show(m_window);
        // Uses the time of the event being handled, or GDK_CURRENT_TIME outside one, so the
        // request is judged against the user's latest input.
        gtk_window_present_with_time(w, gtk_get_current_event_time());
        // Only possible once the window is realized; a window not yet shown has no GdkWindow and
        // skips this step.
        if (GdkWindow* g = gtk_widget_get_window(m_window)) gdk_window_focus(g, gtk_get_current_event_time());
    }
    void KeepAboveImpl(bool above) override { gtk_window_set_keep_above(GTK_WINDOW(m_window), above); }
    void UrgentImpl(bool urgent) override { gtk_window_set_urgency_hint(GTK_WINDOW(m_window), urgent); }
    void InvalidateImpl() override { gtk_widget_queue_draw(m_window); }
    void MoveDragImpl(const MouseEvent& e) override {
        if (m_layer) return;  // held to its corner
        // The drag needs the button, root position and timestamp of the press that starts it,
        // carried over from the MouseEvent.
        gtk_window_begin_move_drag(GTK_WINDOW(m_window), ButtonNumber(e.button), e.rootX, e.rootY, e.time);
    }
    bool SystemMenuImpl(const MouseEvent&) override {
        GdkWindow* g = gtk_widget_get_window(m_window);
        // Needs the button event kept by OnButton; returns false when there is none, when the
        // window is not realized, or when GDK cannot show a window menu.
        return g && m_press && gdk_window_show_window_menu(g, m_press);
    }
    void SetContentImpl(void* oldWidget, void* widget) override {
        // The old widget is only removed while it is still a child of our GtkFixed; one already
        // moved elsewhere is left alone.
        if (oldWidget && gtk_widget_get_parent(GTK_WIDGET(oldWidget)) == m_fixed)
            gtk_container_remove(GTK_CONTAINER(m_fixed), GTK_WIDGET(oldWidget));
        if (!widget) return;
        GtkWidget* child = GTK_WIDGET(widget);
        // A widget still in another container is taken out first, since GTK lets a widget have
        // only one parent.
        if (GtkWidget* parent = gtk_widget_get_parent(child)) gtk_container_remove(GTK_CONTAINER(parent), child);
        // It starts at the origin until PlaceContentImpl gives it its real rect.
        gtk_fixed_put(GTK_FIXED(m_fixed), child, 0, 0);
        gtk_widget_show(child);
    }
    void PlaceContentImpl(const WindowRect& r) override {
        // Assumes content has been set and sits on m_fixed.
        GtkWidget* child = GTK_WIDGET(Content());
        gtk_fixed_move(GTK_FIXED(m_fixed), child, r.left, r.top);
        gtk_widget_set_size_request(child, std::max(r.Width(), 1), std::max(r.Height(), 1));
    }
    void ControlImpl(UINT id, const Control& c, ControlChange change) override {
        if (change == ControlChange::Added) {
            AddControlWidget(id, c);
            return;
        }
        // Changes to an id with no widget are ignored.
        auto it = m_controls.find(id);
        if (it == m_controls.end()) return;
        GtkWidget* widget = it->second;
        switch (change) {
            case ControlChange::Added: break;
            case ControlChange::Rect: Place(widget, c.options.rect); break;
            case ControlChange::Text: SetControlTextNative(widget, c); break;
            case ControlChange::Tip: SetTipNative(widget, c.options.tip); break;
            case ControlChange::Checked:
                if (GTK_IS_TOGGLE_BUTTON(widget)) {
                    // m_applying makes OnControlToggled ignore the toggled signal this causes, so
                    // a programmatic check is not reported back as a user's.
                    m_applying = true;
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), c.state.checked);
                    m_applying = false;
                }
                break;
            case ControlChange::Enabled: gtk_widget_set_sensitive(widget, c.state.enabled); break;
            case ControlChange::Visible: gtk_widget_set_visible(widget, c.state.visible); break;
            case ControlChange::Redraw: gtk_widget_queue_draw(widget); break;
            case ControlChange::Focus: gtk_widget_grab_focus(widget); break;
        }
    }
    void DestroyImpl() override {
        // Our handlers go first, so signals fired while the widgets are destroyed, such as
        // notify::is-active, do not call back into a window being torn down.
        for (auto& [obj, id] : m_signals) g_signal_handler_disconnect(obj, id);
        m_signals.clear();
        // The control widgets themselves are destroyed along with m_fixed; only our handlers on
        // them need cutting here.
        for (auto& [id, widget] : m_controls) g_signal_handlers_disconnect_by_data(widget, this);
        m_controls.clear();
        if (m_press) gdk_event_free(m_press);
        m_press = nullptr;
        // The hosted child belongs to its view: take it out before the window goes.
        if (void* c = Content(); c && gtk_widget_get_parent(GTK_WIDGET(c)) == m_fixed)
            gtk_container_remove(GTK_CONTAINER(m_fixed), GTK_WIDGET(c));
        // Destroying drops GTK's hold on the toplevel; the unref then releases the reference taken
        // in the constructor.
        gtk_widget_destroy(m_window);
        g_object_unref(m_window);
        m_window = nullptr;
        m_fixed = nullptr;
    }

private:
    // An existing widget under the same id is destroyed first, so adding an id twice replaces the
    // control.
    void AddControlWidget(UINT id, const Control& c) {
        if (auto old = m_controls.find(id); old != m_controls.end()) {
            g_signal_handlers_disconnect_by_data(old->second, this);
            gtk_widget_destroy(old->second);
            m_controls.erase(old);
        }
        const ControlOptions& o = c.options;
        GtkWidget* widget = nullptr;
        switch (o.kind) {
            case ControlKind::Button:
                UsePaintedButtonStyle();
                // A painted button has no label child; OnControlDraw hands its whole area to the
                // owner's painter, and the state and enter handlers keep hover, press and cursor
                // in step.
                widget = gtk_button_new();
                gtk_style_context_add_class(gtk_widget_get_style_context(widget), "lanyx-painted");
                gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
                gtk_widget_set_focus_on_click(widget, FALSE);
                g_signal_connect(widget, "draw", G_CALLBACK(OnControlDraw), this);
                g_signal_connect(widget, "clicked", G_CALLBACK(OnControlClicked), this);
                g_signal_connect(widget, "state-flags-changed", G_CALLBACK(OnControlStateFlags), this);
                g_signal_connect(widget, "enter-notify-event", G_CALLBACK(OnControlEnter), this);
                break;
            case ControlKind::PushButton:
                widget = gtk_button_new_with_label("");
                g_signal_connect(widget, "clicked", G_CALLBACK(OnControlClicked), this);
                break;
            case ControlKind::Link:
                // The click is the owner's to handle, not the toolkit's opener.
                widget = gtk_link_button_new_with_label("about:blank", "");
                gtk_widget_set_halign(widget, GTK_ALIGN_START);
                // GTK 3 gives the link button a push button's role: a reader would not say "link".
                atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_LINK);
                g_signal_connect(widget, "activate-link", G_CALLBACK(OnLinkActivated), this);
                break;
            case ControlKind::Label:
                // Labels wrap on words, breaking inside a word only when it does not fit, and sit
                // at the top of their rect.
                widget = gtk_label_new(nullptr);
                gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
                gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
                gtk_label_set_xalign(GTK_LABEL(widget), o.centred ? 0.5f : 0.0f);
                if (o.centred) gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
                gtk_label_set_yalign(GTK_LABEL(widget), 0);
                break;
            case ControlKind::RadioButton: {
                GtkRadioButton* peer = nullptr;
                // The new button joins the group of the last radio button with the same group in
                // id order, e.g. ids 3 and 7 in group 1 make a new one join 7's group; with none
                // it starts a new group.
                for (const auto& [other, w] : m_controls)
                    if (GTK_IS_RADIO_BUTTON(w) && ControlOptionsOf(other).group == o.group) peer = GTK_RADIO_BUTTON(w);
                widget = gtk_radio_button_new_with_label_from_widget(peer, "");
                break;
            }
            case ControlKind::CheckBox: widget = gtk_check_button_new_with_label(""); break;
        }
        if (GTK_IS_TOGGLE_BUTTON(widget)) {
            gtk_widget_set_focus_on_click(widget, FALSE);
            m_applying = true;
            // Set before toggled is connected, so the initial state is never reported as a user's
            // change.
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), c.state.checked);
            m_applying = false;
            g_signal_connect(widget, "toggled", G_CALLBACK(OnControlToggled), this);
        }
        if (o.kind == ControlKind::Button || o.kind == ControlKind::PushButton)
            g_signal_connect(widget, "key-press-event", G_CALLBACK(OnButtonKey), nullptr);
        // The id is kept on the widget so the static callbacks can tell the owner which control
        // fired.
        g_object_set_data(G_OBJECT(widget), "lanyx-control", GUINT_TO_POINTER(id));
        // Labels never take the focus, whatever the options say.
        gtk_widget_set_can_focus(widget, o.focusable && o.kind != ControlKind::Label);
        g_signal_connect(widget, "focus-in-event", G_CALLBACK(OnControlFocus), this);
        g_signal_connect(widget, "focus-out-event", G_CALLBACK(OnControlFocus), this);
        m_controls[id] = widget;
        gtk_fixed_put(GTK_FIXED(m_fixed), widget, 0, 0);
        SetControlTextNative(widget, c);
        SetTipNative(widget, o.tip);
        Place(widget, o.rect);
        gtk_widget_set_sensitive(widget, c.state.enabled);
        gtk_widget_set_visible(widget, c.state.visible);
        gtk_widget_show_all(widget);
        // gtk_widget_show_all shows the widget together with its inner label, so the requested
        // visibility has to be applied again after it.
        gtk_widget_set_visible(widget, c.state.visible);
    }
    void FixSize(int width, int height) {
        GdkGeometry g{};
        // Equal minimum and maximum pin the window, e.g. FixSize(0, 0) pins it at 1x1.
        g.min_width = g.max_width = std::max(width, 1);
        g.min_height = g.max_height = std::max(height, 1);
        gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    void Place(GtkWidget* widget, const WindowRect& r) {
        gtk_fixed_move(GTK_FIXED(m_fixed), widget, r.left, r.top);
        gtk_widget_set_size_request(widget, std::max(r.Width(), 1), std::max(r.Height(), 1));
    }
    static void SetControlTextNative(GtkWidget* widget, const Control& c) {
        const std::string text = Utf8(c.options.text);
        GtkWidget* label = GTK_IS_LABEL(widget) ? widget : nullptr;
        // Push, link, radio and check buttons carry their text in a child label, which is then
        // styled; a link's URI is set to the text as well.
        if (c.options.kind != ControlKind::Button && GTK_IS_BUTTON(widget)) {
            gtk_button_set_label(GTK_BUTTON(widget), text.c_str());
            if (GTK_IS_LINK_BUTTON(widget)) gtk_link_button_set_uri(GTK_LINK_BUTTON(widget), text.c_str());
            label = gtk_bin_get_child(GTK_BIN(widget));
        } else if (label) {
            gtk_label_set_text(GTK_LABEL(label), text.c_str());
        } else {
            // A painted button shows no text of its own: the text is its accessible name.
            atk_object_set_name(gtk_widget_get_accessible(widget), text.c_str());
        }
        if (label) StyleText(label, c.options);
    }
    static void SetTipNative(GtkWidget* widget, const std::u16string& tip) {
        const std::string text = Utf8(tip);
        // An empty tip removes the tooltip, and the accessible description is then set to an empty
        // string.
        gtk_widget_set_tooltip_text(widget, text.empty() ? nullptr : text.c_str());
        atk_object_set_description(gtk_widget_get_accessible(widget), text.c_str());
    }
    static UINT ControlId(GtkWidget* widget) {
        // A widget with no id set yields 0.
        return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), "lanyx-control"));
    }
    bool FocusShown(GtkWidget* widget) const {
        // The focus is reported as shown only while the window shows focus rectangles, so a focus
        // reached by clicking draws no ring.
        return gtk_widget_has_focus(widget) && gtk_window_get_focus_visible(GTK_WINDOW(m_window));
    }
    void ReportState(GtkWidget* widget) {
        const GtkStateFlags f = gtk_widget_get_state_flags(widget);
        // Hover is read from the prelight flag and the pressed state from the active flag.
        NotifyControlState(ControlId(widget), (f & GTK_STATE_FLAG_PRELIGHT) != 0, (f & GTK_STATE_FLAG_ACTIVE) != 0,
                           FocusShown(widget));
    }
    static gboolean OnControlDraw(GtkWidget* widget, cairo_t* cr, WindowGtk* self) {
        // The state is reported before painting, so the owner paints the button as it is now.
        self->ReportState(widget);
        self->NotifyPaintControl(ControlId(widget), cr, gtk_widget_get_allocated_width(widget),
                                 gtk_widget_get_allocated_height(widget));
        return TRUE;  // the owner's picture is the whole button
    }
    static void OnControlClicked(GtkWidget* widget, WindowGtk* self) { self->NotifyCommand(ControlId(widget)); }
    static gboolean OnLinkActivated(GtkWidget* widget, WindowGtk* self) {
        self->NotifyCommand(ControlId(widget));
        return TRUE;
    }
    static void OnControlStateFlags(GtkWidget* widget, GtkStateFlags, WindowGtk* self) {
        self->ReportState(widget);
        gtk_widget_queue_draw(widget);
    }
    static gboolean OnControlFocus(GtkWidget* widget, GdkEvent*, WindowGtk* self) {
        // Runs before the focus changes hands: read it once the change is done.
        g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer w) -> gboolean { gtk_widget_queue_draw(GTK_WIDGET(w)); g_object_unref(w); return G_SOURCE_REMOVE; },
                        g_object_ref(widget), nullptr);
        self->ReportState(widget);
        // Returning FALSE lets GTK's own focus handling go ahead.
        return FALSE;
    }
    static gboolean OnControlEnter(GtkWidget* widget, GdkEventCrossing* e, WindowGtk* self) {
        const bool hand = self->ControlOptionsOf(ControlId(widget)).handCursor;
        // Without a hand cursor a null cursor is set, which goes back to the inherited one;
        // g_autoptr drops our cursor reference on return.
        g_autoptr(GdkCursor) cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(e->window), "pointer") : nullptr;
        gdk_window_set_cursor(e->window, cursor);
        return FALSE;
    }
    static void OnControlToggled(GtkToggleButton* button, WindowGtk* self) {
        // Skips toggles that came from our own gtk_toggle_button_set_active calls.
        if (self->m_applying) return;
        self->NotifyControlChecked(ControlId(GTK_WIDGET(button)), gtk_toggle_button_get_active(button));
    }
    static void OnFocusVisible(GtkWidget*, GParamSpec*, WindowGtk* self) {
        // Whether focus rings show has changed for the whole window, so every control is redrawn.
        for (const auto& [id, widget] : self->m_controls) gtk_widget_queue_draw(widget);
    }

    void Connect(GtkWidget* widget, const char* signal, GCallback cb) {
        m_signals.emplace_back(G_OBJECT(widget), g_signal_connect(widget, signal, cb, this));
    }
    static guint ButtonNumber(MouseButton b) {
        // Any button other than Left and Middle maps to 3.
        return b == MouseButton::Left ? 1 : b == MouseButton::Middle ? 2 : 3;
    }
    WindowRect CurrentRect() const {
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(m_window), &w, &h);
        return WindowRect::FromSize(x, y, w, h);
    }

    static gboolean OnDelete(GtkWidget*, GdkEvent*, WindowGtk* self) {
        self->NotifyCloseRequest();
        // TRUE stops GTK's default destroy; the owner decides whether the window closes.
        return TRUE;
    }
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, WindowGtk* self) {
        int width = e->width, height = e->height;
        // A non-zero m_askedUntil means a resize asked for by MoveImpl is still pending. E.g.
        // after asking for 400x300, a configure of 380x300 within 300 ms is reported as 400x300;
        // one of 400x300 ends the wait; one of 380x300 after the deadline is reported as it is.
        if (self->m_askedUntil) {
            // A configure still on its way from before the last resize is stale: reported, it
            // would size the content back up and hold the window at the old size.
            if (width == self->m_asked.first && height == self->m_asked.second) {
                self->m_askedUntil = 0;
            } else if (g_get_monotonic_time() < self->m_askedUntil) {
                width = self->m_asked.first;
                height = self->m_asked.second;
            } else {
                self->m_askedUntil = 0;  // the desktop decided otherwise; its size holds
            }
        }
        self->NotifyGeometry(WindowRect::FromSize(e->x, e->y, width, height), self->State());
        // FALSE lets GTK apply the configure as well.
        return FALSE;
    }
    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, WindowGtk* self) {
        // The event carries only the state, so the geometry is read back from the window.
        self->NotifyGeometry(self->CurrentRect(), StateOf(e->new_window_state));
        return FALSE;
    }
    static gboolean OnButton(GtkWidget*, GdkEventButton* e, WindowGtk* self) {
        MouseEvent m;
        // Buttons above 2, side buttons included, are all reported as Right.
        m.button = e->button == 1 ? MouseButton::Left : e->button == 2 ? MouseButton::Middle : MouseButton::Right;
        m.action = e->type == GDK_BUTTON_RELEASE   ? MouseAction::Up
                   : e->type == GDK_2BUTTON_PRESS ? MouseAction::DoubleClick
                                                  : MouseAction::Down;
        // GDK sends a plain press for each click and adds a double press after the second, so a
        // double click reaches the owner as Down, Down, DoubleClick; triple presses are dropped
        // before anything is stored.
        if (e->type == GDK_3BUTTON_PRESS) return FALSE;
        m.x = static_cast<int>(e->x);
        m.y = static_cast<int>(e->y);
        m.rootX = static_cast<int>(e->x_root);
        m.rootY = static_cast<int>(e->y_root);
        m.time = e->time;
        // The window menu needs the press that opens it; keep it while the owner handles it.
        GdkEvent* press = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
        std::swap(self->m_press, press);
        if (press) gdk_event_free(press);
        self->NotifyMouse(m);
        // TRUE ends the event here, so no widget below gets the click.
        return TRUE;
    }
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, WindowGtk* self) {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(self->m_window));
        auto* content = static_cast<GtkWidget*>(self->Content());
        // toContent is true when the focus is the hosted content or a widget inside it.
        const bool toContent = focus && content && (focus == content || gtk_widget_is_ancestor(focus, content));
        // A TRUE return stops GTK's default key handling, so the owner sees each key before the
        // focused widget does and can take it.
        return self->NotifyKey(KeyEvent{KeyCode(e->keyval), Modifiers(e->state), toContent}) ? TRUE : FALSE;
    }
    // Enter and Space press the focused button by its key value. The window's key bindings go by
    // hardware key code through the keymap GTK last saw, which a keyboard that brings its own
    // keymap (a virtual or newly plugged one on Wayland) may not match yet.
    static gboolean OnButtonKey(GtkWidget* widget, GdkEventKey* e, gpointer) {
        const bool press = e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter ||
                           e->keyval == GDK_KEY_ISO_Enter || e->keyval == GDK_KEY_space || e->keyval == GDK_KEY_KP_Space;
        // Shift is allowed, while Control, Alt or Super leave the key to other handlers, as does a
        // disabled button.
        if (!press || (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) || !gtk_widget_is_sensitive(widget))
            return FALSE;
        gtk_button_clicked(GTK_BUTTON(widget));
        return TRUE;
    }
    // Neither the owner nor a control took the key: the agent types for another window, which
    // an exclusive layer surface would otherwise keep from getting the keyboard back.
    static gboolean OnKeyUnused(GtkWidget*, GdkEventKey* e, WindowGtk* self) {
        // A lone modifier does not release the keyboard, so pressing Ctrl before a shortcut keeps
        // it.
        if (!e->is_modifier) self->ReleaseLayerKeyboard();
        return FALSE;
    }
    static void OnIsActive(GtkWidget*, GParamSpec*, WindowGtk* self) {
        const bool active = self->IsActiveNative();
        // A popup goes back to refusing the focus as soon as it loses it.
        if (self->m_popup && !active) gtk_window_set_accept_focus(GTK_WINDOW(self->m_window), FALSE);
        if (!active) self->ReleaseLayerKeyboard();
        self->NotifyActive(active);
    }
    void ReleaseLayerKeyboard() {
        GtkWindow* w = GTK_WINDOW(m_window);
        // Only a layer surface has a keyboard mode, and it is only changed when it is not already
        // none.
        if (m_layer && gtk_layer_get_keyboard_mode(w) != GTK_LAYER_SHELL_KEYBOARD_MODE_NONE)
            gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    }
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, WindowGtk* self) {
        self->NotifyPaint(cr);
        // FALSE lets the GtkFixed draw its children over what the owner painted.
        return FALSE;
    }

    GtkWidget* m_window = nullptr;
    GtkWidget* m_fixed = nullptr;
    // The latest button event, owned by us and freed in OnButton or DestroyImpl; SystemMenuImpl
    // needs it to open the window menu.
    GdkEvent* m_press = nullptr;
    // The size of the last resize asked for, trusted over the desktop's reports until it
    // arrives or kAskedSizeUs pass.
    static constexpr gint64 kAskedSizeUs = 300 * 1000;
    // Width and height of the last MoveImpl request.
    std::pair<int, int> m_asked;
    // 0 while no resize is pending; otherwise the monotonic time, in microseconds, when the asked
    // size stops being trusted.
    gint64 m_askedUntil = 0;
    // Handlers on the window and the GtkFixed, kept for DestroyImpl to disconnect.
    std::vector<std::pair<GObject*, gulong>> m_signals;
    std::map<UINT, GtkWidget*> m_controls;  // owned by m_fixed
    bool m_applying = false;                 // a state change of ours, not the user's
    bool m_dialog = false;
    bool m_keepsSize = false;  // size hints pin it (dialogs and fixed-size frames)
    bool m_popup = false;
    bool m_layer = false;  // a layer surface held to the work area's corner
};

// Opens message boxes without blocking and tracks them in m_boxes, which gains each box when it is
// shown and loses it when its destroy signal fires.
class GtkWindowSystem final : public WindowSystem {
public:
    GtkWindowSystem() = default;
    ~GtkWindowSystem() override {
        // Taken down unanswered: nobody waits for these answers any more.
        for (GtkWidget* box : std::vector<GtkWidget*>(m_boxes)) {
            g_signal_handlers_disconnect_matched(box, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
            gtk_widget_destroy(box);
        }
    }

protected:
    std::unique_ptr<Window> CreateWindowImpl(IWindowEvents& events, const WindowOptions& options) override {
        return std::make_unique<WindowGtk>(*this, events, options);
    }
    Window* ForegroundImpl() const override {
        // Returns the first active window in Windows() order, or null when none of ours is active.
        for (const auto& [handle, w] : Windows())
            if (static_cast<WindowGtk*>(w)->IsActiveNative()) return w;
        return nullptr;
    }
    WindowRect WorkAreaImpl() const override {
        GdkDisplay* d = gdk_display_get_default();
        GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
        // Falls back to the first monitor when none is marked primary, and to a 1024x768 area at
        // the origin when there is no display or monitor.
        if (!m && d && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        if (!m) return WindowRect::FromSize(0, 0, 1024, 768);
        GdkRectangle r;
        gdk_monitor_get_workarea(m, &r);
        return WindowRect::FromSize(r.x, r.y, r.width, r.height);
    }
    DisplayCapabilities CapabilitiesImpl() const override {
        GdkDisplay* d = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
        if (d && GDK_IS_WAYLAND_DISPLAY(d)) {
            // A compositor places, stacks and focuses windows itself; wlroots and KDE also make
            // layer surfaces, GNOME does not.
            return {.placeTopLevels = false,
                    .keepAbove = false,
                    .raiseWithoutToken = false,
                    .layerSurfaces = LayerSurfacesOffered()};
        }
#endif
        (void)d;  // X11: the window manager does as it is asked
        return {.placeTopLevels = true, .keepAbove = true, .raiseWithoutToken = true, .layerSurfaces = false};
    }
    std::size_t OpenMessageBoxes() const override { return m_boxes.size(); }

    void MessageBoxImpl(Window* owner, const std::u16string& text, const std::u16string& caption, unsigned type,
                        MessageBoxAnswered answered) override {
        // The low four bits of type choose the buttons and the next four the icon, e.g. kMbYesNo |
        // kMbIconQuestion gives a question box with Yes and No; unknown values fall back to an
        // info icon and an OK button.
        const unsigned icon = type & 0xF0;
        GtkMessageType kind = icon == kMbIconError     ? GTK_MESSAGE_ERROR
                              : icon == kMbIconWarning  ? GTK_MESSAGE_WARNING
                              : icon == kMbIconQuestion ? GTK_MESSAGE_QUESTION
                                                        : GTK_MESSAGE_INFO;
        const unsigned buttons = type & 0xF;
        GtkButtonsType set = buttons == kMbOkCancel ? GTK_BUTTONS_OK_CANCEL
                             : buttons == kMbYesNo  ? GTK_BUTTONS_YES_NO
                                                    : GTK_BUTTONS_OK;
        // Our frames are undecorated and may be hidden: a box stands above a visible owner
        // only, and is modal to it (to every window of ours without one).
        GtkWindow* parent = nullptr;
        if (owner && owner->IsVisible() && static_cast<WindowGtk*>(owner)->Widget())
            parent = GTK_WINDOW(static_cast<WindowGtk*>(owner)->Widget());
        // With GTK_DIALOG_DESTROY_WITH_PARENT the box goes with its parent window, and then it is
        // removed from m_boxes without its answer callback being called.
        GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), kind, set,
                                                "%s", Utf8(text).c_str());
        gtk_window_set_title(GTK_WINDOW(box), Utf8(caption).c_str());
        gtk_window_set_position(GTK_WINDOW(box), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
        gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
        // The box owns the Pending through its data: it is deleted whenever the data goes,
        // answered or not.
        auto* pending = new Pending{this, std::move(answered), buttons};
        g_object_set_data_full(G_OBJECT(box), "lanyx-answer", pending, [](gpointer p) { delete static_cast<Pending*>(p); });
        g_signal_connect(box, "response", G_CALLBACK(OnResponse), this);
        g_signal_connect(box, "destroy", G_CALLBACK(OnBoxDestroyed), this);
        m_boxes.push_back(box);
        // Returns at once; the answer arrives later through OnResponse.
        gtk_widget_show(box);
    }

private:
    struct Pending {
        GtkWindowSystem* system;
        MessageBoxAnswered answered;
        unsigned buttons;
    };

    // Any other response, such as Cancel or closing the box with Escape or the window frame, maps
    // by the button set: Yes/No gives No, OK alone gives OK, anything else gives Cancel.
    static int Answer(gint response, unsigned buttons) {
        switch (response) {
            case GTK_RESPONSE_OK: return kIdOk;
            case GTK_RESPONSE_YES: return kIdYes;
            case GTK_RESPONSE_NO: return kIdNo;
            default: return buttons == kMbYesNo ? kIdNo : buttons == kMbOk ? kIdOk : kIdCancel;
        }
    }

    static void OnResponse(GtkDialog* box, gint response, gpointer) {
        auto* pending = static_cast<Pending*>(g_object_get_data(G_OBJECT(box), "lanyx-answer"));
        // The callback is moved out first because destroying the box deletes the Pending; it is
        // called after the destroy, so OpenMessageBoxes no longer counts this box.
        MessageBoxAnswered answered = pending ? std::move(pending->answered) : MessageBoxAnswered();
        const int answer = Answer(response, pending ? pending->buttons : kMbOk);
        gtk_widget_destroy(GTK_WIDGET(box));
        if (answered) answered(answer);
    }

    // Runs for every destroyed box, whether it was answered, replaced or taken down with its
    // parent.
    static void OnBoxDestroyed(GtkWidget* box, gpointer self) { std::erase(static_cast<GtkWindowSystem*>(self)->m_boxes, box); }

    std::vector<GtkWidget*> m_boxes;
};

}  // namespace

std::unique_ptr<WindowSystem> CreateGtkWindowSystem() {
    // Returns null when GTK cannot be initialised, for example when no display can be opened.
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return std::make_unique<GtkWindowSystem>();
}
