/*
 * The in-memory window system behind HeadlessWindowSystem. HeadlessWindow turns each Window Impl
 * call into bookkeeping on the shared system (foreground handle, last token, restored rectangle,
 * counters) and calls the base Notify methods to raise events. The test-facing calls on the system
 * (Click, PressKey, SetShowState, ClickControl and the rest) cast a Window back to its
 * HeadlessWindow and route input through it. Every change of the foreground goes through Activate,
 * which deactivates the old window before activating the new one. A layer surface remembers in
 * focusBefore who had the keyboard, so ReleaseLayerKeyboard can hand it back.
 */
#include "platform/window/WindowHeadless.h"

#include <cairo.h>

#include <algorithm>

class HeadlessWindowSystem::HeadlessWindow final : public Window {
public:
    HeadlessWindow(HeadlessWindowSystem& system, IWindowEvents& events, const WindowOptions& options)
        : Window(system, events, options), m_desktop(system), m_popup(options.popup), m_restored(options.rect) {
        // A corner is kept only when the display allows layer surfaces; otherwise layerAnchor
        // stays empty and the window is placed by its rectangle.
        if (options.corner && system.m_capabilities.layerSurfaces) layerAnchor = options.corner;
    }
    ~HeadlessWindow() override { Destroy(); }

    void Mouse(const MouseEvent& e) { NotifyMouse(e); }
    const Control* Find(UINT id) const { return FindControl(id); }
    void Checked(UINT id, bool checked) { NotifyControlChecked(id, checked); }
    void Command(UINT id) { NotifyCommand(id); }
    // Hover changes while pressed is cleared and focus is kept; an unknown id raises nothing.
    void Pointer(UINT id, bool hover) {
        if (const Control* c = FindControl(id)) NotifyControlState(id, hover, false, c->state.focused);
    }
    void Press(UINT id) {
        if (const Control* c = FindControl(id)) NotifyControlState(id, true, true, c->state.focused);
    }
    // The window paints first, then each visible Button is painted on top. Other control kinds are
    // not painted here. Each button is translated so its top-left is the origin and clipped to its
    // own size, and save/restore stops that transform from reaching the next control.
    void PaintAll(cairo_t* cr) {
        NotifyPaint(cr);
        for (UINT id : Controls()) {
            const Control* c = FindControl(id);
            if (!c || !c->state.visible || c->options.kind != ControlKind::Button) continue;
            const WindowRect r = c->options.rect;
            cairo_save(cr);
            cairo_translate(cr, r.left, r.top);
            cairo_rectangle(cr, 0, 0, r.Width(), r.Height());
            cairo_clip(cr);
            NotifyPaintControl(id, cr, r.Width(), r.Height());
            cairo_restore(cr);
        }
    }
    // Refocusing the same id raises nothing. Otherwise the old control loses focus before the new
    // one gains it; id 0 just clears the focus.
    void Focus(UINT id) {
        if (id == focused) return;
        if (const Control* old = FindControl(focused)) NotifyControlState(focused, old->state.hover, old->state.pressed, false);
        focused = id;
        if (const Control* now = FindControl(id)) NotifyControlState(id, now->state.hover, now->state.pressed, true);
    }
    bool Key(const KeyEvent& e) { return NotifyKey(e); }
    void CloseRequest() { NotifyCloseRequest(); }
    void Active(bool active) { NotifyActive(active); }
    // On leaving Normal, the current rectangle is saved so that Normal can restore it. For
    // example, with rect (10,10)-(110,110) Maximize stores that rect and moves to the work area,
    // and Normal moves back to (10,10)-(110,110). Minimized also reports the saved rectangle, and
    // minimizing the foreground window leaves no window focused.
    void SetState(ShowState state) {
        if (state == State()) return;
        if (State() == ShowState::Normal) m_restored = Rect();
        WindowRect r = state == ShowState::Maximized ? m_desktop.m_workArea : m_restored;
        NotifyGeometry(r, state);
        if (state == ShowState::Minimized && IsForeground()) m_desktop.Activate(0);
    }

