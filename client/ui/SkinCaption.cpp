/*
 * Builds a window's skinned caption and hands its buttons to the window as ordinary controls keyed
 * by their command ids. The constructor adds the buttons and calls Layout, which places them by
 * their distance from the right edge and shows maximise or restore for the window's state. Paint
 * draws the skin, the title and an optional dimmed wash, while PaintButton draws one button
 * control at a time. Mouse claims presses on the caption area for dragging, double-click maximise
 * or restore, and the window menu. m_buttons and m_dimmed are the state these calls share.
 */
#include "client/ui/SkinCaption.h"

#include "common/TextConv.h"

#include <cairo.h>

#include <utility>

namespace {

// Every caption button is an 18-pixel square whose top sits 7 pixels below the window's top;
// ButtonRect places each one by its offset from the right edge.
constexpr int kButtonSize = 18;
constexpr int kButtonTop = 7;
constexpr int kFocusMargin = 2;

}  // namespace

// Pairs a button's control id with the skin that draws it; Find matches on command.
struct CSkinCaption::Button {
    UINT command = 0;
    CxSkinButton skin;
};

CSkinCaption::CSkinCaption(Window& window, const tagSkinFrameOptions& options) : m_window(window), m_options(options)
{
    m_skin.SetBorders(0, 0, 0, 0);
    m_skin.SetSplit(25, kHeight);
    m_skin.Initialise(options.nBitmapId);
    // Added from the right, the order the keyboard meets them in.
    if (options.bMinimiseButton)
        AddButton(kSkinCmdMinimise, 133, options.strMinimiseTip);
    // Maximise and restore are both added in the same slot; Layout shows only the one the window's
    // state calls for.
    if (options.bMaximiseButtons) {
        AddButton(kSkinCmdMaximise, 156, options.strMaximiseTip);
        AddButton(kSkinCmdRestore, 157, options.strRestoreTip);
    }
    if (options.bCloseButton)
        AddButton(kSkinCmdClose, 132, options.strCloseTip);
    // Sets every button's place and the maximise or restore visibility for the size and state the
    // window has at creation.
    Layout();
}

CSkinCaption::~CSkinCaption() = default;

void CSkinCaption::AddButton(UINT command, unsigned int strip, const std::string& tip)
{
    auto button = std::make_unique<Button>();
    button->command = command;
    button->skin.SetSkin(LoadStrip(strip, 3));
    button->skin.SetFocusMargin(kFocusMargin);
    ControlOptions control;
    control.kind = ControlKind::Button;
    control.text = TextConv::FromUtf8(tip);
    control.tip = control.text;
    // As on any title bar, the keyboard reaches these through the window menu (Alt+Space), not
    // Tab; the content keeps the focus. Assistive technologies still click them.
    control.focusable = false;
    // Placed for the width the window has now; Layout moves it again on each size change.
    control.rect = ButtonRect(m_options, command, m_window.Rect().Width());
    m_window.AddControl(command, control);
    m_buttons.push_back(std::move(button));
}

WindowRect CSkinCaption::ButtonRect(const tagSkinFrameOptions& options, UINT command, int width)
{
    int right = 0;
    switch (command) {
    case kSkinCmdClose: right = options.bCloseButton ? 25 : 0; break;
    case kSkinCmdMaximise:
    case kSkinCmdRestore: right = options.bMaximiseButtons ? 44 : 0; break;
    // Minimise moves left when maximise takes the 44 slot: on a window 400 wide, close starts at x
    // 375, maximise at 356 and minimise at 337, or minimise at 356 when there is no maximise
    // button.
    case kSkinCmdMinimise: right = !options.bMinimiseButton ? 0 : options.bMaximiseButtons ? 63 : 44; break;
    default: break;
    }
    // A zero offset, from an absent button or an unknown command, gives an empty rect.
    return right ? WindowRect::FromSize(width - right, kButtonTop, kButtonSize, kButtonSize) : WindowRect{};
}

