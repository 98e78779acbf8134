#include "client/ui/BazaroCloseNotifyMsgDlg.h"

#include "client/ui/SkinDialog.h"

#include "common/MainLoop.h"
#include "common/ZRLog.h"
#include "client/session/AgentSettings.h"

#include <gtk/gtk.h>

#include <utility>

namespace {

constexpr unsigned int kIdText = 1002;
constexpr std::uint32_t kOkTextColour = 0x333333;  // RGB(51, 51, 51)

GtkWidget* Choice(GtkWidget* button)
{
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(button)))
        SkinDialog::StyleLabel(GTK_LABEL(label), 0x000000);
    // The dialog's keys belong to its buttons; the choices are made with the pointer.
    gtk_widget_set_can_focus(button, FALSE);
    return button;
}


}  // namespace

struct CBazaroCloseNotifyMsgDlg::Signals {
    // The desktop's close cancels the prompt.
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data)
    {
        static_cast<CBazaroCloseNotifyMsgDlg*>(data)->EndDialog(kIdCancel);
        return TRUE;
    }

    static void OnDestroy(GtkWidget*, gpointer data)
    {
        auto* self = static_cast<CBazaroCloseNotifyMsgDlg*>(data);
        self->m_window = nullptr;
        self->m_content = nullptr;
        self->m_text = nullptr;
        self->m_endAll = self->m_keepAll = self->m_doNotAsk = nullptr;
        // Taken away from under us: the prompt was not answered, so the program stays.
        if (!std::exchange(self->m_bAnswered, true))
            if (Answered answered = std::exchange(self->m_answered, nullptr))
                answered(kIdCancel);
    }

    static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data)
    {
        auto* self = static_cast<CBazaroCloseNotifyMsgDlg*>(data);
        if (event->keyval == GDK_KEY_Escape) {
            self->EndDialog(kIdCancel);
            return TRUE;
        }
        if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
            self->EndDialog(kIdOk);
            return TRUE;
        }
        return FALSE;
    }

    static void OnContentAllocate(GtkWidget*, GdkRectangle* rect, gpointer data)
    {
        static_cast<CBazaroCloseNotifyMsgDlg*>(data)->Layout(rect->width, rect->height);
    }
};

unsigned int CBazaroCloseNotifyMsgDlg::PreselectedRadio(DWORD closeAllorReserve)
{
    return closeAllorReserve <= 1 ? kIdKeepAll + closeAllorReserve : kIdKeepAll;
}

CBazaroCloseNotifyMsgDlg::tagRect CBazaroCloseNotifyMsgDlg::ControlRect(unsigned int nId, int w, int h)
{
    switch (nId) {
    case kIdOk: return {w - 175, h - 32, 65, 24};
    case kIdCancel: return {w - 100, h - 32, 65, 24};
    case kIdEndAll: return {w - 275, 85, 150, 18};
    case kIdKeepAll: return {w - 275, 105, 150, 18};
    case kIdDoNotAsk: return {10, h - 32, 80, 24};
    case kIdText: return {70, 42, w - 82, 40};
    default: return {0, 0, 0, 0};
    }
}

CBazaroCloseNotifyMsgDlg::CBazaroCloseNotifyMsgDlg(CAgentSettings& settings) : m_settings(settings) {}

CBazaroCloseNotifyMsgDlg::~CBazaroCloseNotifyMsgDlg()
{
    *m_alive = false;
    DestroyWindow();
}

void CBazaroCloseNotifyMsgDlg::DestroyWindow()
{
    if (!m_window)
        return;
    GtkWindow* window = m_window;
    m_window = nullptr;
    g_signal_handlers_disconnect_by_data(window, this);
    if (m_content)
        g_signal_handlers_disconnect_by_data(m_content, this);
    m_content = nullptr;
    m_text = nullptr;
    m_endAll = m_keepAll = m_doNotAsk = nullptr;
    gtk_widget_destroy(GTK_WIDGET(window));
}

GtkToggleButton* CBazaroCloseNotifyMsgDlg::Radio(unsigned int nId) const
{
    return nId == kIdKeepAll ? m_keepAll : nId == kIdEndAll ? m_endAll : nullptr;
}