    std::optional<WindowOptions::Corner> layerAnchor;
    std::uint32_t focusBefore = 0;  // who had the keyboard before a layer surface took it
    // Counters returned by MoveDrags and SystemMenus.
    int drags = 0;
    int menus = 0;
    UINT focused = 0;
    UINT pressed = 0;  // the control a left press went to

protected:
    // Hide and Minimize return before the activation check at the end, so they never focus the
    // window; Maximize, Normal, Show and ShowNoActivate fall through to it.
    void ShowImpl(ShowCommand command) override {
        switch (command) {
            case ShowCommand::Hide:
                // A hidden layer surface gives the keyboard back to focusBefore; any other hidden
                // foreground window leaves no window focused.
                if (layerAnchor) m_desktop.ReleaseLayerKeyboard(*this);
                else if (IsForeground()) m_desktop.Activate(0);
                return;
            case ShowCommand::Minimize:
                SetState(ShowState::Minimized);
                return;
            case ShowCommand::Maximize:
                SetState(ShowState::Maximized);
                break;
            case ShowCommand::Normal:
                SetState(ShowState::Normal);
                break;
            case ShowCommand::Show:
            case ShowCommand::ShowNoActivate:
                break;
        }
        // A compositor that wants activation tokens does not focus a window because it is shown.
        if (command != ShowCommand::ShowNoActivate && !m_popup && State() != ShowState::Minimized &&
            m_desktop.m_capabilities.raiseWithoutToken)
            m_desktop.Activate(Handle());
    }
    void SetTextImpl(const std::u16string&) override {}
    void MoveImpl(const WindowRect& rect) override {
        // A move while maximized or minimized does not overwrite the rectangle that Normal
        // restores.
        if (State() == ShowState::Normal) m_restored = rect;
    }
    void ForegroundImpl(const std::string& token) override {
        // The token is recorded even when the request below changes nothing.
        m_desktop.m_lastToken = token;
        if (layerAnchor) {
            // A layer surface asks for the keyboard itself; no token is involved.
            if (!IsForeground()) focusBefore = m_desktop.m_foreground;
            m_desktop.Activate(Handle());
            return;
        }
        // With an empty token on a display that needs one, the focus stays where it is.
        if (token.empty() && !m_desktop.m_capabilities.raiseWithoutToken) return;
        m_desktop.Activate(Handle());
    }
    void KeepAboveImpl(bool) override {}
    void UrgentImpl(bool) override {}
    void InvalidateImpl() override {}
    void MoveDragImpl(const MouseEvent&) override { ++drags; }
    bool SystemMenuImpl(const MouseEvent&) override {
        ++menus;
        return true;
    }
    void SetContentImpl(void*, void*) override {}
    void PlaceContentImpl(const WindowRect&) override {}
    // Hiding or disabling the focused control clears the focus rather than leaving it on a control
    // Tab would skip.
    void ControlImpl(UINT id, const Control& control, ControlChange change) override {
        if (change == ControlChange::Focus) Focus(id);
        if ((change == ControlChange::Visible || change == ControlChange::Enabled) && id == focused &&
            (!control.state.visible || !control.state.enabled))
            Focus(0);
    }
    void DestroyImpl() override {
        // Clears the foreground directly, so no Active(false) is raised for a window being
        // destroyed.
        if (m_desktop.m_foreground == Handle()) m_desktop.m_foreground = 0;
    }

private:
    HeadlessWindowSystem& m_desktop;
    bool m_popup;
    WindowRect m_restored;
};

HeadlessWindowSystem::HeadlessWindowSystem() = default;
HeadlessWindowSystem::~HeadlessWindowSystem() = default;

