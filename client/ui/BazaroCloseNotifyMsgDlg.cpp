#include "client/ui/BazaroCloseNotifyMsgDlg.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "client/session/AgentSettings.h"

#include <cairo.h>

#include <utility>

namespace {

constexpr std::uint32_t kOkTextColour = 0x333333;  // RGB(51, 51, 51)
constexpr std::uint32_t kChoiceColour = 0x000000;
constexpr unsigned int kChoiceGroup = 1;
// Room for the dotted focus rectangle inside the 65 x 24 buttons.
constexpr int kFocusMargin = 3;

// Key values as the desktop reports them.
constexpr unsigned kKeyEscape = 0xff1b;
constexpr unsigned kKeyReturn = 0xff0d;
constexpr unsigned kKeyPadEnter = 0xff8d;

WindowRect ToWindowRect(const SkinDialog::tagRect& r)
{
    return WindowRect::FromSize(r.x, r.y, r.w, r.h);
}

}  // namespace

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

CBazaroCloseNotifyMsgDlg::CBazaroCloseNotifyMsgDlg(WindowSystem& windows, CAgentSettings& settings)
    : m_windows(windows), m_settings(settings)
{
}

CBazaroCloseNotifyMsgDlg::~CBazaroCloseNotifyMsgDlg()
{
    *m_alive = false;
    // Going with the program: whoever waits for the answer is going too.
    m_answered = nullptr;
    m_bAnswered = true;
    DestroyWindow();
}

void CBazaroCloseNotifyMsgDlg::DestroyWindow()
{
    if (!m_window)
        return;
    if (!m_window->IsDestroyed())
        m_window->Destroy();
    m_caption.reset();
    m_window.reset();
}

void CBazaroCloseNotifyMsgDlg::Create()
{
    WindowOptions options;
    options.rect = WindowRect::FromSize(0, 0, kWidth, kHeight);
    options.text = TextConv::FromUtf8(kTitle);
    options.dialog = true;
    m_window = m_windows.CreateWindow(*this, options);
    m_caption = std::make_unique<CSkinCaption>(*m_window, SkinDialog::Options(kIdCancel, "关闭", kBodyColour));
    m_picture = CSkinBitmap::Load(167);

    for (CxSkinButton* button : {&m_okButton, &m_cancelButton}) {
        button->SetSkin(LoadStrip(155, 3));
        button->SetFont(SkinDialog::kTextFont);
        button->SetFocusMargin(kFocusMargin);
    }
    m_okButton.SetText("确 定");
    m_okButton.SetTextColour(kOkTextColour);
    m_cancelButton.SetText("取 消");
    AddControls();
}

void CBazaroCloseNotifyMsgDlg::AddControls()
{
    const int w = m_window->Rect().Width(), h = m_window->Rect().Height();
    auto add = [&](UINT id, ControlKind kind, const char* text, const char* tip) {
        ControlOptions o;
        o.kind = kind;
        o.rect = ToWindowRect(ControlRect(id, w, h));
        o.text = TextConv::FromUtf8(text);
        o.tip = TextConv::FromUtf8(tip);
        o.group = kind == ControlKind::RadioButton ? kChoiceGroup : 0;
        o.focusable = kind != ControlKind::Label;
        o.font = SkinDialog::kTextFont;
        o.colour = kChoiceColour;
        m_window->AddControl(id, o);
    };
    // Added in the order the keyboard meets them: the choices, then the answers.
    add(kIdText, ControlKind::Label, kText, "");
    add(kIdEndAll, ControlKind::RadioButton, "关闭所有会话并退出", "");
    add(kIdKeepAll, ControlKind::RadioButton, "退出但保留所有会话", "");
    add(kIdDoNotAsk, ControlKind::CheckBox, "不再提醒", "");
    add(kIdOk, ControlKind::Button, "确 定", "");
    add(kIdCancel, ControlKind::Button, "取 消", "关闭");

    const UINT preselected = PreselectedRadio(m_settings.CloseAllorReserve());
    m_window->SetControlChecked(preselected, true);
    m_window->SetControlChecked(kIdDoNotAsk, DoNotAskPreset(m_settings.CloseTips()));
    // The keyboard starts on the choice, as it would on any dialog whose first control it is.
    m_window->FocusControl(preselected);
}

