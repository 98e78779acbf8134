// Attaching the skin to a GTK window: painting under the content, the caption buttons, dragging
// by the caption and the caption's right-click.
#include "client/ui/OwnerDrawNC.h"

#include "client/ui/SkinButton.h"

#include <gtk/gtk.h>

namespace {

// The caption buttons are 18 by 18, with their top at y 7 inside the 30-pixel caption.
constexpr int kButtonSize = 18;
constexpr int kButtonTop = 7;

}  // namespace

// Per-window state for the GTK signal handlers, each of which receives this object's address as
// its user data. The destructor of COwnerDrawNC disconnects those handlers by that address so none
// of them runs after this object is gone.
struct COwnerDrawNC::Attachment {
    COwnerDrawNC* skin = nullptr;
    GtkWindow* window = nullptr;
    GtkWidget* overlay = nullptr;
    GtkWidget* body = nullptr;  // holds the content inside the margins its ESkinContent asks for
    tagSkinFrameOptions options;
    ISkinFrameEvents* events = nullptr;
    bool maximised = false;
    std::unique_ptr<CxSkinButton> minimise, maximise, restore, close;

    void Command(unsigned int nCommand)
    {
        if (events)
            events->OnSkinCommand(nCommand);
    }

    // Clicks reach Command, which forwards them to events. The widget becomes an overlay child, so
    // its place comes from OnChildPosition.
    std::unique_ptr<CxSkinButton> MakeButton(unsigned int nCommand, unsigned int nStrip,
                                             const std::string& tip)
    {
        auto button = std::make_unique<CxSkinButton>();
        GtkWidget* widget = button->Create(nCommand, [this](unsigned int id) { Command(id); });
        button->SetSkin(LoadStrip(nStrip, 3));
        button->SetToolTipText(tip);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), widget);
        gtk_widget_show(widget);
        return button;
    }

    // The caption buttons from the right: close, then maximise or restore, then minimise.
    void ShowMaximiseOrRestore()
    {
        // Exactly one of maximise and restore shows, according to the last window state seen.
        if (maximise && maximise->Widget())
            gtk_widget_set_visible(maximise->Widget(), !maximised);
        if (restore && restore->Widget())
            gtk_widget_set_visible(restore->Widget(), maximised);
    }

    // Offsets from the overlay's right edge. In a window 400 wide, close sits at 375, maximise or
    // restore at 356, and minimise at 337, or at 356 when there is no maximise pair. This matches
    // the inset from TitleInsetFor. Any other child, such as the body, gets 0.
    int RightOffset(GtkWidget* widget) const
    {
        if (close && widget == close->Widget())
            return 25;
        if ((maximise && widget == maximise->Widget()) || (restore && widget == restore->Widget()))
            return 44;
        if (minimise && widget == minimise->Widget())
            return options.bMaximiseButtons ? 63 : 44;
        return 0;
    }

    void Forget()
    {
        // The widgets go with the window; the buttons only let go of them.
        minimise.reset();
        maximise.reset();
        restore.reset();
        close.reset();
        // With the pointers cleared, the destructor, Owner and SetContent all treat the window as
        // gone.
        window = nullptr;
        overlay = nullptr;
        body = nullptr;
    }

    // The hit code of a button event on the window itself; events of child windows are theirs.
    int Hit(GtkWidget* widget, const GdkEventButton* event) const
    {
        // Comparing GdkWindows leaves out presses that land in a child's own GdkWindow.
        if (event->window != gtk_widget_get_window(widget))
            return kHitNowhere;
        return HitTest(options.eKind, static_cast<int>(event->x), static_cast<int>(event->y),
                       gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    }

    static gboolean OnChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* rect, gpointer data)
    {
        auto* self = static_cast<Attachment*>(data);
        const int offset = self->RightOffset(widget);
        // FALSE leaves the child, such as the body, to the overlay's own placement.
        if (!offset)
            return FALSE;
        rect->x = gtk_widget_get_allocated_width(self->overlay) - offset;
        rect->y = kButtonTop;
        rect->width = kButtonSize;
        rect->height = kButtonSize;
        return TRUE;
    }

    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
    {
        auto* self = static_cast<Attachment*>(data);
        const int w = gtk_widget_get_allocated_width(widget);
        const int h = gtk_widget_get_allocated_height(widget);
        // The measures are recomputed on every draw, so painting follows the current allocation
        // even if no size-allocate was seen.
        self->skin->OnSize(w, h);
        const char* title = gtk_window_get_title(GTK_WINDOW(widget));
        self->skin->PaintCaption(cr, w, h, title ? title : "", self->options.eKind,
                                 self->options.strTitleFont, self->options.nBodyColour,
                                 TitleInsetFor(self->options));
        // OnPaintExtra draws after the caption and before the content, which paints over both.
        self->skin->OnPaintExtra(cr, w, h);
        return FALSE;  // the content and the buttons paint over the skin
    }

    static void OnSizeAllocate(GtkWidget* widget, GdkRectangle* rect, gpointer data)
    {
        static_cast<Attachment*>(data)->skin->OnSize(rect->width, rect->height);
        gtk_widget_queue_draw(widget);
    }

    static void OnTitle(GObject* object, GParamSpec*, gpointer)
    {
        GtkWidget* widget = GTK_WIDGET(object);
        // A new title repaints only the 30-pixel caption strip.
        gtk_widget_queue_draw_area(widget, 0, 0, gtk_widget_get_allocated_width(widget), 30);
    }

    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data)
    {
        auto* self = static_cast<Attachment*>(data);
        self->maximised = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        self->ShowMaximiseOrRestore();
        return FALSE;
    }

    // Presses that no child took: the caption drags the window, a double-click on it maximises
    // or restores when the window has those buttons.
    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data)
    {
        auto* self = static_cast<Attachment*>(data);
        // Anything other than a primary press on the caption propagates unhandled.
        if (event->button != GDK_BUTTON_PRIMARY || self->Hit(widget, event) != kHitCaption)
            return FALSE;
        // GTK sends a plain press before the double press, so the first press has already begun a
        // drag. The double press is consumed even without maximise buttons, and a triple press is
        // consumed with no action.
        if (event->type == GDK_2BUTTON_PRESS) {
            if (self->options.bMaximiseButtons)
                self->Command(self->maximised ? kSkinCmdRestore : kSkinCmdMaximise);
            return TRUE;
        }
        if (event->type == GDK_BUTTON_PRESS)
            gtk_window_begin_move_drag(GTK_WINDOW(widget), static_cast<gint>(event->button),
                                       static_cast<gint>(event->x_root),
                                       static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }

    static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer data)
    {
        auto* self = static_cast<Attachment*>(data);
        const int hit = self->Hit(widget, event);
        // Only a secondary-button release on the caption opens the menu; other releases propagate.
        if (event->button != GDK_BUTTON_SECONDARY || hit != kHitCaption)
            return FALSE;
        GdkWindow* own = gtk_widget_get_window(widget);
        // The handler may close the window: keep what the menu needs first.
        g_object_ref(own);
        GdkEvent* copy = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
        if (self->events)
            self->events->OnCaptionRightClick(hit, static_cast<int>(event->x_root),
                                              static_cast<int>(event->y_root));
        // The window manager's menu is shown only if the window survived OnCaptionRightClick.
        if (!gdk_window_is_destroyed(own))
            gdk_window_show_window_menu(own, copy);
        gdk_event_free(copy);
        g_object_unref(own);
        return TRUE;
    }

    static void OnDestroy(GtkWidget*, gpointer data)
    {
        // Reached when the window is destroyed; the Attachment outlives it until the skin object
        // goes.
        static_cast<Attachment*>(data)->Forget();
    }
};