CSkinCaption::Button* CSkinCaption::Find(UINT id) const
{
    for (const auto& button : m_buttons)
        if (button->command == id)
            return button.get();
    return nullptr;
}

bool CSkinCaption::IsButton(UINT id) const
{
    return Find(id) != nullptr;
}

UINT CSkinCaption::CommandOf(UINT id) const
{
    // Only the close id is remapped; every other id, button or not, comes back unchanged.
    return id == kSkinCmdClose ? m_options.nCloseCommand : id;
}

void CSkinCaption::Layout()
{
    const int width = m_window.Rect().Width();
    m_skin.OnSize(width, m_window.Rect().Height());
    const bool maximised = m_window.State() == ShowState::Maximized;
    for (const auto& button : m_buttons) {
        m_window.MoveControl(button->command, ButtonRect(m_options, button->command, width));
        // Maximise is hidden and restore shown while maximised, and the other way round otherwise.
        if (button->command == kSkinCmdMaximise)
            m_window.ShowControl(button->command, !maximised);
        else if (button->command == kSkinCmdRestore)
            m_window.ShowControl(button->command, maximised);
    }
}

void CSkinCaption::Paint(cairo_t* cr)
{
    const WindowRect r = m_window.Rect();
    const int w = r.Width(), h = r.Height();
    m_skin.OnSize(w, h);
    m_skin.PaintCaption(cr, w, h, TextConv::ToUtf8(m_window.Text()), m_options.eKind, m_options.strTitleFont,
                        m_options.nBodyColour, COwnerDrawNC::TitleInsetFor(m_options));
    // The dimmed look is a white wash at 45% opacity over the caption strip only, laid on after
    // the skin so the title shows through lighter.
    if (m_dimmed) {
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, w, kHeight);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
        cairo_fill(cr);
        cairo_restore(cr);
    }
}

bool CSkinCaption::PaintButton(UINT id, cairo_t* cr, int width, int height, const ControlState& state)
{
    Button* button = Find(id);
    if (!button)
        return false;
    // The skin picks its picture from the control's enabled, hover, pressed and focused flags
    // before drawing.
    button->skin.Follow(state.enabled, state.hover, state.pressed, state.focused);
    button->skin.Draw(cr, width, height);
    return true;
}

void CSkinCaption::SetDimmed(bool dimmed)
{
    // Invalidates only when the value changes: two SetDimmed(true) calls in a row repaint once.
    if (std::exchange(m_dimmed, dimmed) != dimmed)
        m_window.Invalidate();
}

bool CSkinCaption::Mouse(const MouseEvent& e)
{
    const WindowRect r = m_window.Rect();
    // Events outside the caption area return false so the caller can handle them.
    if (COwnerDrawNC::HitTest(m_options.eKind, e.x, e.y, r.Width(), r.Height()) != kHitCaption)
        return false;
    if (e.button == MouseButton::Left) {
        // A double-click is claimed even when the window has no maximise buttons, so it never
        // falls through.
        if (e.action == MouseAction::DoubleClick) {
            if (m_options.bMaximiseButtons)
                m_window.PostMessage(WindowMessage::kSysCommand,
                                     m_window.State() == ShowState::Maximized ? kSkinCmdRestore : kSkinCmdMaximise, 0);
            return true;
        }
        // Only a left press starts the move drag; the other left-button actions are still claimed.
        if (e.action == MouseAction::Down)
            m_window.BeginMoveDrag(e);
        return true;
    }
    if (e.button == MouseButton::Right && e.action == MouseAction::Up) {
        // The hit code of the caption (2) and the point, as the window menu's owner expects.
        const LPARAM point = static_cast<LPARAM>((static_cast<unsigned>(e.rootY) & 0xFFFF) << 16 |
                                                 (static_cast<unsigned>(e.rootX) & 0xFFFF));
        m_window.PostMessage(WindowMessage::kCaptionRightClick, kHitCaption, point);
        m_window.ShowSystemMenu(e);
        return true;
    }
    // A right press, and any other button, is not the caption's.
    return false;
}
