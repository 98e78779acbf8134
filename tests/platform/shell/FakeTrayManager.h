#pragma once
// A freedesktop system tray (XEmbed) of the test's own: it owns the tray selection of the
// screen and embeds every icon that asks to dock, so a status icon becomes a real window
// that xdotool can click.
#include <gtk/gtk.h>

namespace TrayTest {

class FakeTrayManager {
public:
    FakeTrayManager() = default;
    ~FakeTrayManager();
    FakeTrayManager(const FakeTrayManager&) = delete;
    FakeTrayManager& operator=(const FakeTrayManager&) = delete;

    /// Takes the tray selection and tells the screen; false without an X11 display.
    [[nodiscard]] bool Start();
    /// True once an icon is embedded and shown.
    [[nodiscard]] bool HasIcon() const;
    /// The embedded icon's centre in root-window coordinates.
    void IconCentre(int* x, int* y) const;

private:
    static GdkFilterReturn OnEvent(GdkXEvent* xevent, GdkEvent*, gpointer self);
    void Dock(unsigned long window);

    GtkWidget* m_selectionWindow = nullptr;  // owns the selection, receives the requests
    GtkWidget* m_panel = nullptr;            // shows the docked icon
    GtkWidget* m_socket = nullptr;
    unsigned long m_opcodeAtom = 0;
};

/// Runs xdotool with `args` (for example "mousemove 10 10 click 1"); true when it succeeded.
bool XdoTool(const char* args);

}  // namespace TrayTest
