#include "client/ui/BazaroNotifyMsgDlg.h"

#include "client/web/PageCallPort.h"

#include "client/ui/SkinDialog.h"

#include "client/web/ILanyxViewApp.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "platform/shell/ExternalUrl.h"
#include "platform/shell/ShellPaths.h"
#include "platform/shell/UrlOpen.h"
#include "platform/web/WebPolicy.h"

#include <gtk/gtk.h>

namespace {

constexpr const char* kCategory = "NotifyMsg";
using SkinDialog::kTextFont;
using SkinDialog::Place;
constexpr std::uint32_t kViewTextColour = 0x333333;     // RGB(51, 51, 51)
constexpr std::uint32_t kCounterColour = 0x808080;      // RGB(128, 128, 128)

std::string U8(std::u16string_view s) { return TextConv::ToUtf8(s); }

}  // namespace

struct CBazaroNotifyMsgDlg::Signals {
    // The desktop's close: the popup goes away for good; the next notice makes a new one.
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<CBazaroNotifyMsgDlg*>(data);
        self->m_owner.OnPopupDestroyed(*self);
        return TRUE;
    }

    // Destroyed from outside (not by our destructor): the owner lets go of the popup.
    static void OnDestroy(GtkWidget*, gpointer data)
    {
        auto* self = static_cast<CBazaroNotifyMsgDlg*>(data);
        self->m_window = nullptr;
        self->m_content = nullptr;
        self->m_counter = nullptr;
        self->m_owner.OnPopupDestroyed(*self);
    }

    static void OnContentAllocate(GtkWidget*, GdkRectangle* rect, gpointer data)
    {
        static_cast<CBazaroNotifyMsgDlg*>(data)->Layout(rect->width, rect->height);
    }
};

CBazaroNotifyMsgDlg::tagRect CBazaroNotifyMsgDlg::PlaceOnWorkArea(int workWidth, int workHeight)
{
    return {workWidth - 261, workHeight - 161, kWidth, kHeight};
}

// The page takes the body above the button row, with a small margin so that it reads as a
// card on the body colour.
CBazaroNotifyMsgDlg::tagRect CBazaroNotifyMsgDlg::PageRect(int w, int h)
{
    return {6, 35, w - 12, h - 35 - 38};
}

CBazaroNotifyMsgDlg::tagRect CBazaroNotifyMsgDlg::ViewButtonRect(int, int h) { return {8, h - 32, 65, 24}; }
CBazaroNotifyMsgDlg::tagRect CBazaroNotifyMsgDlg::PreviousButtonRect(int w, int h) { return {w - 81, h - 23, 14, 15}; }
CBazaroNotifyMsgDlg::tagRect CBazaroNotifyMsgDlg::CounterRect(int w, int h) { return {w - 65, h - 22, 42, 12}; }
CBazaroNotifyMsgDlg::tagRect CBazaroNotifyMsgDlg::NextButtonRect(int w, int h) { return {w - 21, h - 23, 14, 15}; }

CBazaroNotifyMsgDlg::CBazaroNotifyMsgDlg(CNotifyMsgPopup& owner, ILanyxViewApp& app) : m_owner(owner), m_app(app) {}

CBazaroNotifyMsgDlg::~CBazaroNotifyMsgDlg()
{
    *m_alive = false;
    m_queue.Clear();
    // The page's widget belongs to its browser, which goes later: take it out of the window
    // first, or the window's end would tear it down under the browser.
    if (m_view && m_view->WebView() && m_content) {
        GtkWidget* page = static_cast<GtkWidget*>(m_view->WebView()->NativeWidget());
        if (page && gtk_widget_get_parent(page) == m_content)
            gtk_container_remove(GTK_CONTAINER(m_content), page);
    }
    if (m_view) {
        m_view->OnDestroy();
        m_view = nullptr;
    }
    // The browser is let go at the top of the loop and may still report until then: its host
    // stops passing events on now and goes after it.
    if (m_pageHost) {
        m_pageHost->Detach();
        MainLoop::Post([host = std::shared_ptr<CNoticeViewHost>(std::move(m_pageHost))] {});
    }
    if (m_window) {
        GtkWindow* window = m_window;
        m_window = nullptr;
        g_signal_handlers_disconnect_by_data(window, this);
        if (m_content)
            g_signal_handlers_disconnect_by_data(m_content, this);
        m_content = nullptr;
        m_counter = nullptr;
        gtk_widget_destroy(GTK_WIDGET(window));
    }
}

