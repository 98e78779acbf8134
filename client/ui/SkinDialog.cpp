#include "SkinDialog.h"

#include "SkinBitmap.h"

#include <gtk/gtk.h>

namespace SkinDialog {

void SetApplicationIcon(GtkWindow* window)
{
    const CSkinBitmap picture = CSkinBitmap::Load(128);
    if (picture.IsEmpty() || !window)
        return;
    GdkPixbuf* icon = gdk_pixbuf_get_from_surface(picture.SurfaceFor(1), 0, 0, picture.Width(), picture.Height());
    if (!icon)
        return;
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
}

void MakeTopMost(GtkWindow* window)
{
    if (!window)
        return;
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(window)))
        gdk_window_raise(g);
    gtk_window_set_keep_above(window, TRUE);
}

}  // namespace SkinDialog
