#include "client/ui/BazaroNotifyMsgDlg.h"
#include "client/ui/NotifyMsgPopup.h"

#include "client/web/ILanyxViewApp.h"
#include "client/web/PageCallPort.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "platform/shell/ShellPaths.h"
#include "platform/web/WebPolicy.h"

#include <algorithm>

namespace {

constexpr const char* kCategory = "NotifyMsg";
using SkinDialog::kTextFont;
constexpr std::uint32_t kViewTextColour = 0x333333;  // RGB(51, 51, 51)
constexpr std::uint32_t kCounterColour = 0x808080;   // RGB(128, 128, 128)
constexpr int kFocusMargin = 2;

WindowRect ToWindowRect(const SkinDialog::tagRect& r) { return WindowRect::FromSize(r.x, r.y, r.w, r.h); }

}  // namespace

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

CBazaroNotifyMsgDlg::CBazaroNotifyMsgDlg(CNotifyMsgPopup& owner, ILanyxViewApp& app, WindowSystem& windows)
    : m_owner(owner), m_app(app), m_windows(windows)
{
}

CBazaroNotifyMsgDlg::~CBazaroNotifyMsgDlg()
{
    *m_alive = false;
    m_bDestroying = true;
    m_queue.Clear();
    // The page's widget belongs to its browser, which goes later: take it out of the window
    // first, or the window's end would tear it down under the browser.
    if (Alive())
        m_window->SetContent(nullptr);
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
    m_caption.reset();
    if (Alive())
        m_window->Destroy();
}

bool CBazaroNotifyMsgDlg::Create(const WebViewFactory& views)
{
    const ::WindowRect work = m_windows.WorkArea();
    const tagRect place = PlaceOnWorkArea(work.Width(), work.Height());
    WindowOptions options;
    // A notice never takes the focus from what the agent is typing in, and is no task of its own.
    options.popup = true;
    options.rect = ToWindowRect(place);
    // Where the display keeps windows' places to itself, held to that same corner instead.
    options.corner = WindowOptions::Corner{work.Width() - place.x - place.w, work.Height() - place.y - place.h};
    m_window = m_windows.CreateWindow(*this, options);
    if (!m_window) {
        ZRLOG(1, kCategory, "%s", "the popup's window cannot be made");
        return false;
    }
    m_caption = std::make_unique<CSkinCaption>(*m_window, SkinDialog::Options(kIdCloseAll, kCloseAllTip, kBodyColour));
    AddButtons();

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
    m_window->SetContent(web->NativeWidget());
    m_view->LoadBuiltInPage(kPage);

    Layout(place.w, place.h);
    Refresh();
    return true;
}

void CBazaroNotifyMsgDlg::AddButtons()
{
    m_viewButton.SetSkin(LoadStrip(155, 3));
    m_viewButton.SetText("查 看");
    m_viewButton.SetFont(kTextFont);
    m_viewButton.SetTextColour(kViewTextColour);
    m_previousButton.SetSkin(LoadStrip(159, 4));
    m_nextButton.SetSkin(LoadStrip(158, 4));
    for (CxSkinButton* button : {&m_viewButton, &m_previousButton, &m_nextButton})
        button->SetFocusMargin(kFocusMargin);

    const int w = kWidth, h = kHeight;
    ControlOptions view;
    view.text = u"查 看";
    view.rect = ToWindowRect(ViewButtonRect(w, h));
    m_window->AddControl(kIdView, view);
    // The arrows show no text: their names are their tips, for the assistive technologies.
    ControlOptions previous;
    previous.text = previous.tip = u"上一条";
    previous.rect = ToWindowRect(PreviousButtonRect(w, h));
    m_window->AddControl(kIdPrevious, previous);
    ControlOptions counter;
    counter.kind = ControlKind::Label;
    counter.text = u"1/1";
    counter.rect = ToWindowRect(CounterRect(w, h));
    counter.focusable = false;
    counter.centred = true;
    counter.font = kTextFont;
    counter.colour = kCounterColour;
    m_window->AddControl(kIdCounter, counter);
    ControlOptions next;
    next.text = next.tip = u"下一条";
    next.rect = ToWindowRect(NextButtonRect(w, h));
    m_window->AddControl(kIdNext, next);
}

CxSkinButton* CBazaroNotifyMsgDlg::Button(UINT id)
{
    switch (id) {
    case kIdView: return &m_viewButton;
    case kIdPrevious: return &m_previousButton;
    case kIdNext: return &m_nextButton;
    default: return nullptr;
    }
}