bool CBazaroNotifyMsgDlg::Create(const WebViewFactory& views)
{
    if (!SkinDialog::HaveDisplay())
        return false;
    m_window = SkinDialog::NewWindow(kWidth, kHeight, &m_content);
    // A notice never takes the focus from what the agent is typing in, and is no task of its own.
    gtk_window_set_type_hint(m_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_skip_pager_hint(m_window, TRUE);
    gtk_window_set_accept_focus(m_window, FALSE);
    gtk_window_set_focus_on_map(m_window, FALSE);
    if (!Attach(m_window, SkinDialog::Options(kIdCloseAll, "关闭当前所有的提醒消息", kBodyColour), this)) {
        ZRLOG(1, kCategory, "%s", "the popup's skin is missing");
        return false;
    }

    auto command = [this](unsigned int id) { OnCommand(id); };
    m_viewButton.SetSkin(LoadStrip(155, 3));
    m_viewButton.SetText("查 看");
    m_viewButton.SetFont(kTextFont);
    m_viewButton.SetTextColour(kViewTextColour);
    m_previousButton.SetSkin(LoadStrip(159, 4));
    m_previousButton.SetToolTipText("上一条");
    m_nextButton.SetSkin(LoadStrip(158, 4));
    m_nextButton.SetToolTipText("下一条");
    GtkFixed* fixed = GTK_FIXED(m_content);
    gtk_fixed_put(fixed, m_viewButton.Create(kIdView, command), 0, 0);
    gtk_fixed_put(fixed, m_previousButton.Create(kIdPrevious, command), 0, 0);
    gtk_fixed_put(fixed, m_nextButton.Create(kIdNext, command), 0, 0);

    GtkWidget* counter = gtk_label_new("1/1");
    m_counter = GTK_LABEL(counter);
    gtk_label_set_justify(m_counter, GTK_JUSTIFY_CENTER);
    gtk_label_set_xalign(m_counter, 0.5f);
    SkinDialog::StyleLabel(m_counter, kCounterColour);
    gtk_fixed_put(fixed, counter, 0, 0);

    // The hosted view: no main-host set-up, confined to its page and two methods.
    const std::u16string pageUrl = TextConv::FromUtf8(BuiltInPageUrl(Shell::ProgramPath(), kPage));
    m_view = CLanyxView::Create(m_app, [this, views, pageUrl](IWebViewHost& host) -> std::unique_ptr<IWebView> {
        m_pageHost = std::make_unique<CNoticeViewHost>(host, pageUrl);
        return views ? views(*m_pageHost) : nullptr;
    });
    m_view->SetHostSetup(false);
    if (!m_view->OnCreate(*this))
        return false;
    IWebView* web = m_view->WebView();
    web->SetExternal(MakeComObject<CNoticeExternal>(m_view->External()).Get());
    if (GtkWidget* page = static_cast<GtkWidget*>(web->NativeWidget()))
        gtk_fixed_put(fixed, page, 0, 0);
    m_view->LoadBuiltInPage(kPage);

    Layout(kWidth, kHeight);
    gtk_widget_show_all(m_content);
    g_signal_connect(m_content, "size-allocate", G_CALLBACK(Signals::OnContentAllocate), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(Signals::OnDelete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(Signals::OnDestroy), this);
    Refresh();
    return true;
}

void CBazaroNotifyMsgDlg::Layout(int w, int h)
{
    if (!m_content || (w == m_nLaidOutWidth && h == m_nLaidOutHeight))
        return;
    m_nLaidOutWidth = w;
    m_nLaidOutHeight = h;
    OnSize(w, h);
    GtkWidget* page = m_view && m_view->WebView() ? static_cast<GtkWidget*>(m_view->WebView()->NativeWidget()) : nullptr;
    Place(m_content, page, PageRect(w, h));
    Place(m_content, m_viewButton.Widget(), ViewButtonRect(w, h));
    Place(m_content, m_previousButton.Widget(), PreviousButtonRect(w, h));
    Place(m_content, GTK_WIDGET(m_counter), CounterRect(w, h));
    Place(m_content, m_nextButton.Widget(), NextButtonRect(w, h));
}

void CBazaroNotifyMsgDlg::AddNotice(tagNotifyMsgInfo notice)
{
    m_queue.Add(std::move(notice));
    Refresh();
}

void CBazaroNotifyMsgDlg::Refresh()
{
    const tagNotifyMsgInfo& current = m_queue.Current();
    m_strTitle = current.strTitle;
    m_strContent = current.strContent;
    m_strUrl = current.strUrl;
    if (m_counter)
        gtk_label_set_text(m_counter, U8(m_queue.CounterText()).c_str());
    m_nextButton.SetEnabled(m_queue.CanGoNext());
    m_previousButton.SetEnabled(m_queue.CanGoPrevious());
    QueuePageRefresh();
    SetWindowText(m_strTitle);
    if (m_window)
        gtk_widget_queue_draw(GTK_WIDGET(m_window));
}

// Notices arrive from socket callbacks: the page is called through the page-call port, once
// for any number of changes before the call runs.
void CBazaroNotifyMsgDlg::QueuePageRefresh()
{
    if (m_bRefreshQueued || !m_view)
        return;
    m_bRefreshQueued = true;
    PageCalls::Queue([alive = std::weak_ptr<bool>(m_alive), this] {
        auto live = alive.lock();
        if (!live || !*live)
            return;
        m_bRefreshQueued = false;
        if (!m_view)
            return;
        ++m_nPageRefreshes;
        ComPtr<CLanyxView> view = m_view;
        view->CallJavaScript(u"win_onload", {}, nullptr);
    });
}

std::u16string CBazaroNotifyMsgDlg::CounterText() const
{
    return m_counter ? TextConv::FromUtf8(gtk_label_get_text(m_counter)) : std::u16string();
}

void CBazaroNotifyMsgDlg::Previous()
{
    if (m_queue.Previous())
        Refresh();
}

void CBazaroNotifyMsgDlg::Next()
{
    if (m_queue.Next())
        Refresh();
}

void CBazaroNotifyMsgDlg::ViewDetail()
{
    if (m_queue.Empty())
        return;
    const std::u16string url = m_strUrl;
    // The shared rule (platform/shell/ExternalUrl.h) says what may leave; its refusal line names the scheme.
    if (Shell::MayOpenOnDesktop(Shell::ClassifyUrl(url), "notice popup"))
        Util::UrlBase::OpenUrlWithDefault(url);
    else
        ZRLOG(1, kCategory, "%s", "the notice has no address to open; it is taken off the queue");
    m_queue.TakeCurrent();
    if (!m_queue.Empty()) {
        Refresh();
        return;
    }
    CloseAll();
}

void CBazaroNotifyMsgDlg::CloseAll()
{
    m_queue.Clear();
    m_strTitle.clear();
    m_strContent.clear();
    m_strUrl.clear();
    Hide();
}

void CBazaroNotifyMsgDlg::OnCommand(unsigned int nId)
{
    switch (nId) {
    case kIdView: ViewDetail(); break;
    case kIdCloseAll: CloseAll(); break;
    case kIdPrevious: Previous(); break;
    case kIdNext: Next(); break;
    default: break;
    }
}

void CBazaroNotifyMsgDlg::OnSkinCommand(unsigned int nCommand) { OnCommand(nCommand); }

void CBazaroNotifyMsgDlg::MakeTopMost()
{
    SkinDialog::MakeTopMost(m_window);
}

void CBazaroNotifyMsgDlg::ShowNoActivate()
{
    if (!m_window)
        return;
    if (!m_bPlaced) {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        GdkRectangle area{0, 0, 1024, 768};
        if (monitor)
            gdk_monitor_get_workarea(monitor, &area);
        const tagRect r = PlaceOnWorkArea(area.width, area.height);
        m_nLastX = r.x;
        m_nLastY = r.y;
        m_bPlaced = true;
        gtk_window_resize(m_window, r.w, r.h);
    }
    if (!gtk_widget_get_visible(GTK_WIDGET(m_window))) {
        // Shown again where it was last, wherever the agent dragged it.
        gtk_window_move(m_window, m_nLastX, m_nLastY);
        gtk_widget_show(GTK_WIDGET(m_window));
    }
}

void CBazaroNotifyMsgDlg::Hide()
{
    if (!m_window || !gtk_widget_get_visible(GTK_WIDGET(m_window)))
        return;
    gtk_window_get_position(m_window, &m_nLastX, &m_nLastY);
    gtk_widget_hide(GTK_WIDGET(m_window));
}

std::u16string CBazaroNotifyMsgDlg::WindowText() const
{
    const char* title = m_window ? gtk_window_get_title(m_window) : nullptr;
    return TextConv::FromUtf8(title ? title : "");
}

void CBazaroNotifyMsgDlg::SetWindowText(const std::u16string& text)
{
    if (m_window)
        gtk_window_set_title(m_window, U8(text).c_str());
}

void CBazaroNotifyMsgDlg::InvalidateRect(const FrameRect& r)
{
    if (m_window)
        gtk_widget_queue_draw_area(GTK_WIDGET(m_window), r.left, r.top, r.Width(), r.Height());
}

// GTK paints what is marked at its next frame, which comes before any other idle work.
void CBazaroNotifyMsgDlg::UpdateWindow() {}

FrameRect CBazaroNotifyMsgDlg::ClientRect() const
{
    int w = kWidth, h = kHeight;
    if (m_window)
        gtk_window_get_size(m_window, &w, &h);
    return {0, 0, w, h};
}

FrameRect CBazaroNotifyMsgDlg::WindowRect() const
{
    int x = m_nLastX, y = m_nLastY;
    if (m_window && gtk_widget_get_visible(GTK_WIDGET(m_window)))
        gtk_window_get_position(m_window, &x, &y);
    const FrameRect c = ClientRect();
    return {x, y, x + c.right, y + c.bottom};
}

FrameRect CBazaroNotifyMsgDlg::ViewClientRect() const
{
    const FrameRect c = ClientRect();
    const tagRect page = PageRect(c.right, c.bottom);
    return {0, 0, page.w, page.h};
}

void CBazaroNotifyMsgDlg::SetWindowSize(int width, int height)
{
    if (m_window)
        gtk_window_resize(m_window, std::max(width, 1), std::max(height, 1));
}

void CBazaroNotifyMsgDlg::CenterWindow()
{
    if (m_window)
        gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
}

bool CBazaroNotifyMsgDlg::IsForeground() const
{
    return m_window && gtk_window_is_active(m_window);
}

bool CBazaroNotifyMsgDlg::IsVisible() const
{
    return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window));
}

