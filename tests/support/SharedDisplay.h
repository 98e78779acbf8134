#pragma once
// GTK on the display that the tests of one run share.
#include <gtk/gtk.h>

namespace TestDisplay {

/// Opens the display, trying again for up to 5 s: a shared virtual display resets when its
/// last client leaves, and a connection in that moment is refused.
inline bool StartGtk() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (gtk_init_check(nullptr, nullptr)) return true;
        g_usleep(50000);
    }
    return false;
}

}  // namespace TestDisplay