std::unique_ptr<Window> HeadlessWindowSystem::CreateWindowImpl(IWindowEvents& events, const WindowOptions& options) {
    return std::make_unique<HeadlessWindow>(*this, events, options);
}

// Every window of this system comes from CreateWindowImpl as a HeadlessWindow.
HeadlessWindowSystem::HeadlessWindow* HeadlessWindowSystem::Headless(Window& window) {
    // Every window of this system is one of ours.
    return static_cast<HeadlessWindow*>(&window);
}

// An unchanged handle raises nothing. Find is expected to give null for 0 or a gone handle, so
// those sides get no event.
void HeadlessWindowSystem::Activate(std::uint32_t handle) {
    if (handle == m_foreground) return;
    const std::uint32_t old = std::exchange(m_foreground, handle);
    if (Window* w = Find(old)) Headless(*w)->Active(false);
    if (Window* w = Find(handle)) Headless(*w)->Active(true);
}

void HeadlessWindowSystem::SetForeground(Window* window) { Activate(window ? window->Handle() : 0); }

// Does nothing unless the window holds the focus. focusBefore is reset; if that window no longer
// exists, no window gets the focus.
void HeadlessWindowSystem::ReleaseLayerKeyboard(HeadlessWindow& window) {
    if (!window.IsForeground()) return;
    const std::uint32_t before = std::exchange(window.focusBefore, 0);
    Activate(Find(before) ? before : 0);
}

std::optional<WindowOptions::Corner> HeadlessWindowSystem::LayerAnchor(const Window& window) const {
    return static_cast<const HeadlessWindow&>(window).layerAnchor;
}

void HeadlessWindowSystem::Click(Window& window, const MouseEvent& event) {
    // A press on an inactive window activates it first, as a desktop does.
    if (event.action == MouseAction::Down && window.IsVisible()) Activate(window.Handle());
    HeadlessWindow* w = Headless(window);
    // A control takes the pointer over it; a press it took is its own until the release, which
    // is a click when it comes over the same control.
    UINT under = 0;
    // Labels never take the pointer. When controls overlap, the last one in Controls() order wins.
    for (UINT id : window.Controls()) {
        const ControlState s = window.ControlStateOf(id);
        if (s.visible && window.ControlOptionsOf(id).kind != ControlKind::Label &&
            window.ControlOptionsOf(id).rect.Contains(event.x, event.y))
            under = id;
    }
    // A pending left press is settled by the release wherever the pointer is: hover is set to
    // whether the pointer is still over the pressed control, and only then is it a click. The
    // release is not passed to the window.
    if (event.button == MouseButton::Left && event.action == MouseAction::Up && w->pressed) {
        const UINT pressed = std::exchange(w->pressed, 0);
        w->Pointer(pressed, pressed == under);
        if (pressed == under) ClickControl(window, pressed);
        return;
    }
    // Every other event over a control ends here without reaching the window's mouse handler; a
    // left press on a disabled control is swallowed.
    if (under) {
        if (event.button == MouseButton::Left && event.action == MouseAction::Down && window.ControlStateOf(under).enabled) {
            w->pressed = under;
            w->Press(under);
        }
        return;
    }
    // The window sees only events that fall on no control.
    w->Mouse(event);
}

