#include "client/ui/SkinDialog.h"

#include "client/ui/SkinBitmap.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace SkinDialog {

bool HaveDisplay()
{
    return gdk_display_get_default() != nullptr;
}

tagSkinFrameOptions Options(unsigned int nCloseCommand, const char* closeTip, std::uint32_t nBodyColour)
{
    tagSkinFrameOptions options;
    options.nBitmapId = 154;
    options.eKind = ESkinKind::Dialog;
    options.eContent = ESkinContent::Whole;
    options.bMinimiseButton = false;
    options.bCloseButton = true;
    options.nCloseCommand = nCloseCommand;
    options.strCloseTip = closeTip;
    options.strTitleFont = kCaptionFont;
    options.nBodyColour = static_cast<std::int32_t>(nBodyColour & 0xFFFFFF);
    return options;
}

GtkWindow* NewWindow(int w, int h, GtkWidget** content)
{
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_default_size(window, w, h);
    SetApplicationIcon(window);
    *content = gtk_fixed_new();
    gtk_widget_set_size_request(*content, w, h);
    gtk_container_add(GTK_CONTAINER(window), *content);
    return window;
}

void Place(GtkWidget* fixed, GtkWidget* child, const tagRect& r)
{
    if (!child)
        return;
    gtk_fixed_move(GTK_FIXED(fixed), child, r.x, r.y);
    gtk_widget_set_size_request(child, std::max(r.w, 1), std::max(r.h, 1));
}

void StyleLabel(GtkLabel* label, std::uint32_t rgb)
{
    PangoAttrList* attrs = pango_attr_list_new();
    PangoFontDescription* font = pango_font_description_from_string(kTextFont);
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
    pango_font_description_free(font);
    auto channel = [rgb](int shift) { return static_cast<guint16>(((rgb >> shift) & 0xFF) * 0x101); };
    pango_attr_list_insert(attrs, pango_attr_foreground_new(channel(16), channel(8), channel(0)));
    gtk_label_set_attributes(label, attrs);
    pango_attr_list_unref(attrs);
}

namespace {

GdkPixbuf* ApplicationPicture()
{
    const CSkinBitmap picture = CSkinBitmap::Load(128);
    if (picture.IsEmpty())
        return nullptr;
    return gdk_pixbuf_get_from_surface(picture.SurfaceFor(1), 0, 0, picture.Width(), picture.Height());
}

}  // namespace

void SetApplicationIcon(GtkWindow* window)
{
    if (!window)
        return;
    GdkPixbuf* icon = ApplicationPicture();
    if (!icon)
        return;
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
}

void SetDefaultApplicationIcon()
{
    GdkPixbuf* icon = ApplicationPicture();
    if (!icon)
        return;
    gtk_window_set_default_icon(icon);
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
