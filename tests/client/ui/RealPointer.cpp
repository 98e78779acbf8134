/*
 * Presses or releases a real pointer button through XTest on GDK's default X display, flushing at
 * once.
 */
#include "RealPointer.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

void RealPointer::Button(unsigned int button, bool down)
{
    Display* x11 = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeButtonEvent(x11, button, down ? True : False, CurrentTime);
    XFlush(x11);
}