bool HeadlessWindowSystem::PressKey(Window& window, const KeyEvent& event) {
    HeadlessWindow* w = Headless(window);
    // The window's key handler comes first; a key it takes never moves focus or clicks.
    if (w->Key(event)) return true;
    constexpr unsigned kTab = 0xff09, kSpace = 0x20, kReturn = 0xff0d;
    if (event.key == kTab && !(event.modifiers & (kModCtrl | kModAlt))) {
        std::vector<UINT> order;
        for (UINT id : window.Controls()) {
            const ControlState s = window.ControlStateOf(id);
            if (window.ControlOptionsOf(id).focusable && s.visible && s.enabled) order.push_back(id);
        }
        if (order.empty()) return false;
        auto at = std::find(order.begin(), order.end(), w->focused);
        // Example: with focusable order {3,5,8}, focus on 5 goes to 8, and on 8 goes to index 3,
        // which % 3 wraps to 3. With Shift, focus on 3 or on no listed control goes to the last
        // entry, 8. Without Shift, an unlisted focus starts at 3.
        std::size_t next = at == order.end() ? 0 : static_cast<std::size_t>(at - order.begin()) + 1;
        if (event.modifiers & kModShift)
            next = at == order.end() || at == order.begin() ? order.size() - 1 : static_cast<std::size_t>(at - order.begin()) - 1;
        w->Focus(order[next % order.size()]);
        return true;
    }
    // True even when ClickControl then ignores a hidden or disabled control.
    if ((event.key == kSpace || event.key == kReturn) && w->focused) {
        ClickControl(window, w->focused);
        return true;
    }
    // A layer surface holding the keyboard lets it go at the first key it has no use for: the
    // agent is typing elsewhere. Modifiers alone are no such key.
    constexpr unsigned kFirstModifier = 0xffe1, kLastModifier = 0xffee;
    if (w->layerAnchor && (event.key < kFirstModifier || event.key > kLastModifier)) ReleaseLayerKeyboard(*w);
    return false;
}

void HeadlessWindowSystem::ClickControl(Window& window, UINT id) {
    HeadlessWindow* w = Headless(window);
    const Window::Control* c = nullptr;
    if (!(c = w->Find(id)) || !c->state.visible || !c->state.enabled) return;
    switch (c->options.kind) {
        case ControlKind::Button:
        case ControlKind::PushButton:
        case ControlKind::Link: w->Command(id); return;
        case ControlKind::RadioButton: w->Checked(id, true); return;
        // A radio button always reports checked, even when it already was; a check box reports the
        // opposite of its current state.
        case ControlKind::CheckBox: w->Checked(id, !c->state.checked); return;
        case ControlKind::Label: return;
    }
}

void HeadlessWindowSystem::HoverControl(Window& window, UINT id, bool hover) { Headless(window)->Pointer(id, hover); }

UINT HeadlessWindowSystem::FocusedControl(const Window& window) const {
    return static_cast<const HeadlessWindow&>(window).focused;
}

cairo_surface_t* HeadlessWindowSystem::Render(Window& window) {
    const WindowRect r = window.Rect();
    // A window with zero width or height still gets a 1x1 surface, and the caller owns the result.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(r.Width(), 1), std::max(r.Height(), 1));
    cairo_t* cr = cairo_create(surface);
    Headless(window)->PaintAll(cr);
    cairo_destroy(cr);
    return surface;
}

void HeadlessWindowSystem::RequestClose(Window& window) { Headless(window)->CloseRequest(); }

void HeadlessWindowSystem::SetShowState(Window& window, ShowState state) { Headless(window)->SetState(state); }

void HeadlessWindowSystem::MessageBoxImpl(Window* owner, const std::u16string& text, const std::u16string& caption,
                                          unsigned type, MessageBoxAnswered answered) {
    // Recorded before answering, so the callback already sees the box in MessageBoxes().
    m_boxes.push_back({text, caption, type, owner ? owner->Handle() : 0});
    // The low four bits of type choose the default: kMbYesNo gives kIdYes, anything else kIdOk. A
    // queued answer overrides it and is used once.
    int answer = (type & 0xF) == kMbYesNo ? kIdYes : kIdOk;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    // The answer comes before MessageBoxImpl returns, which is why OpenMessageBoxes is always 0.
    if (answered) answered(answer);
}

int HeadlessWindowSystem::MoveDrags(const Window& window) const {
    return static_cast<const HeadlessWindow&>(window).drags;
}

int HeadlessWindowSystem::SystemMenus(const Window& window) const {
    return static_cast<const HeadlessWindow&>(window).menus;
}