bool CBazaroCloseNotifyMsgDlg::Create()
{
    if (!SkinDialog::HaveDisplay()) {
        ZRLOG(1, "CloseNotify", "%s", "no display to ask on; the exit goes on");
        return false;
    }
    m_window = SkinDialog::NewWindow(kWidth, kHeight, &m_content);
    gtk_window_set_title(m_window, kTitle);
    gtk_window_set_type_hint(m_window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    if (!Attach(m_window, SkinDialog::Options(kIdCancel, "关闭", kBodyColour), this)) {
        ZRLOG(1, "CloseNotify", "%s", "the close prompt's skin is missing");
        DestroyWindow();
        return false;
    }
    m_picture = CSkinBitmap::Load(167);

    GtkFixed* fixed = GTK_FIXED(m_content);
    auto command = [this](unsigned int id) { OnSkinCommand(id); };
    m_cancelButton.SetSkin(LoadStrip(155, 3));
    m_cancelButton.SetText("取 消");
    m_cancelButton.SetFont(SkinDialog::kTextFont);
    m_cancelButton.SetToolTipText("关闭");
    m_okButton.SetSkin(LoadStrip(155, 3));
    m_okButton.SetText("确 定");
    m_okButton.SetFont(SkinDialog::kTextFont);
    m_okButton.SetTextColour(kOkTextColour);
    gtk_fixed_put(fixed, m_cancelButton.Create(kIdCancel, command), 0, 0);
    gtk_fixed_put(fixed, m_okButton.Create(kIdOk, command), 0, 0);

    GtkWidget* endAll = Choice(gtk_radio_button_new_with_label(nullptr, "关闭所有会话并退出"));
    GtkWidget* keepAll =
        Choice(gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(endAll), "退出但保留所有会话"));
    GtkWidget* doNotAsk = Choice(gtk_check_button_new_with_label("不再提醒"));
    m_endAll = GTK_TOGGLE_BUTTON(endAll);
    m_keepAll = GTK_TOGGLE_BUTTON(keepAll);
    m_doNotAsk = GTK_TOGGLE_BUTTON(doNotAsk);
    gtk_fixed_put(fixed, endAll, 0, 0);
    gtk_fixed_put(fixed, keepAll, 0, 0);
    gtk_fixed_put(fixed, doNotAsk, 0, 0);
    gtk_toggle_button_set_active(Radio(PreselectedRadio(m_settings.CloseAllorReserve())), TRUE);
    gtk_toggle_button_set_active(m_doNotAsk, DoNotAskPreset(m_settings.CloseTips()));

    m_text = gtk_label_new(kText);
    SkinDialog::StyleLabel(GTK_LABEL(m_text), 0x000000);
    gtk_label_set_line_wrap(GTK_LABEL(m_text), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(m_text), PANGO_WRAP_WORD_CHAR);
    // About as wide as its place: unbounded, the text would ask for one long line and widen
    // the prompt.
    gtk_label_set_max_width_chars(GTK_LABEL(m_text), 36);
    gtk_label_set_xalign(GTK_LABEL(m_text), 0);
    gtk_label_set_yalign(GTK_LABEL(m_text), 0);
    gtk_fixed_put(fixed, m_text, 0, 0);

    Layout(kWidth, kHeight);
    gtk_widget_show_all(m_content);
    g_signal_connect(m_content, "size-allocate", G_CALLBACK(Signals::OnContentAllocate), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(Signals::OnDelete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(Signals::OnDestroy), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(Signals::OnKey), this);
    return true;
}

void CBazaroCloseNotifyMsgDlg::Layout(int w, int h)
{
    if (!m_content || (w == m_nLaidOutWidth && h == m_nLaidOutHeight))
        return;
    m_nLaidOutWidth = w;
    m_nLaidOutHeight = h;
    OnSize(w, h);
    SkinDialog::Place(m_content, m_okButton.Widget(), ControlRect(kIdOk, w, h));
    SkinDialog::Place(m_content, m_cancelButton.Widget(), ControlRect(kIdCancel, w, h));
    SkinDialog::Place(m_content, GTK_WIDGET(m_endAll), ControlRect(kIdEndAll, w, h));
    SkinDialog::Place(m_content, GTK_WIDGET(m_keepAll), ControlRect(kIdKeepAll, w, h));
    SkinDialog::Place(m_content, GTK_WIDGET(m_doNotAsk), ControlRect(kIdDoNotAsk, w, h));
    SkinDialog::Place(m_content, m_text, ControlRect(kIdText, w, h));
}

bool CBazaroCloseNotifyMsgDlg::Ask(Answered answered)
{
    if (m_window && !m_bAnswered) {
        gtk_window_present(m_window);
        return false;
    }
    if (m_window)
        DestroyWindow();  // an answered prompt whose window has not gone yet
    if (!Create())
        return false;
    m_answered = std::move(answered);
    m_bAnswered = false;
    gtk_window_set_modal(m_window, TRUE);
    gtk_widget_show(GTK_WIDGET(m_window));
    SkinDialog::MakeTopMost(m_window);
    gtk_window_present(m_window);
    return true;
}

void CBazaroCloseNotifyMsgDlg::EndDialog(int result)
{
    if (!Running())
        return;
    m_bAnswered = true;
    if (result == kIdOk && m_window)
        OnOk();
    if (m_window)
        gtk_widget_hide(GTK_WIDGET(m_window));
    // The answer may come from inside one of the prompt's own signal handlers: the window goes
    // once they have returned, the answer at once.
    MainLoop::Post([alive = std::weak_ptr<bool>(m_alive), this] {
        if (!alive.expired() && m_bAnswered)
            DestroyWindow();
    });
    if (Answered answered = std::exchange(m_answered, nullptr))
        answered(result == kIdOk ? kIdOk : kIdCancel);
}

// The choices go to the agent's settings, each written at once; a write that fails keeps the
// stored value as it was, and the exit still follows the agent's choice.
void CBazaroCloseNotifyMsgDlg::OnOk()
{
    DWORD closeAll = 0;
    if (m_endAll && gtk_toggle_button_get_active(m_endAll))
        closeAll = kIdEndAll - kIdKeepAll;
    else if (m_keepAll && gtk_toggle_button_get_active(m_keepAll))
        closeAll = 0;
    m_settings.SetCloseAllorReserve(closeAll);
    m_settings.SetCloseTips(m_doNotAsk && gtk_toggle_button_get_active(m_doNotAsk) ? 0 : 1);
}

void CBazaroCloseNotifyMsgDlg::OnSkinCommand(unsigned int nCommand)
{
    if (nCommand == static_cast<unsigned int>(kIdOk))
        EndDialog(kIdOk);
    else if (nCommand == static_cast<unsigned int>(kIdCancel))
        EndDialog(kIdCancel);
}

void CBazaroCloseNotifyMsgDlg::OnPaintExtra(cairo_t* cr, int, int)
{
    if (m_picture.IsEmpty())
        return;
    cairo_save(cr);
    cairo_translate(cr, 20, 45);
    cairo_scale(cr, 38.0 / m_picture.Width(), 38.0 / m_picture.Height());
    m_picture.Blit(cr, 0, 0);
    cairo_restore(cr);
}
