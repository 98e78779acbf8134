/*
 * Window keeps the shared state of a top-level window (text, rectangle, show state, child
 * controls, timers) and forwards each change to a backend's *Impl hook only when the value changed
 * and the window is not destroyed. Backends report back through the Notify* calls, which store the
 * new state and fire IWindowEvents only on a real change. WindowSystem gives out handles through
 * Register, maps them to windows and routes SendMessage and PostMessage by handle. Destroy fires
 * OnDestroy and then sets m_destroyed, after which almost every public call returns at once.
 */
#include "platform/window/Window.h"

#include "common/MainLoop.h"
#include "common/ZRTimer.h"

#include <algorithm>
#include <utility>

Window::Window(WindowSystem& system, IWindowEvents& events, const WindowOptions& options)
    : m_system(system), m_events(events), m_text(options.text), m_rect(options.rect) {
    // Register hands out the system's next counter value, which starts at 0x10 and only
    // increments, and the window can be found by this handle from construction on.
    m_handle = system.Register(this);
    // An owner is kept only as its handle; 0 stands for no owner.
    m_ownerHandle = options.owner ? options.owner->Handle() : 0;
    m_fixedSize = options.fixedSize;
    // One sink serves every timer of this window; the timer id passed to OnTimerTick tells them
    // apart.
    m_timerSink = MakeComObject<CZRTimerCallback<Window>>(this, &Window::OnTimerTick);
}

Window::~Window() {
    // A backend destroys its native window in its own destructor first; this is the backstop
    // for the shared state.
    if (!m_destroyed) {
        m_destroyed = true;
        m_system.Unregister(m_handle);
    }
    // This runs whether or not Destroy already did it, so the sink's timers are dropped before the
    // object goes.
    m_timerSink->Detach();
    ZRTimer::EraseAll(m_timerSink.Get());
}

void Window::Show(ShowCommand command) {
    if (m_destroyed) return;
    // Only Hide clears visibility; Minimize still counts as visible.
    m_visible = command != ShowCommand::Hide;
    ShowImpl(command);
}

void Window::SetText(const std::u16string& text) {
    if (m_destroyed || text == m_text) return;
    m_text = text;
    SetTextImpl(text);
}

void Window::Move(const WindowRect& rect) {
    if (m_destroyed) return;
    // The rectangle is ours at once, as callers read it back right away; the backend's later
    // report only fires OnSize when the size really changed.
    const bool resized = rect.Width() != m_rect.Width() || rect.Height() != m_rect.Height();
    m_rect = rect;
    MoveImpl(rect);
    // The show state is passed on unchanged, because show-state changes arrive only through
    // NotifyGeometry.
    if (resized) m_events.OnSize(*this, m_state, rect.Width(), rect.Height());
}

void Window::Center() {
    const WindowRect work = m_system.WorkArea();
    const int w = m_rect.Width(), h = m_rect.Height();
    // With a work area at left 0 that is 1920 wide and a window 254 wide, x = (1920 - 254) / 2 =
    // 833.
    const int x = work.left + (work.Width() - w) / 2;
    const int y = work.top + (work.Height() - h) / 2;
    // A window larger than the work area would get a negative offset, so max keeps its top-left
    // corner inside the work area.
    Move(WindowRect::FromSize(std::max(work.left, x), std::max(work.top, y), w, h));
}

void Window::BringToForeground(const std::string& activationToken) {
    if (m_destroyed) return;
    m_visible = true;
    ForegroundImpl(activationToken);
}

bool Window::IsForeground() const { return !m_destroyed && m_system.Foreground() == this; }

void Window::SetKeepAbove(bool above) {
    if (m_destroyed || above == m_keepAbove) return;
    m_keepAbove = above;
    KeepAboveImpl(above);
}

void Window::SetUrgent(bool urgent) {
    if (m_destroyed || urgent == m_urgent) return;
    m_urgent = urgent;
    UrgentImpl(urgent);
}

void Window::Invalidate() {
    if (!m_destroyed) InvalidateImpl();
}