COwnerDrawNC::COwnerDrawNC() = default;

COwnerDrawNC::~COwnerDrawNC()
{
    // After a destroy signal Forget has already cleared window, so a destroyed window is not
    // touched here.
    if (m_attachment && m_attachment->window) {
        GtkWindow* window = m_attachment->window;
        g_signal_handlers_disconnect_by_data(window, m_attachment.get());
        if (m_attachment->overlay)
            g_signal_handlers_disconnect_by_data(m_attachment->overlay, m_attachment.get());
        // The buttons destroy their widgets; the window keeps its content.
        m_attachment->Forget();
    }
}

bool COwnerDrawNC::Attach(GtkWindow* window, const tagSkinFrameOptions& options,
                          ISkinFrameEvents* events)
{
    // A skin attaches at most once, and a null window is refused.
    if (m_attachment || !window)
        return false;
    SetBorders(0, 0, 0, 0);
    SetSplit(25, 30);
    // If the picture does not load, Attach returns before changing the window, leaving no
    // attachment.
    if (!Initialise(options.nBitmapId))
        return false;

    auto attachment = std::make_unique<Attachment>();
    attachment->skin = this;
    attachment->window = window;
    attachment->options = options;
    attachment->events = events;
    Attachment* a = attachment.get();
    // m_attachment is set before the widgets are built so that SetContent, called below, finds the
    // body.
    m_attachment = std::move(attachment);

    GtkWidget* widget = GTK_WIDGET(window);
    // Without decoration the skin draws the whole frame. App-paintable lets the draw handler paint
    // the background, and the button masks deliver the caption presses.
    gtk_window_set_decorated(window, FALSE);
    gtk_widget_set_app_paintable(widget, TRUE);
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);

    GtkWidget* previous = gtk_bin_get_child(GTK_BIN(window));
    if (previous) {
        // The reference keeps the old child alive between its removal here and its move into the
        // body through SetContent.
        g_object_ref(previous);
        gtk_container_remove(GTK_CONTAINER(window), previous);
    }
    a->overlay = gtk_overlay_new();
    a->body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // These margins make the body match the area PaintCaption leaves for it: 1 pixel on the sides
    // and bottom, 30 at the top.
    if (options.eContent == ESkinContent::Body) {
        gtk_widget_set_margin_start(a->body, 1);
        gtk_widget_set_margin_end(a->body, 1);
        gtk_widget_set_margin_top(a->body, 30);
        gtk_widget_set_margin_bottom(a->body, 1);
    }
    gtk_container_add(GTK_CONTAINER(a->overlay), a->body);
    gtk_container_add(GTK_CONTAINER(window), a->overlay);
    gtk_widget_show(a->body);
    gtk_widget_show(a->overlay);
    if (previous) {
        SetContent(previous);
        g_object_unref(previous);
    }

    // The creation order does not matter for layout; positions come from RightOffset.
    if (options.bCloseButton)
        a->close = a->MakeButton(options.nCloseCommand, 132, options.strCloseTip);
    if (options.bMaximiseButtons) {
        a->maximise = a->MakeButton(kSkinCmdMaximise, 156, options.strMaximiseTip);
        a->restore = a->MakeButton(kSkinCmdRestore, 157, options.strRestoreTip);
        a->ShowMaximiseOrRestore();
    }
    if (options.bMinimiseButton)
        a->minimise = a->MakeButton(kSkinCmdMinimise, 133, options.strMinimiseTip);

    g_signal_connect(a->overlay, "get-child-position", G_CALLBACK(Attachment::OnChildPosition), a);
    g_signal_connect(widget, "draw", G_CALLBACK(Attachment::OnDraw), a);
    g_signal_connect(widget, "size-allocate", G_CALLBACK(Attachment::OnSizeAllocate), a);
    g_signal_connect(widget, "notify::title", G_CALLBACK(Attachment::OnTitle), a);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(Attachment::OnWindowState), a);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(Attachment::OnButtonPress), a);
    g_signal_connect(widget, "button-release-event", G_CALLBACK(Attachment::OnButtonRelease), a);
    g_signal_connect(widget, "destroy", G_CALLBACK(Attachment::OnDestroy), a);

    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    // The first measures come from the current allocation, so a paint before the first
    // size-allocate still has them.
    OnSize(allocation.width, allocation.height);
    gtk_widget_queue_draw(widget);
    return true;
}