bool CBazaroCloseNotifyMsgDlg::Ask(Answered answered)
{
    if (Running()) {
        m_window->BringToForeground();
        return false;
    }
    DestroyWindow();  // an answered prompt whose window has not gone yet
    m_answered = std::move(answered);
    m_bAnswered = false;
    Create();
    m_window->Center();
    m_window->SetKeepAbove(true);
    m_window->BringToForeground();
    return true;
}

void CBazaroCloseNotifyMsgDlg::EndDialog(int result)
{
    if (!Running())
        return;
    m_bAnswered = true;
    if (result == kIdOk)
        OnOk();
    m_window->Show(ShowCommand::Hide);
    // The answer may come from inside one of the window's own callbacks: the window goes once
    // they have returned, the answer at once.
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
    const DWORD closeAll = m_window->ControlStateOf(kIdEndAll).checked ? kIdEndAll - kIdKeepAll : 0;
    m_settings.SetCloseAllorReserve(closeAll);
    m_settings.SetCloseTips(m_window->ControlStateOf(kIdDoNotAsk).checked ? 0 : 1);
}

void CBazaroCloseNotifyMsgDlg::OnCloseRequest(Window&)
{
    EndDialog(kIdCancel);
}

void CBazaroCloseNotifyMsgDlg::OnSize(Window& w, ShowState state, int width, int height)
{
    if (state == ShowState::Minimized || !m_caption)
        return;
    m_caption->Layout();
    for (UINT id : {kIdText, kIdEndAll, kIdKeepAll, kIdDoNotAsk, static_cast<UINT>(kIdOk), static_cast<UINT>(kIdCancel)})
        w.MoveControl(id, ToWindowRect(ControlRect(id, width, height)));
    w.Invalidate();
}

void CBazaroCloseNotifyMsgDlg::OnMouse(Window&, const MouseEvent& event)
{
    if (m_caption)
        m_caption->Mouse(event);
}

bool CBazaroCloseNotifyMsgDlg::OnKey(Window& w, const KeyEvent& key)
{
    if (key.modifiers & (kModCtrl | kModAlt))
        return false;
    if (key.key == kKeyEscape) {
        EndDialog(kIdCancel);
        return true;
    }
    if (key.key == kKeyReturn || key.key == kKeyPadEnter) {
        // On the Cancel button Enter is its click, as on any focused button.
        EndDialog(w.ControlStateOf(kIdCancel).focused ? kIdCancel : kIdOk);
        return true;
    }
    return false;
}

void CBazaroCloseNotifyMsgDlg::OnPaint(Window&, cairo_t* cr)
{
    if (!m_caption)
        return;
    m_caption->Paint(cr);
    if (m_picture.IsEmpty())
        return;
    cairo_save(cr);
    cairo_translate(cr, 20, 45);
    cairo_scale(cr, 38.0 / m_picture.Width(), 38.0 / m_picture.Height());
    m_picture.Blit(cr, 0, 0);
    cairo_restore(cr);
}

void CBazaroCloseNotifyMsgDlg::OnCommand(Window&, UINT id)
{
    const UINT command = m_caption && m_caption->IsButton(id) ? m_caption->CommandOf(id) : id;
    if (command == static_cast<UINT>(kIdOk))
        EndDialog(kIdOk);
    else if (command == static_cast<UINT>(kIdCancel))
        EndDialog(kIdCancel);
}

void CBazaroCloseNotifyMsgDlg::OnPaintControl(Window&, UINT id, cairo_t* cr, int width, int height,
                                              const ControlState& state)
{
    if (m_caption && m_caption->PaintButton(id, cr, width, height, state))
        return;
    CxSkinButton* button = id == static_cast<UINT>(kIdOk)       ? &m_okButton
                           : id == static_cast<UINT>(kIdCancel) ? &m_cancelButton
                                                                : nullptr;
    if (!button)
        return;
    button->Follow(state.enabled, state.hover, state.pressed, state.focused);
    button->Draw(cr, width, height);
}

void CBazaroCloseNotifyMsgDlg::OnDestroy(Window&)
{
    // Taken away from under us: the prompt was not answered, so the program stays.
    if (std::exchange(m_bAnswered, true))
        return;
    if (Answered answered = std::exchange(m_answered, nullptr))
        answered(kIdCancel);
}