void Window::BeginMoveDrag(const MouseEvent& press) {
    if (!m_destroyed) MoveDragImpl(press);
}

bool Window::ShowSystemMenu(const MouseEvent& press) { return !m_destroyed && SystemMenuImpl(press); }

void Window::SetContent(void* widget) {
    // Setting the same widget again, including null twice, does nothing. The backend gets both the
    // old widget and the new one so it can swap them.
    if (m_destroyed || widget == m_content) return;
    void* old = m_content;
    m_content = widget;
    SetContentImpl(old, widget);
    // The new child goes to the last rectangle given to PlaceContent, even one set while no child
    // existed.
    if (widget) PlaceContentImpl(m_contentRect);
}

void Window::PlaceContent(const WindowRect& rect) {
    if (m_destroyed) return;
    // The rectangle is stored even without a child, so a later SetContent uses it.
    m_contentRect = rect;
    if (m_content) PlaceContentImpl(rect);
}

void Window::AddControl(UINT id, const ControlOptions& options) {
    if (m_destroyed) return;
    // A replaced control keeps its first place in m_controlOrder, which is the keyboard's order.
    const bool replaced = m_controls.count(id) != 0;
    Control control{options, ControlState{}};
    // A label is never focusable, whatever the options say.
    control.options.focusable = options.focusable && options.kind != ControlKind::Label;  // text is read, not used
    // A group's first radio button starts checked, as the desktop's radio buttons do.
    if (options.kind == ControlKind::RadioButton)
        control.state.checked = std::none_of(m_controls.begin(), m_controls.end(), [&](const auto& other) {
            return other.first != id && other.second.options.kind == ControlKind::RadioButton &&
                   other.second.options.group == options.group;
        });
    m_controls[id] = control;
    if (!replaced) m_controlOrder.push_back(id);
    // Added is reported for a replacement too, with the stored copy.
    ControlImpl(id, m_controls[id], ControlChange::Added);
}

std::vector<UINT> Window::Controls() const { return m_controlOrder; }