void CBazaroNotifyMsgDlg::Layout(int w, int h)
{
    if (!Alive())
        return;
    m_caption->Layout();
    m_window->PlaceContent(ToWindowRect(PageRect(w, h)));
    m_window->MoveControl(kIdView, ToWindowRect(ViewButtonRect(w, h)));
    m_window->MoveControl(kIdPrevious, ToWindowRect(PreviousButtonRect(w, h)));
    m_window->MoveControl(kIdCounter, ToWindowRect(CounterRect(w, h)));
    m_window->MoveControl(kIdNext, ToWindowRect(NextButtonRect(w, h)));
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
    if (Alive()) {
        m_window->SetControlText(kIdCounter, m_queue.CounterText());
        m_window->EnableControl(kIdNext, m_queue.CanGoNext());
        m_window->EnableControl(kIdPrevious, m_queue.CanGoPrevious());
    }
    QueuePageRefresh();
    SetWindowText(m_strTitle);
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
    return m_window ? m_window->ControlOptionsOf(kIdCounter).text : std::u16string();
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
    if (!OpenNoticeAddress(m_strUrl))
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

void CBazaroNotifyMsgDlg::Command(UINT nId)
{
    switch (nId) {
    case kIdView: ViewDetail(); break;
    case kIdCloseAll: CloseAll(); break;
    case kIdPrevious: Previous(); break;
    case kIdNext: Next(); break;
    default: break;
    }
}

void CBazaroNotifyMsgDlg::OnCommand(::Window&, UINT id)
{
    Command(m_caption && m_caption->IsButton(id) ? m_caption->CommandOf(id) : id);
}

// The desktop's close: the popup goes away for good; the next notice makes a new one.
void CBazaroNotifyMsgDlg::OnCloseRequest(::Window&)
{
    m_owner.OnPopupDestroyed(*this);
}

// Destroyed from outside (not by our destructor): the owner lets go of the popup.
void CBazaroNotifyMsgDlg::OnDestroy(::Window&)
{
    if (m_bDestroying)
        return;
    m_bDestroying = true;
    m_owner.OnPopupDestroyed(*this);
}

void CBazaroNotifyMsgDlg::OnSize(::Window&, ShowState state, int width, int height)
{
    if (state == ShowState::Minimized)
        return;
    Layout(width, height);
}

bool CBazaroNotifyMsgDlg::TakeFocus()
{
    if (!Alive() || !m_window->IsVisible())
        return false;
    m_window->BringToForeground();
    for (UINT id : {kIdView, kIdNext, kIdPrevious}) {
        if (m_window->ControlStateOf(id).enabled) {
            m_window->FocusControl(id);
            break;
        }
    }
    return true;
}

bool CBazaroNotifyMsgDlg::OnKey(::Window&, const KeyEvent& key)
{
    constexpr unsigned kEscape = 0xff1b;
    if (key.key != kEscape || key.modifiers)
        return false;
    CloseAll();
    return true;
}

void CBazaroNotifyMsgDlg::OnMouse(::Window&, const MouseEvent& e)
{
    if (m_caption)
        m_caption->Mouse(e);
}

// The caption paints the body in its colour too.
void CBazaroNotifyMsgDlg::OnPaint(::Window&, cairo_t* cr)
{
    if (m_caption)
        m_caption->Paint(cr);
}

void CBazaroNotifyMsgDlg::OnPaintControl(::Window&, UINT id, cairo_t* cr, int width, int height,
                                         const ControlState& state)
{
    if (m_caption && m_caption->PaintButton(id, cr, width, height, state))
        return;
    if (CxSkinButton* button = Button(id)) {
        button->Follow(state.enabled, state.hover, state.pressed, state.focused);
        button->Draw(cr, width, height);
    }
}

// Kept above other windows; no move, size or activation.
void CBazaroNotifyMsgDlg::MakeTopMost()
{
    if (Alive())
        m_window->SetKeepAbove(true);
}

// Shown again where it was last, wherever the agent dragged it: the window keeps its place
// while hidden.
void CBazaroNotifyMsgDlg::ShowNoActivate()
{
    if (Alive() && !m_window->IsVisible())
        m_window->Show(ShowCommand::ShowNoActivate);
}

void CBazaroNotifyMsgDlg::Hide()
{
    if (Alive() && m_window->IsVisible())
        m_window->Show(ShowCommand::Hide);
}

std::u16string CBazaroNotifyMsgDlg::WindowText() const
{
    return m_window ? m_window->Text() : std::u16string();
}

void CBazaroNotifyMsgDlg::SetWindowText(const std::u16string& text)
{
    if (!Alive())
        return;
    m_window->SetText(text);
    m_window->Invalidate();
}

// The window layer repaints whole windows.
void CBazaroNotifyMsgDlg::InvalidateRect(const FrameRect&)
{
    if (Alive())
        m_window->Invalidate();
}

// The desktop paints what is marked at its next frame, which comes before any other idle work.
void CBazaroNotifyMsgDlg::UpdateWindow() {}

FrameRect CBazaroNotifyMsgDlg::ClientRect() const
{
    if (!m_window)
        return {0, 0, kWidth, kHeight};
    const ::WindowRect r = m_window->Rect();
    return {0, 0, r.Width(), r.Height()};
}

FrameRect CBazaroNotifyMsgDlg::WindowRect() const
{
    if (!m_window)
        return {0, 0, kWidth, kHeight};
    const ::WindowRect r = m_window->Rect();
    return {r.left, r.top, r.right, r.bottom};
}

FrameRect CBazaroNotifyMsgDlg::ViewClientRect() const
{
    const FrameRect c = ClientRect();
    const tagRect page = PageRect(c.right, c.bottom);
    return {0, 0, page.w, page.h};
}

void CBazaroNotifyMsgDlg::SetWindowSize(int width, int height)
{
    if (!Alive())
        return;
    const ::WindowRect r = m_window->Rect();
    m_window->Move(::WindowRect::FromSize(r.left, r.top, std::max(width, 1), std::max(height, 1)));
}

void CBazaroNotifyMsgDlg::PostMessage(UINT message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (Alive())
        m_window->PostMessage(message, wParam, lParam);
}

void CBazaroNotifyMsgDlg::CenterWindow()
{
    if (Alive())
        m_window->Center();
}

bool CBazaroNotifyMsgDlg::IsForeground() const
{
    return Alive() && m_window->IsForeground();
}

bool CBazaroNotifyMsgDlg::IsVisible() const
{
    return Alive() && m_window->IsVisible();
}
