#pragma once
// Top-level windows of the desktop client: numbered messages, per-window timers, showing,
// foreground, text and rectangles, painting, input, child controls (buttons the owner paints,
// labels, radio buttons, check boxes) and a slot for one native child (the web view). Public calls are plain functions that keep the shared state and forward to a backend's
// hooks: GTK 3 (WindowGtk.h) or an in-memory desktop for tests (WindowHeadless.h). Either
// backend reports changes through the same Notify* calls, which fire the window's events only
// when something really changed.
#include "com/ComBase.h"
#include "com/WinTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

typedef struct _cairo cairo_t;

class Window;
class WindowSystem;
template <class T>
class CZRTimerCallback;

/// Message numbers the client's windows exchange.
namespace WindowMessage {
constexpr UINT kClose = 0x0010;
constexpr UINT kSysCommand = 0x0112;
constexpr UINT kUser = 0x0400;
/// Right button on a frame's caption (posted before its system menu opens).
constexpr UINT kCaptionRightClick = kUser + 9;
/// The tray icon's callback.
constexpr UINT kTrayCallback = kUser + 131;
/// Restore and activate the main frame.
constexpr UINT kRestoreActivate = 2024;
}  // namespace WindowMessage

/// System-command ids (the first parameter of kSysCommand).
namespace SysCommand {
constexpr UINT kMinimize = 0xF020;
constexpr UINT kMaximize = 0xF030;
constexpr UINT kClose = 0xF060;
constexpr UINT kRestore = 0xF120;
constexpr UINT kFirst = 0xF000;
constexpr UINT kLast = 0xF180;
}  // namespace SysCommand

struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const WindowRect&) const = default;
    static WindowRect FromSize(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }
};

enum class ShowState { Normal, Minimized, Maximized };

enum class ShowCommand {
    Hide,
    Show,            ///< shown in its current state, activated
    ShowNoActivate,  ///< shown without taking the focus (popups)
    Normal,          ///< shown and restored from minimised or maximised
    Minimize,
    Maximize,
};

enum class MouseButton { Left, Middle, Right };
enum class MouseAction { Down, Up, DoubleClick };

struct MouseEvent {
    MouseButton button = MouseButton::Left;
    MouseAction action = MouseAction::Down;
    int x = 0;  ///< window coordinates
    int y = 0;
    int rootX = 0;  ///< screen coordinates
    int rootY = 0;
    std::uint32_t time = 0;
};

enum KeyModifier : unsigned { kModShift = 1, kModCtrl = 2, kModAlt = 4 };

struct KeyEvent {
    /// Letters and digits as their upper-case ASCII code (the virtual-key code), anything
    /// else as the toolkit's key value.
    unsigned key = 0;
    unsigned modifiers = 0;
    /// The window's content (SetContent) has the keyboard: the key goes on to it unless the
    /// owner swallows it.
    bool toContent = false;
};

enum MessageBoxType : unsigned {
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbYesNo = 0x4,
    kMbIconError = 0x10,
    kMbIconQuestion = 0x20,
    kMbIconWarning = 0x30,
    kMbIconInformation = 0x40,
};
enum : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

/// Child controls of a window's client area. The GTK backend makes each a real widget, so the
/// keyboard, tooltips and an accessible object (role, name, description, action, states) come
/// with it; the headless backend keeps the same state and takes the user's input from tests.
enum class ControlKind {
    Button,       ///< a push button the window's owner paints (IWindowEvents::OnPaintControl)
    PushButton,   ///< a push button the desktop draws, showing its text
    Link,         ///< an address shown as a link; its click is a command like a button's
    Label,        ///< static text, wrapped to its width
    RadioButton,  ///< checking one unchecks the others of its group
    CheckBox,
};

struct ControlOptions {
    ControlKind kind = ControlKind::Button;
    WindowRect rect;      ///< in window coordinates
    std::u16string text;  ///< the shown text; a painted button's accessible name
    std::u16string tip;   ///< tooltip and accessible description
    UINT group = 0;       ///< radio buttons sharing a group
    bool focusable = true;
    bool handCursor = false;
    bool centred = false;      ///< a label's text centred in its width
    std::string font;          ///< a Pango description for the text; empty: the desktop's
    std::uint32_t colour = 0;  ///< the text's colour, 0xRRGGBB
};

