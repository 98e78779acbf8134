#pragma once
// What the skinned dialogs (the notification popup and the close prompt) share: their fonts,
// their caption and the application's icon.
#include "client/ui/OwnerDrawNC.h"

#include <cstdint>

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
/// The application's picture (128) as the icon of every window made from now on that sets
/// none of its own: the frames, the About box and message boxes show it in the taskbar too.
void SetDefaultApplicationIcon();
}  // namespace SkinDialog
