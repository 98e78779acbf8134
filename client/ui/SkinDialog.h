#pragma once
// What the skinned dialogs (the notification popup and the close prompt) share: their fonts,
// the application's icon, and staying above other windows.
#include "client/ui/OwnerDrawNC.h"

#include <cstdint>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkLabel GtkLabel;

namespace SkinDialog {
/// The caption font (bold) and the text font of the dialogs, as Pango descriptions.
constexpr const char* kCaptionFont = "WenQuanYi Micro Hei Bold 12px";
constexpr const char* kTextFont = "WenQuanYi Micro Hei 12px";
/// A control's place in its dialog's client area.
struct tagRect {
    int x, y, w, h;
    bool operator==(const tagRect&) const = default;
};

/// The skin of a dialog: caption picture 154, no minimise button, the close button sending
/// `nCloseCommand`, the content laid out in window coordinates, the body in `nBodyColour`.
tagSkinFrameOptions Options(unsigned int nCloseCommand, const char* closeTip, std::uint32_t nBodyColour);
/// True when a display is open to show windows on (false in a program without one).
bool HaveDisplay();
/// A new undecorated top-level window with a fixed container as its content, sized w x h,
/// carrying the application's icon.
GtkWindow* NewWindow(int w, int h, GtkWidget** content);
/// Moves and sizes `child` of the fixed container `fixed`; nothing for a null child.
void Place(GtkWidget* fixed, GtkWidget* child, const tagRect& r);
/// The text font in colour `rgb` (0xRRGGBB) for a label.
void StyleLabel(GtkLabel* label, std::uint32_t rgb);
/// The application's picture (128) as the window's icon.
void SetApplicationIcon(GtkWindow* window);
/// The application's picture as the icon of every window made from now on that sets none of
/// its own: the frames, the About box and message boxes show it in the taskbar too.
void SetDefaultApplicationIcon();
/// First to the top of the stacking order, then kept above; no move, size or activation.
void MakeTopMost(GtkWindow* window);
}  // namespace SkinDialog