/// What a control shows now. Hover and pressed come from the pointer, focused from the
/// keyboard (set only while the focus is to be seen).
struct ControlState {
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool hover = false;
    bool pressed = false;
    bool focused = false;
    bool operator==(const ControlState&) const = default;
};

/// What a window tells its owner. Every event has a harmless default.
class IWindowEvents {
public:
    virtual ~IWindowEvents() = default;
    /// A message sent or posted to the window. Return true when handled (result is then the
    /// answer of SendMessage).
    virtual bool OnMessage(Window&, UINT msg, WPARAM, LPARAM, LRESULT& result) {
        (void)msg, (void)result;
        return false;
    }
    virtual void OnTimer(Window&, UINT id) { (void)id; }
    /// The desktop asks the window to close (window list, Alt+F4). Nothing closes by itself:
    /// the owner decides, as for the system close command.
    virtual void OnCloseRequest(Window&) {}
    /// The size or the show state changed.
    virtual void OnSize(Window&, ShowState, int width, int height) { (void)width, (void)height; }
    virtual void OnActivate(Window&, bool active) { (void)active; }
    virtual void OnMouse(Window&, const MouseEvent&) {}
    /// Before the focused child sees the key. Return true to swallow it.
    virtual bool OnKey(Window&, const KeyEvent&) { return false; }
    /// Paints the window's own surface; the controls and the native child are drawn over it.
    virtual void OnPaint(Window&, cairo_t*) {}
    /// A control was used: a button clicked (pointer, Space or Enter, an assistive technology's
    /// action), a radio button checked or a check box changed (the new state is already set).
    virtual void OnCommand(Window&, UINT id) { (void)id; }
    /// Paints button `id` into (0, 0, width, height) as `state` says.
    virtual void OnPaintControl(Window&, UINT id, cairo_t*, int width, int height, const ControlState& state) {
        (void)id, (void)width, (void)height, (void)state;
    }
    /// The window is going away; no event follows.
    virtual void OnDestroy(Window&) {}
};

struct WindowOptions {
    WindowRect rect = WindowRect::FromSize(0, 0, 254, 561);
    std::u16string text;
    /// A popup is never listed in the taskbar and never takes the focus when shown; only
    /// BringToForeground gives it the keyboard, until it loses it.
    bool popup = false;
    /// A dialog is never listed in the taskbar, keeps its size and, while shown, takes the
    /// program's input from its other windows.
    bool dialog = false;
    /// The window this one belongs to, or null: the new window stays above it, and a
    /// compositor that places windows itself shows it over its owner (a transient window).
    const Window* owner = nullptr;
    /// The desktop may not resize the window: a tiling compositor floats it at its own size
    /// instead of stretching it over a tile.
    bool fixedSize = false;
    /// A popup held to the work area's bottom-right corner. Where the display makes layer
    /// surfaces it becomes one, above every window, `right` and `bottom` pixels from the
    /// corner's edges (Move then only sizes it), and takes the keyboard only from
    /// BringToForeground until it is hidden, deactivated or given a key it does not use.
    /// Elsewhere it is an ordinary popup at `rect`.
    struct Corner {
        int right = 0;
        int bottom = 0;
        bool operator==(const Corner&) const = default;
    };
    std::optional<Corner> corner;
};

class Window {
public:
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowSystem& System() const { return m_system; }
    /// A number naming the window while it exists (never 0, never reused in a run).
    std::uint32_t Handle() const { return m_handle; }

    void Show(ShowCommand command);
    bool IsVisible() const { return m_visible; }
    /// The handle of the window this one belongs to (WindowOptions::owner), or 0.
    std::uint32_t OwnerHandle() const { return m_ownerHandle; }
    bool FixedSize() const { return m_fixedSize; }
    ShowState State() const { return m_state; }

    void SetText(const std::u16string& text);
    const std::u16string& Text() const { return m_text; }

    /// The window's rectangle on the screen.
    WindowRect Rect() const { return m_rect; }
    void Move(const WindowRect& rect);
    /// Centres the window on the work area.
    void Center();

    /// Shows the window if needed and makes it the active window with the keyboard focus.
    /// `activationToken` is the desktop's permission to take the focus (a startup id handed on
    /// by the program the user started); without one a display that refuses to raise windows
    /// by themselves (DisplayCapabilities::raiseWithoutToken) may leave the window behind.
    void BringToForeground(const std::string& activationToken = {});
    bool IsForeground() const;
    void SetKeepAbove(bool above);
    bool KeepAbove() const { return m_keepAbove; }
    /// Asks for the user's attention in the taskbar (the urgency hint).
    void SetUrgent(bool urgent);
    bool Urgent() const { return m_urgent; }

