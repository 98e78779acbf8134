#pragma once
// What the dialogs' GUI tests do on the X server: turn the loop until something holds, click
// with the real pointer, ask the server who has the focus, and take a window's pixels.
#include "GuiLoop.h"
#include "SkinPixels.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// Last: the X headers define names such as None that clash with the test framework's.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <string>

namespace DialogGui {

using GuiLoop::Drain;
using GuiLoop::WaitFor;

inline Display* XDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

/// The window holding the X server's input focus (0 when none).
inline ::Window XFocus()
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(XDisplay(), &focus, &revert);
    return focus;
}

inline ::Window XId(GtkWidget* toplevel)
{
    GdkWindow* g = gtk_widget_get_window(toplevel);
    return g ? gdk_x11_window_get_xid(g) : 0;
}

/// A real click of the left button at (x, y) of `widget`.
inline void Click(GtkWidget* widget, int x, int y)
{
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int wx = 0, wy = 0;
    gtk_widget_translate_coordinates(widget, top, x, y, &wx, &wy);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_warp(pointer, gdk_display_get_default_screen(display), ox + wx, oy + wy);
    Drain();
    XTestFakeButtonEvent(XDisplay(), 1, True, CurrentTime);
    XFlush(XDisplay());
    Drain();
    XTestFakeButtonEvent(XDisplay(), 1, False, CurrentTime);
    XFlush(XDisplay());
    Drain();
    // The pointer rests away from every window afterwards.
    gdk_device_warp(pointer, gdk_display_get_default_screen(display), 1, 1);
    Drain();
}

/// Clicks the middle of `widget`.
inline void ClickCentre(GtkWidget* widget)
{
    Click(widget, gtk_widget_get_allocated_width(widget) / 2, gtk_widget_get_allocated_height(widget) / 2);
}

/// The window's pixels as the X server holds them, kept as the artefact `name`.
inline Surface Snapshot(GtkWindow* window, const std::string& name)
{
    GtkWidget* widget = GTK_WIDGET(window);
    gtk_widget_queue_draw(widget);
    Drain();
    return WindowPixels(gtk_widget_get_window(widget), gtk_widget_get_allocated_width(widget),
                        gtk_widget_get_allocated_height(widget), name);
}

}  // namespace DialogGui
