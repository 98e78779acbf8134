/*
 * Builds the caption options the skinned dialogs share and makes the application picture the
 * default icon for new windows.
 */
#include "client/ui/SkinDialog.h"

#include "client/ui/SkinBitmap.h"

#include <gtk/gtk.h>

namespace SkinDialog {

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
    // Only the low 24 bits of the colour are kept: 0xFF336699 becomes 0x336699.
    options.nBodyColour = static_cast<std::int32_t>(nBodyColour & 0xFFFFFF);
    return options;
}

namespace {

GdkPixbuf* ApplicationPicture()
{
    const CSkinBitmap picture = CSkinBitmap::Load(128);
    if (picture.IsEmpty())
        return nullptr;
    // Converted at scale 1 into a pixbuf the caller owns; null when the picture is empty or the
    // conversion fails.
    return gdk_pixbuf_get_from_surface(picture.SurfaceFor(1), 0, 0, picture.Width(), picture.Height());
}

}  // namespace

void SetDefaultApplicationIcon()
{
    GdkPixbuf* icon = ApplicationPicture();
    if (!icon)
        return;
    gtk_window_set_default_icon(icon);
    // GTK keeps its own reference to the default icon, so dropping ours here leaves the icon
    // alive.
    g_object_unref(icon);
}

}  // namespace SkinDialog
