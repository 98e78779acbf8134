#pragma once
// Lanyx's own tray pictures and alert sounds, built into the program as a GResource.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "platform/shell/TrayIcon.h"

namespace Shell::TrayImages {
/// The picture of `icon` at `size` pixels square (one of the built sizes: 16, 22, 24, 32,
/// 48, 64); a new reference, null for another size.
GdkPixbuf* Load(TrayIconState icon, int size);
/// Every built size of `icon` as a StatusNotifierItem "a(iiay)" value: ARGB32 pixels in
/// network byte order. A new, non-floating reference.
GVariant* Pixmaps(TrayIconState icon);
/// The bytes of the WAVE resource `id`, null when there is no such sound.
GBytes* Sound(unsigned id);
}  // namespace Shell::TrayImages
