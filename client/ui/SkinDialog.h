#pragma once
// What the skinned dialogs (the notification popup and the close prompt) share: their fonts,
// the application's icon, and staying above other windows.
typedef struct _GtkWindow GtkWindow;

namespace SkinDialog {
/// The caption font (bold) and the text font of the dialogs, as Pango descriptions.
constexpr const char* kCaptionFont = "WenQuanYi Micro Hei Bold 12px";
constexpr const char* kTextFont = "WenQuanYi Micro Hei 12px";
/// The application's picture (128) as the window's icon.
void SetApplicationIcon(GtkWindow* window);
/// First to the top of the stacking order, then kept above; no move, size or activation.
void MakeTopMost(GtkWindow* window);
}  // namespace SkinDialog
