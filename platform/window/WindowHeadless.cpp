#include "platform/window/WindowHeadless.h"

class HeadlessWindowSystem::HeadlessWindow final : public Window {
public:
    HeadlessWindow(HeadlessWindowSystem& system, IWindowEvents& events, const WindowOptions& options)
        : Window(system, events, options), m_desktop(system), m_popup(options.popup), m_restored(options.rect) {}
    ~HeadlessWindow() override { Destroy(); }

    void Mouse(const MouseEvent& e) { NotifyMouse(e); }
    bool Key(const KeyEvent& e) { return NotifyKey(e); }
    void CloseRequest() { NotifyCloseRequest(); }
    void Active(bool active) { NotifyActive(active); }
    void SetState(ShowState state) {
        if (state == State()) return;
        if (State() == ShowState::Normal) m_restored = Rect();
        WindowRect r = state == ShowState::Maximized ? m_desktop.m_workArea : m_restored;
        NotifyGeometry(r, state);
        if (state == ShowState::Minimized && IsForeground()) m_desktop.Activate(0);
    }

    int drags = 0;
    int menus = 0;

protected:
    void ShowImpl(ShowCommand command) override {
        switch (command) {
            case ShowCommand::Hide:
                if (IsForeground()) m_desktop.Activate(0);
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
        if (command != ShowCommand::ShowNoActivate && !m_popup && State() != ShowState::Minimized)
            m_desktop.Activate(Handle());
    }
    void SetTextImpl(const std::u16string&) override {}
    void MoveImpl(const WindowRect& rect) override {
        if (State() == ShowState::Normal) m_restored = rect;
    }
    void ForegroundImpl() override { m_desktop.Activate(Handle()); }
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
    void DestroyImpl() override {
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

HeadlessWindowSystem::HeadlessWindow* HeadlessWindowSystem::Headless(Window& window) {
    // Every window of this system is one of ours.
    return static_cast<HeadlessWindow*>(&window);
}

void HeadlessWindowSystem::Activate(std::uint32_t handle) {
    if (handle == m_foreground) return;
    const std::uint32_t old = std::exchange(m_foreground, handle);
    if (Window* w = Find(old)) Headless(*w)->Active(false);
    if (Window* w = Find(handle)) Headless(*w)->Active(true);
}

void HeadlessWindowSystem::SetForeground(Window* window) { Activate(window ? window->Handle() : 0); }

void HeadlessWindowSystem::Click(Window& window, const MouseEvent& event) {
    // A press on an inactive window activates it first, as a desktop does.
    if (event.action == MouseAction::Down && window.IsVisible()) Activate(window.Handle());
    Headless(window)->Mouse(event);
}

bool HeadlessWindowSystem::PressKey(Window& window, const KeyEvent& event) { return Headless(window)->Key(event); }

void HeadlessWindowSystem::RequestClose(Window& window) { Headless(window)->CloseRequest(); }

void HeadlessWindowSystem::SetShowState(Window& window, ShowState state) { Headless(window)->SetState(state); }

void HeadlessWindowSystem::MessageBoxImpl(Window* owner, const std::u16string& text, const std::u16string& caption,
                                          unsigned type, MessageBoxAnswered answered) {
    m_boxes.push_back({text, caption, type, owner ? owner->Handle() : 0});
    int answer = (type & 0xF) == kMbYesNo ? kIdYes : kIdOk;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    if (answered) answered(answer);
}

int HeadlessWindowSystem::MoveDrags(const Window& window) const {
    return static_cast<const HeadlessWindow&>(window).drags;
}

int HeadlessWindowSystem::SystemMenus(const Window& window) const {
    return static_cast<const HeadlessWindow&>(window).menus;
}
