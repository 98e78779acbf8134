#pragma once
// The in-memory desktop: windows with position, size, visibility, show state and focus, a work
// area, and the user's clicks, keys and message-box answers set by tests. It fires the same
// events as the GTK desktop, only on change.
#include "platform/window/Window.h"

typedef struct _cairo_surface cairo_surface_t;

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HeadlessWindowSystem final : public WindowSystem {
public:
    HeadlessWindowSystem();
    ~HeadlessWindowSystem() override;

    struct MessageBoxRecord {
        std::u16string text;
        std::u16string caption;
        unsigned type = 0;
        std::uint32_t owner = 0;
    };

    void SetWorkArea(const WindowRect& area) { m_workArea = area; }
    /// Gives the focus to `window`, or to another program when null.
    void SetForeground(Window* window);

    // The user's input, delivered as the real desktop delivers it.
    void Click(Window& window, const MouseEvent& event);
    /// True when the window or a control took the key: unless the window swallows it, Tab
    /// moves the focus to the next focusable control and Space or Enter clicks the focused one.
    bool PressKey(Window& window, const KeyEvent& event);
    /// The desktop's close request (window list, Alt+F4).
    void RequestClose(Window& window);
    /// The user minimises, maximises or restores through the desktop.
    void SetShowState(Window& window, ShowState state);

    /// The user clicks control `id` (nothing when it is hidden or disabled): a button reports
    /// its command, a radio button is checked, a check box changes.
    void ClickControl(Window& window, UINT id);
    /// The pointer comes over control `id` or leaves it.
    void HoverControl(Window& window, UINT id, bool hover);
    /// The control with the keyboard focus; 0 for none.
    UINT FocusedControl(const Window& window) const;
    /// Paints the window, then its visible buttons at their places, into a new image surface of
    /// the window's size (the caller destroys it).
    cairo_surface_t* Render(Window& window);

    /// Answers for the next message boxes, in order, given as soon as each is shown; kIdOk (or
    /// kIdYes) when none is queued.
    void QueueMessageBoxAnswer(int answer) { m_answers.push_back(answer); }
    std::size_t OpenMessageBoxes() const override { return 0; }
    const std::vector<MessageBoxRecord>& MessageBoxes() const { return m_boxes; }
    void ClearMessageBoxes() { m_boxes.clear(); }

    /// What the display allows; by default what X11 allows. Without raiseWithoutToken,
    /// BringToForeground without a token shows the window but leaves the focus where it is.
    void SetCapabilities(const DisplayCapabilities& capabilities) { m_capabilities = capabilities; }
    /// The activation token of the last BringToForeground of any window (empty: none given).
    const std::string& LastActivationToken() const { return m_lastToken; }

    /// The corner a window is held to when it was made as a layer surface (a corner popup on
    /// a display with layerSurfaces); empty for a window placed by its rectangle.
    std::optional<WindowOptions::Corner> LayerAnchor(const Window& window) const;

    /// How often a window asked to be dragged or to show the window menu.
    int MoveDrags(const Window& window) const;
    int SystemMenus(const Window& window) const;

private:
    class HeadlessWindow;
    friend class HeadlessWindow;

    std::unique_ptr<Window> CreateWindowImpl(IWindowEvents& events, const WindowOptions& options) override;
    Window* ForegroundImpl() const override { return Find(m_foreground); }
    WindowRect WorkAreaImpl() const override { return m_workArea; }
    DisplayCapabilities CapabilitiesImpl() const override { return m_capabilities; }
    void MessageBoxImpl(Window* owner, const std::u16string& text, const std::u16string& caption, unsigned type,
                        MessageBoxAnswered answered) override;

    HeadlessWindow* Headless(Window& window);
    void Activate(std::uint32_t handle);
    /// A layer surface gives the keyboard back to the window that had it before.
    void ReleaseLayerKeyboard(HeadlessWindow& window);

    WindowRect m_workArea = WindowRect::FromSize(0, 0, 1280, 984);
    std::uint32_t m_foreground = 0;
    DisplayCapabilities m_capabilities;
    std::string m_lastToken;
    std::deque<int> m_answers;
    std::vector<MessageBoxRecord> m_boxes;
};
