// The button's GTK widget: an event box without a window of its own, so that the caption (or
// the dialog body) shows through the pictures' transparent pixels.
#include "client/ui/SkinButton.h"

#include <gtk/gtk.h>

namespace {

bool Inside(GtkWidget* widget, double x, double y)
{
    // This is a half-open test in widget coordinates: an x equal to the allocated width is already
    // outside.
    return x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(widget) &&
           y < gtk_widget_get_allocated_height(widget);
}

gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    static_cast<CxSkinButton*>(data)->Draw(cr, gtk_widget_get_allocated_width(widget),
                                           gtk_widget_get_allocated_height(widget));
    // Returning TRUE stops other draw handlers, so nothing else paints over the button.
    return TRUE;
}

gboolean OnEnter(GtkWidget*, GdkEventCrossing* event, gpointer data)
{
    auto* button = static_cast<CxSkinButton*>(data);
    // Crossings caused by our own press grab are not the pointer arriving.
    if (event->mode == GDK_CROSSING_NORMAL || event->mode == GDK_CROSSING_UNGRAB)
        button->OnMouseMove(true);
    // The cursor is set on the crossing's window; a null cursor makes that window use its parent's
    // cursor again.
    g_autoptr(GdkCursor) cursor =
        button->HandCursor() ? gdk_cursor_new_from_name(gdk_window_get_display(event->window), "pointer")
                             : nullptr;
    gdk_window_set_cursor(event->window, cursor);
    return FALSE;
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data)
{
    auto* button = static_cast<CxSkinButton*>(data);
    // GRAB crossings also count as leaving, so a grab taken elsewhere clears hover. A held button
    // shows itself raised while the pointer is away.
    if (event->mode == GDK_CROSSING_NORMAL || event->mode == GDK_CROSSING_GRAB) {
        if (button->IsPressed())
            button->OnMouseMove(false);
        button->OnMouseLeave();
    }
    return FALSE;
}

gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data)
{
    static_cast<CxSkinButton*>(data)->OnMouseMove(Inside(widget, event->x, event->y));
    return FALSE;
}

gboolean OnPress(GtkWidget*, GdkEventButton* event, gpointer data)
{
    // Only the primary button is handled; other buttons propagate further.
    if (event->button != GDK_BUTTON_PRIMARY)
        return FALSE;
    // A double-click is one more press.
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS)
        static_cast<CxSkinButton*>(data)->OnLButtonDown();
    // Every primary press is claimed, triple-clicks included, so none reaches the widgets beneath.
    return TRUE;
}

gboolean OnRelease(GtkWidget* widget, GdkEventButton* event, gpointer data)
{
    if (event->button != GDK_BUTTON_PRIMARY)
        return FALSE;
    // The release position is checked against the allocation to decide whether it is a click.
    static_cast<CxSkinButton*>(data)->OnLButtonUp(Inside(widget, event->x, event->y));
    return TRUE;
}

gboolean OnGrabBroken(GtkWidget*, GdkEvent*, gpointer data)
{
    // A broken grab ends the press without a click.
    static_cast<CxSkinButton*>(data)->OnCaptureLost();
    return FALSE;
}

void OnDestroy(GtkWidget* widget, gpointer data)
{
    auto** slot = static_cast<GtkWidget**>(data);
    // The slot is cleared only if it still points at this widget, so the field never keeps a
    // destroyed widget.
    if (*slot == widget)
        *slot = nullptr;
}

}  // namespace

CxSkinButton::~CxSkinButton()
{
    if (m_pWidget) {
        GtkWidget* widget = m_pWidget;
        // m_pWidget is cleared and both handler sets are disconnected before destroying. This way
        // neither the destroy handler nor an event callback reaches this object during teardown.
        m_pWidget = nullptr;
        g_signal_handlers_disconnect_by_data(widget, this);
        g_signal_handlers_disconnect_by_data(widget, &m_pWidget);
        gtk_widget_destroy(widget);
    }
}

GtkWidget* CxSkinButton::Create(unsigned int nCommandId, ClickHandler onClick)
{
    // A second call returns the existing widget and leaves the command and handler unchanged.
    if (m_pWidget)
        return m_pWidget;
    SetCommand(nCommandId, std::move(onClick));
    GtkWidget* box = gtk_event_box_new();
    // Without a window of its own, the box lets transparent picture pixels show what lies beneath.
    // App-paintable leaves all painting to the draw handler.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_widget_set_app_paintable(box, TRUE);
    gtk_widget_add_events(box, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                   GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                   GDK_BUTTON_RELEASE_MASK);
    // The size request comes from the normal picture; without one, GTK's default size applies.
    if (!m_normal.IsEmpty())
        gtk_widget_set_size_request(box, m_normal.Width(), m_normal.Height());
    if (!m_strToolTip.empty())
        gtk_widget_set_tooltip_text(box, m_strToolTip.c_str());
    gtk_widget_set_sensitive(box, m_bEnabled);
    g_signal_connect(box, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(box, "enter-notify-event", G_CALLBACK(OnEnter), this);
    g_signal_connect(box, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(box, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(box, "button-press-event", G_CALLBACK(OnPress), this);
    g_signal_connect(box, "button-release-event", G_CALLBACK(OnRelease), this);
    g_signal_connect(box, "grab-broken-event", G_CALLBACK(OnGrabBroken), this);
    // The destroy handler gets the address of m_pWidget rather than this, so it can clear that
    // field.
    g_signal_connect(box, "destroy", G_CALLBACK(OnDestroy), &m_pWidget);
    m_pWidget = box;
    return box;
}

void CxSkinButton::SetToolTipText(const std::string& text)
{
    m_strToolTip = text;
    if (m_pWidget)
        gtk_widget_set_tooltip_text(m_pWidget, text.empty() ? nullptr : text.c_str());
}

void CxSkinButton::SetHandCursor(bool bHand)
{
    m_bHandCursor = bHand;
}

void CxSkinButton::SetEnabled(bool bEnabled)
{
    m_bEnabled = bEnabled;
    if (!bEnabled) {
        m_bHover = false;
        m_bMouseDown = false;
        m_bPressed = false;
    }
    if (m_pWidget)
        gtk_widget_set_sensitive(m_pWidget, bEnabled);
    // Changed queues a repaint so the new state shows at once.
    Changed();
}

void CxSkinButton::Changed()
{
    if (!m_pWidget)
        return;
    // The size request is refreshed because the normal picture may have been replaced since
    // Create.
    if (!m_normal.IsEmpty())
        gtk_widget_set_size_request(m_pWidget, m_normal.Width(), m_normal.Height());
    gtk_widget_queue_draw(m_pWidget);
}