    /// Schedules a repaint of the whole window.
    void Invalidate();
    /// Lets the user drag the window by the pointer that pressed `press` (a Down event).
    void BeginMoveDrag(const MouseEvent& press);
    /// Opens the desktop's window menu at the pointer; false when the desktop has none.
    bool ShowSystemMenu(const MouseEvent& press);

    /// Puts a native child widget (a GtkWidget*, or any token for the headless backend) into
    /// the client area, replacing the previous one.
    void SetContent(void* widget);
    void* Content() const { return m_content; }
    /// Where the child sits, in window coordinates.
    void PlaceContent(const WindowRect& rect);
    WindowRect ContentRect() const { return m_contentRect; }

    /// Adds control `id` (replacing one of that id), shown and enabled.
    void AddControl(UINT id, const ControlOptions& options);
    bool HasControl(UINT id) const { return m_controls.count(id) != 0; }
    /// The controls' ids in the order they were added (the keyboard's order).
    std::vector<UINT> Controls() const;
    /// Defaults for a control that does not exist.
    ControlOptions ControlOptionsOf(UINT id) const;
    ControlState ControlStateOf(UINT id) const;
    void MoveControl(UINT id, const WindowRect& rect);
    void SetControlText(UINT id, const std::u16string& text);
    void SetControlTip(UINT id, const std::u16string& tip);
    /// Checks or unchecks a radio button or check box without OnCommand.
    void SetControlChecked(UINT id, bool checked);
    void EnableControl(UINT id, bool enabled);
    void ShowControl(UINT id, bool visible);
    /// Schedules a repaint of a painted button.
    void InvalidateControl(UINT id);
    /// Gives the keyboard focus to the control.
    void FocusControl(UINT id);

    /// Calls the window's OnTimer(id) every `ms` (at least 1) on the main loop, replacing any
    /// timer `id` of this window. Time comes from the runtime's clock, so tests can drive it.
    void SetTimer(UINT id, UINT ms);
    void KillTimer(UINT id);
    bool HasTimer(UINT id) const;

    /// Handles the message now; 0 when the window did not handle it.
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    /// Queues the message to run at the top of the main loop (after what is running now);
    /// dropped when the window is destroyed first.
    void PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    /// Destroys the native window now: OnDestroy runs, timers stop, the handle goes stale.
    /// The object itself stays until its owner deletes it.
    void Destroy();
    bool IsDestroyed() const { return m_destroyed; }

protected:
    Window(WindowSystem& system, IWindowEvents& events, const WindowOptions& options);

    // Backend hooks. They change the native window; the state above is already updated.
    virtual void ShowImpl(ShowCommand command) = 0;
    virtual void SetTextImpl(const std::u16string& text) = 0;
    virtual void MoveImpl(const WindowRect& rect) = 0;
    virtual void ForegroundImpl(const std::string& activationToken) = 0;
    virtual void KeepAboveImpl(bool above) = 0;
    virtual void UrgentImpl(bool urgent) = 0;
    virtual void InvalidateImpl() = 0;
    virtual void MoveDragImpl(const MouseEvent& press) = 0;
    virtual bool SystemMenuImpl(const MouseEvent& press) = 0;
    virtual void SetContentImpl(void* oldWidget, void* widget) = 0;
    virtual void PlaceContentImpl(const WindowRect& rect) = 0;
    virtual void DestroyImpl() = 0;

public:
    enum class ControlChange { Added, Rect, Text, Tip, Checked, Enabled, Visible, Redraw, Focus };
    struct Control {
        ControlOptions options;
        ControlState state;
    };

protected:
    /// Control `id` was added or changed as `change` says; `control` holds its new state.
    virtual void ControlImpl(UINT id, const Control& control, ControlChange change) = 0;

    // What the backend reports; each fires its event only on change.
    void NotifyVisible(bool visible) { m_visible = visible; }
    void NotifyGeometry(const WindowRect& rect, ShowState state);
    void NotifyActive(bool active);
    void NotifyMouse(const MouseEvent& event);
    bool NotifyKey(const KeyEvent& event);
    void NotifyPaint(cairo_t* cr);
    void NotifyCloseRequest();
    /// The user checked or unchecked a radio button or check box. A radio button's group
    /// follows; OnCommand fires for a check box's change and a radio button's checking.
    void NotifyControlChecked(UINT id, bool checked);
    /// Hover, pressed or focused changed on the desktop.
    void NotifyControlState(UINT id, bool hover, bool pressed, bool focused);
    /// A button was clicked.
    void NotifyCommand(UINT id);
    /// Paints button `id` through the owner.
    void NotifyPaintControl(UINT id, cairo_t* cr, int width, int height);
    const Control* FindControl(UINT id) const;

