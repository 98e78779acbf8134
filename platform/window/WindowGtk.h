#pragma once
// The GTK 3 desktop (X11 is the tested target). Call on the main thread after gtk_init.
#include "platform/window/Window.h"

#include <memory>

/// Null when GTK cannot open the display.
std::unique_ptr<WindowSystem> CreateGtkWindowSystem();