// -- the owner --

CNotifyMsgPopup::CNotifyMsgPopup(ILanyxViewApp& app, WebViewFactory views) : m_app(app), m_views(std::move(views)) {}

CNotifyMsgPopup::~CNotifyMsgPopup()
{
    *m_alive = false;
    m_popup.reset();
}

CBazaroNotifyMsgDlg* CNotifyMsgPopup::ShowNotifyMsg(const std::u16string& title, const std::u16string& content,
                                                    const std::u16string& url)
{
    if (m_popup && m_popup->Window()) {
        m_popup->AddNotice({title, content, url});
        m_popup->MakeTopMost();
    } else {
        // A popup whose window already went is waiting to be freed; it is of no more use.
        m_popup.reset();
        auto popup = std::unique_ptr<CBazaroNotifyMsgDlg>(new CBazaroNotifyMsgDlg(*this, m_app));
        if (!popup->Create(m_views)) {
            ZRLOG(1, kCategory, "%s", "cannot create the notification popup; the notice is dropped");
            return nullptr;
        }
        m_popup = std::move(popup);
        m_popup->MakeTopMost();
        m_popup->AddNotice({title, content, url});
    }
    m_popup->ShowNoActivate();
    return m_popup.get();
}

void CNotifyMsgPopup::DestroyPopup()
{
    m_popup.reset();
}

void CNotifyMsgPopup::OnPopupDestroyed(CBazaroNotifyMsgDlg& popup)
{
    if (m_popup.get() != &popup)
        return;
    // The popup is in one of its own handlers: hide it now, free it at the top of the loop.
    popup.m_queue.Clear();
    popup.Hide();
    MainLoop::Post([alive = std::weak_ptr<bool>(m_alive), this, target = &popup] {
        auto live = alive.lock();
        if (live && *live && m_popup.get() == target)
            m_popup.reset();
    });
}