    IWindowEvents& Events() { return m_events; }

private:
    friend class WindowSystem;
    void OnTimerTick(DWORD id);

    WindowSystem& m_system;
    IWindowEvents& m_events;
    std::uint32_t m_handle;
    std::uint32_t m_ownerHandle = 0;
    bool m_fixedSize = false;
    std::u16string m_text;
    WindowRect m_rect;
    ShowState m_state = ShowState::Normal;
    bool m_visible = false;
    bool m_active = false;
    bool m_keepAbove = false;
    bool m_urgent = false;
    bool m_destroyed = false;
    void* m_content = nullptr;
    WindowRect m_contentRect;
    std::vector<UINT> m_timers;
    ComPtr<CZRTimerCallback<Window>> m_timerSink;
    std::map<UINT, Control> m_controls;
    std::vector<UINT> m_controlOrder;
    void ChangeControl(UINT id, ControlChange change, const std::function<bool(Control&)>& edit);
};

/// What the display lets a program do with its own windows. X11 allows all of it; a Wayland
/// compositor keeps most of it to itself.
struct DisplayCapabilities {
    /// Top-level windows go where Move puts them (Wayland places them itself).
    bool placeTopLevels = true;
    /// SetKeepAbove holds a window over the others.
    bool keepAbove = true;
    /// BringToForeground without an activation token really gives the window the focus.
    bool raiseWithoutToken = true;
    /// Surfaces anchored to a screen edge above the windows (a corner popup) can be made.
    bool layerSurfaces = false;
    bool operator==(const DisplayCapabilities&) const = default;
};

/// The desktop the windows live on: window creation, the active window, the work area, modal
/// message boxes and messages addressed by handle.
class WindowSystem {
public:
    virtual ~WindowSystem();
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;

    /// A new top-level window without system decorations, hidden. `events` must outlive it.
    std::unique_ptr<Window> CreateWindow(IWindowEvents& events, const WindowOptions& options);

    /// The window that has the keyboard focus, when it is one of ours.
    Window* Foreground() const;
    /// The usable part of the primary screen (without panels).
    WindowRect WorkArea() const { return WorkAreaImpl(); }
    DisplayCapabilities Capabilities() const { return CapabilitiesImpl(); }

    /// Called once with kIdOk, kIdCancel, kIdYes or kIdNo (closing the box counts as Cancel,
    /// or No for yes/no); never called when the box is taken down unanswered (shutdown).
    using MessageBoxAnswered = std::function<void(int answer)>;
    /// Shows a message box, modal to its owner (to the whole program without one), and
    /// returns at once; the answer goes to `answered`. No nested loop runs meanwhile.
    void MessageBox(Window* owner, const std::u16string& text, const std::u16string& caption, unsigned type,
                    MessageBoxAnswered answered = {});
    /// Message boxes shown and not yet answered.
    virtual std::size_t OpenMessageBoxes() const = 0;

    /// The window of a handle, or null when it is gone.
    Window* Find(std::uint32_t handle) const;
    /// SendMessage/PostMessage by handle; 0 / false when there is no such window.
    LRESULT SendMessage(std::uint32_t handle, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(std::uint32_t handle, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    WindowSystem() = default;

    virtual std::unique_ptr<Window> CreateWindowImpl(IWindowEvents& events, const WindowOptions& options) = 0;
    virtual Window* ForegroundImpl() const = 0;
    virtual WindowRect WorkAreaImpl() const = 0;
    virtual DisplayCapabilities CapabilitiesImpl() const = 0;
    virtual void MessageBoxImpl(Window* owner, const std::u16string& text, const std::u16string& caption,
                                unsigned type, MessageBoxAnswered answered) = 0;

    const std::map<std::uint32_t, Window*>& Windows() const { return m_windows; }

private:
    friend class Window;
    std::uint32_t Register(Window* window);
    void Unregister(std::uint32_t handle);

    std::map<std::uint32_t, Window*> m_windows;
    std::uint32_t m_nextHandle = 0x10;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // posted messages hold it weakly
};