const Window::Control* Window::FindControl(UINT id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

ControlOptions Window::ControlOptionsOf(UINT id) const {
    const Control* c = FindControl(id);
    return c ? c->options : ControlOptions{};
}

ControlState Window::ControlStateOf(UINT id) const {
    const Control* c = FindControl(id);
    return c ? c->state : ControlState{};
}

// Applies `edit` to control `id` and tells the backend when it changed something.
void Window::ChangeControl(UINT id, ControlChange change, const std::function<bool(Control&)>& edit) {
    auto it = m_controls.find(id);
    // `edit` both applies the change and returns whether anything changed. It runs only on a live
    // window with that control, and false means the backend is not called.
    if (m_destroyed || it == m_controls.end() || !edit(it->second)) return;
    ControlImpl(id, it->second, change);
}

void Window::MoveControl(UINT id, const WindowRect& rect) {
    // std::exchange returns the old value, so comparing it with the new one tells whether the
    // field really changed. The field is set either way.
    ChangeControl(id, ControlChange::Rect, [&](Control& c) { return std::exchange(c.options.rect, rect) != rect; });
}

void Window::SetControlText(UINT id, const std::u16string& text) {
    ChangeControl(id, ControlChange::Text, [&](Control& c) { return std::exchange(c.options.text, text) != text; });
}

void Window::SetControlTip(UINT id, const std::u16string& tip) {
    ChangeControl(id, ControlChange::Tip, [&](Control& c) { return std::exchange(c.options.tip, tip) != tip; });
}

void Window::SetControlChecked(UINT id, bool checked) {
    const Control* c = FindControl(id);
    // Unknown ids and controls of other kinds are ignored.
    if (!c || (c->options.kind != ControlKind::RadioButton && c->options.kind != ControlKind::CheckBox)) return;
    // Checking a radio button first unchecks every other radio button of its group. Each of them
    // is reported only if it was checked, because the exchange returns its old value. Unchecking
    // one leaves the group as it is.
    if (checked && c->options.kind == ControlKind::RadioButton) {
        const UINT group = c->options.group;
        for (auto& [other, control] : m_controls)
            if (other != id && control.options.kind == ControlKind::RadioButton && control.options.group == group)
                ChangeControl(other, ControlChange::Checked,
                              [](Control& o) { return std::exchange(o.state.checked, false); });
    }
    ChangeControl(id, ControlChange::Checked, [&](Control& o) { return std::exchange(o.state.checked, checked) != checked; });
}

void Window::EnableControl(UINT id, bool enabled) {
    ChangeControl(id, ControlChange::Enabled, [&](Control& c) {
        if (c.state.enabled == enabled) return false;
        c.state.enabled = enabled;
        // A disabled control cannot stay hovered or pressed; the backend gets both cleared in the
        // same Enabled change.
        if (!enabled) c.state.hover = c.state.pressed = false;
        return true;
    });
}

void Window::ShowControl(UINT id, bool visible) {
    ChangeControl(id, ControlChange::Visible,
                  [&](Control& c) { return std::exchange(c.state.visible, visible) != visible; });
}

void Window::InvalidateControl(UINT id) {
    // This always returns true, so the backend is asked to redraw even though no state changed.
    ChangeControl(id, ControlChange::Redraw, [](Control&) { return true; });
}

void Window::FocusControl(UINT id) {
    // Only a focusable, visible control is passed on. state.focused is not set here; it arrives
    // through NotifyControlState.
    ChangeControl(id, ControlChange::Focus, [](Control& c) { return c.options.focusable && c.state.visible; });
}

void Window::NotifyControlChecked(UINT id, bool checked) {
    const Control* c = FindControl(id);
    // A report that matches the stored state fires nothing. The kind is read before
    // SetControlChecked changes anything.
    if (m_destroyed || !c || c->state.checked == checked) return;
    const ControlKind kind = c->options.kind;
    SetControlChecked(id, checked);
    // A check box fires OnCommand both ways. A radio button fires it only when it is checked, so
    // the partner it unchecks stays silent.
    if (kind == ControlKind::CheckBox || checked) m_events.OnCommand(*this, id);
}

void Window::NotifyControlState(UINT id, bool hover, bool pressed, bool focused) {
    auto it = m_controls.find(id);
    if (m_destroyed || it == m_controls.end()) return;
    ControlState& s = it->second.state;
    // These are stored without a backend call or an event. The owner sees them only as
    // OnPaintControl's state.
    s.hover = hover;
    s.pressed = pressed;
    s.focused = focused;
}

void Window::NotifyCommand(UINT id) {
    const Control* c = FindControl(id);
    // Clicks on a disabled or hidden control are dropped.
    if (!m_destroyed && c && c->state.enabled && c->state.visible) m_events.OnCommand(*this, id);
}

void Window::NotifyPaintControl(UINT id, cairo_t* cr, int width, int height) {
    const Control* c = FindControl(id);
    if (!m_destroyed && c) m_events.OnPaintControl(*this, id, cr, width, height, c->state);
}

void Window::SetTimer(UINT id, UINT ms) {
    if (m_destroyed) return;
    // A new period restarts the timer, as a repeated SetTimer does on Windows.
    ZRTimer::EraseTimerCallback(m_timerSink.Get(), id);
    // A period of 0 becomes 1 ms.
    if (FAILED(ZRTimer::SetInterval(std::max<UINT>(ms, 1), m_timerSink.Get(), id))) return;
    // An id is listed once, however often it is set.
    if (std::find(m_timers.begin(), m_timers.end(), id) == m_timers.end()) m_timers.push_back(id);
}

void Window::KillTimer(UINT id) {
    ZRTimer::EraseTimerCallback(m_timerSink.Get(), id);
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), id), m_timers.end());
}

bool Window::HasTimer(UINT id) const { return std::find(m_timers.begin(), m_timers.end(), id) != m_timers.end(); }

void Window::OnTimerTick(DWORD id) {
    // Ticks after Destroy are dropped.
    if (!m_destroyed) m_events.OnTimer(*this, id);
}

