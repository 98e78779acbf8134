#include "client/app/AboutBox.h"

#include <gtk/gtk.h>

namespace AboutBox {

namespace {
GtkWidget* g_shown = nullptr;
}

void* Shown() { return g_shown; }

void Close() {
    if (g_shown) gtk_widget_destroy(g_shown);
}

void Show(const std::string& address, const std::function<void(const std::string&)>& openUrl) {
    if (g_shown) {
        gtk_window_present(GTK_WINDOW(g_shown));
        return;
    }
    GtkWidget* dialog = gtk_dialog_new_with_buttons(kTitle, nullptr, GTK_DIALOG_MODAL, "确定", GTK_RESPONSE_OK, nullptr);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget* icon = gtk_image_new_from_icon_name("lanyx", GTK_ICON_SIZE_DIALOG);
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "lanyx"))
        gtk_image_set_from_icon_name(GTK_IMAGE(icon), "dialog-information", GTK_ICON_SIZE_DIALOG);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* product = gtk_label_new(kProductLine);
    gtk_widget_set_halign(product, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(column), product, FALSE, FALSE, 0);

    // The address in blue with the hand cursor; the click is ours, not the toolkit's opener.
    GtkWidget* link = gtk_label_new(nullptr);
    gchar* markup = g_markup_printf_escaped("<a href=\"%s\"><span foreground=\"#0000FF\">%s</span></a>",
                                            address.c_str(), address.c_str());
    gtk_label_set_markup(GTK_LABEL(link), markup);
    g_free(markup);
    gtk_widget_set_halign(link, GTK_ALIGN_START);
    auto* opener = new std::function<void(const std::string&)>(openUrl);
    g_signal_connect_data(link, "activate-link",
                          G_CALLBACK(+[](GtkLabel*, const gchar* uri, gpointer data) -> gboolean {
                              auto* open = static_cast<std::function<void(const std::string&)>*>(data);
                              if (*open) (*open)(uri);
                              return TRUE;
                          }),
                          opener, [](gpointer data, GClosure*) { delete static_cast<std::function<void(const std::string&)>*>(data); },
                          GConnectFlags(0));
    gtk_box_pack_start(GTK_BOX(column), link, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(area), row, TRUE, TRUE, 0);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(d)); }),
                     nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { g_shown = nullptr; }), nullptr);
    g_shown = dialog;
    gtk_widget_show_all(dialog);
    // The toolkit makes the markup's link an accessible of its own (once the label is in its
    // window), and leaves it without a name: a screen reader would say "link" and no more.
    AtkObject* label = gtk_widget_get_accessible(link);
    if (atk_object_get_n_accessible_children(label) > 0) {
        AtkObject* anchor = atk_object_ref_accessible_child(label, 0);
        atk_object_set_name(anchor, address.c_str());
        g_object_unref(anchor);
    }
}

}  // namespace AboutBox