void COwnerDrawNC::SetContent(GtkWidget* content)
{
    // Nothing happens before Attach or after the window is destroyed.
    if (!m_attachment || !m_attachment->body)
        return;
    GtkContainer* body = GTK_CONTAINER(m_attachment->body);
    GList* children = gtk_container_get_children(body);
    // The body holds at most the one content widget. A removed child that nobody else references
    // is destroyed by GTK.
    for (GList* child = children; child; child = child->next)
        gtk_container_remove(body, GTK_WIDGET(child->data));
    g_list_free(children);
    if (content) {
        // The content expands to fill the body.
        gtk_box_pack_start(GTK_BOX(m_attachment->body), content, TRUE, TRUE, 0);
        gtk_widget_show(content);
    }
}

GtkWindow* COwnerDrawNC::Owner() const
{
    return m_attachment ? m_attachment->window : nullptr;
}

CxSkinButton* COwnerDrawNC::CaptionButton(unsigned int nCommand) const
{
    if (!m_attachment)
        return nullptr;
    // Buttons are searched in the order close, maximise, restore, minimise, and the first whose
    // command matches is returned. A close command equal to another button's command therefore
    // finds close.
    for (CxSkinButton* button : {m_attachment->close.get(), m_attachment->maximise.get(),
                                 m_attachment->restore.get(), m_attachment->minimise.get()}) {
        if (button && button->CommandId() == nCommand)
            return button;
    }
    return nullptr;
}