LRESULT Window::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_destroyed) return 0;
    LRESULT result = 0;
    // An unhandled message answers 0, whatever the owner wrote to result.
    if (!m_events.OnMessage(*this, msg, wParam, lParam, result)) return 0;
    return result;
}

// After Destroy the handle is unregistered, so the system refuses the message and queues nothing.
void Window::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) { m_system.PostMessage(m_handle, msg, wParam, lParam); }

void Window::Destroy() {
    if (m_destroyed) return;
    // The owner hears of it while the window still answers; nothing after.
    m_events.OnDestroy(*this);
    m_destroyed = true;
    m_visible = false;
    m_timerSink->Detach();
    ZRTimer::EraseAll(m_timerSink.Get());
    m_timers.clear();
    m_system.Unregister(m_handle);
    // DestroyImpl runs before the controls are cleared, so the backend can still look them up.
    DestroyImpl();
    m_controls.clear();
    m_controlOrder.clear();
}

void Window::NotifyGeometry(const WindowRect& rect, ShowState state) {
    if (m_destroyed) return;
    // Unlike Move, a change of show state alone also fires OnSize. Minimising at the same size,
    // for example, reports Minimized.
    const bool changed = state != m_state || rect.Width() != m_rect.Width() || rect.Height() != m_rect.Height();
    // The rectangle is stored even when only the position changed.
    m_rect = rect;
    m_state = state;
    if (changed) m_events.OnSize(*this, state, rect.Width(), rect.Height());
}

void Window::NotifyActive(bool active) {
    // Repeated activation reports are dropped.
    if (m_destroyed || active == m_active) return;
    m_active = active;
    m_events.OnActivate(*this, active);
}

void Window::NotifyMouse(const MouseEvent& event) {
    if (!m_destroyed) m_events.OnMouse(*this, event);
}

bool Window::NotifyKey(const KeyEvent& event) { return !m_destroyed && m_events.OnKey(*this, event); }

void Window::NotifyPaint(cairo_t* cr) {
    if (!m_destroyed) m_events.OnPaint(*this, cr);
}

void Window::NotifyCloseRequest() {
    if (!m_destroyed) m_events.OnCloseRequest(*this);
}

WindowSystem::~WindowSystem() = default;

std::unique_ptr<Window> WindowSystem::CreateWindow(IWindowEvents& events, const WindowOptions& options) {
    return CreateWindowImpl(events, options);
}

Window* WindowSystem::Foreground() const { return ForegroundImpl(); }

void WindowSystem::MessageBox(Window* owner, const std::u16string& text, const std::u16string& caption,
                              unsigned type, MessageBoxAnswered answered) {
    // A destroyed owner is passed on as null, so the box becomes modal to the whole program.
    MessageBoxImpl(owner && !owner->IsDestroyed() ? owner : nullptr, text, caption, type, std::move(answered));
}

Window* WindowSystem::Find(std::uint32_t handle) const {
    auto it = m_windows.find(handle);
    return it == m_windows.end() ? nullptr : it->second;
}

LRESULT WindowSystem::SendMessage(std::uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(handle);
    return w ? w->SendMessage(msg, wParam, lParam) : 0;
}

bool WindowSystem::PostMessage(std::uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!Find(handle)) return false;
    // The handle is looked up again when the message runs: a window destroyed meanwhile (and
    // its system, through the alive token) simply misses it.
    std::weak_ptr<int> alive = m_alive;
    // `this` is captured raw, so the weak token is checked first. It expires when m_alive goes
    // away with the system.
    MainLoop::Post([this, alive, handle, msg, wParam, lParam] {
        if (alive.expired()) return;
        // The handle is looked up again, so a window unregistered meanwhile misses the message.
        if (Window* w = Find(handle)) w->SendMessage(msg, wParam, lParam);
    });
    return true;
}

std::uint32_t WindowSystem::Register(Window* window) {
    // Post-increment: the first window gets 0x10 and the next one 0x11.
    const std::uint32_t handle = m_nextHandle++;
    m_windows[handle] = window;
    return handle;
}

void WindowSystem::Unregister(std::uint32_t handle) { m_windows.erase(handle); }
