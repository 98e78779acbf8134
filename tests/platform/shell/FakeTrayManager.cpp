/*
 * Acts as a system tray for the test, following the XEmbed docking protocol. Start takes the
 * screen's tray selection on an invisible window, announces itself with a MANAGER message on the
 * root window, and creates a popup panel. OnEvent, a GDK filter on that window, turns dock
 * requests into Dock, which embeds the icon's window in a GtkSocket inside the panel. HasIcon and
 * IconCentre let a test wait for the icon and find where to click, and XdoTool then drives the
 * pointer. Start must succeed before any dock request can be handled, since Dock uses the panel it
 * creates.
 */
#include "FakeTrayManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include <string>

namespace TrayTest {
namespace {
// The opcode value in data.l[1] that asks to dock; data.l[2] carries the icon's window.
constexpr long kRequestDock = 0;
// The panel's and the socket's side length, which HasIcon also checks.
constexpr int kIconSize = 48;
}

FakeTrayManager::~FakeTrayManager() {
    if (m_selectionWindow) {
        // The filter is removed before the window is destroyed, so no later event calls OnEvent
        // with a dangling this.
        gdk_window_remove_filter(gtk_widget_get_window(m_selectionWindow), &FakeTrayManager::OnEvent, this);
        gtk_widget_destroy(m_selectionWindow);
    }
    if (m_panel) gtk_widget_destroy(m_panel);
}

bool FakeTrayManager::Start() {
    GdkDisplay* display = gdk_display_get_default();
    // Without an X11 display, for example on a Wayland-only session, there is no selection to
    // take.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    GdkScreen* screen = gdk_screen_get_default();
    const int screenNumber = gdk_x11_screen_get_screen_number(screen);

    m_selectionWindow = gtk_invisible_new();
    gtk_widget_realize(m_selectionWindow);
    GdkWindow* window = gtk_widget_get_window(m_selectionWindow);
    const Window xwindow = GDK_WINDOW_XID(window);
    gdk_window_add_filter(window, &FakeTrayManager::OnEvent, this);

    // The selection name ends with the screen number, for example _NET_SYSTEM_TRAY_S0 on screen 0.
    const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    const Atom selection = XInternAtom(xdisplay, selectionName.c_str(), False);
    m_opcodeAtom = XInternAtom(xdisplay, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom orientation = XInternAtom(xdisplay, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    long horizontal = 0;
    XChangeProperty(xdisplay, xwindow, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&horizontal), 1);
    // A real server timestamp rather than CurrentTime is used for the ownership change and is sent
    // again in the MANAGER message.
    const Time now = gdk_x11_get_server_time(window);
    XSetSelectionOwner(xdisplay, selection, xwindow, now);
    // Another tray already holding the selection makes Start fail.
    if (XGetSelectionOwner(xdisplay, selection) != xwindow) return false;

    // Tell icons already waiting that a tray is here.
    XClientMessageEvent manager{};
    manager.type = ClientMessage;
    manager.window = GDK_ROOT_WINDOW();
    manager.message_type = XInternAtom(xdisplay, "MANAGER", False);
    manager.format = 32;
    manager.data.l[0] = static_cast<long>(now);
    manager.data.l[1] = static_cast<long>(selection);
    manager.data.l[2] = static_cast<long>(xwindow);
    // The message goes to the root window with StructureNotifyMask, which reaches clients
    // listening on the root window for structure changes.
    XSendEvent(xdisplay, GDK_ROOT_WINDOW(), False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
    XFlush(xdisplay);

    m_panel = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(m_panel), 100, 100);
    gtk_window_set_default_size(GTK_WINDOW(m_panel), kIconSize, kIconSize);
    return true;
}

GdkFilterReturn FakeTrayManager::OnEvent(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* me = static_cast<FakeTrayManager*>(self);
    const auto* event = static_cast<XEvent*>(xevent);
    if (event->type == ClientMessage && event->xclient.message_type == me->m_opcodeAtom &&
        event->xclient.data.l[1] == kRequestDock) {
        me->Dock(static_cast<unsigned long>(event->xclient.data.l[2]));
        // GDK_FILTER_REMOVE keeps GDK from handling the dock request any further.
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

void FakeTrayManager::Dock(unsigned long window) {
    // Other test programs may share the display; only this process's icons are docked here.
    if (!gdk_x11_window_lookup_for_display(gdk_display_get_default(), window)) return;
    // An icon asks again when it is re-created; the newest request is the live one.
    if (m_socket) gtk_widget_destroy(m_socket);
    m_socket = gtk_socket_new();
    gtk_widget_set_size_request(m_socket, kIconSize, kIconSize);
    gtk_container_add(GTK_CONTAINER(m_panel), m_socket);
    gtk_widget_show_all(m_panel);
    // Showing the panel realizes the socket, which it needs before it can embed a foreign window.
    gtk_socket_add_id(GTK_SOCKET(m_socket), window);
}

bool FakeTrayManager::HasIcon() const {
    if (!m_socket || !gtk_socket_get_plug_window(GTK_SOCKET(m_socket))) return false;
    // Docked, shown, and laid out at the panel's size, so that a click lands on it.
    GdkWindow* plug = gtk_socket_get_plug_window(GTK_SOCKET(m_socket));
    GdkWindow* socket = gtk_widget_get_window(m_socket);
    // Comparing sizes shows that both the socket and the plug have been laid out at the icon size,
    // not just mapped.
    return gdk_window_is_viewable(plug) && socket && gdk_window_get_width(socket) == kIconSize &&
           gdk_window_get_height(socket) == kIconSize && gdk_window_get_width(plug) == kIconSize;
}

void FakeTrayManager::IconCentre(int* x, int* y) const {
    // The panel holds nothing but the icon.
    GdkWindow* window = gtk_widget_get_window(m_panel);
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    *x = ox + gdk_window_get_width(window) / 2;
    *y = oy + gdk_window_get_height(window) / 2;
}

bool XdoTool(const char* args) {
    // What this process asked of the X server (maps, grabs) must be done before xdotool acts.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    const std::string command = std::string("xdotool ") + args;
    gint status = 0;
    g_autoptr(GError) error = nullptr;
    // Fails if xdotool cannot be started.
    if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, &error)) return false;
    // A non-zero exit status or a signal also counts as failure.
    return g_spawn_check_wait_status(status, nullptr);
}

}  // namespace TrayTest
