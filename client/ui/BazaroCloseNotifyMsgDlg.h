#pragma once
// The close prompt: asked at exit while conversations are open. The agent chooses to end them
// all or keep them, and may ask not to be asked again; OK stores both choices for the agent
// and lets the exit go on, anything else keeps the program running.
#include "client/ui/SkinButton.h"
#include "client/ui/SkinCaption.h"
#include "client/ui/SkinDialog.h"

#include "com/WinTypes.h"
#include "platform/window/Window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CAgentSettings;

class CBazaroCloseNotifyMsgDlg final : public IWindowEvents {
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 170;
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    static constexpr unsigned int kIdText = 1002;
    static constexpr unsigned int kIdKeepAll = 1025;
    static constexpr unsigned int kIdEndAll = 1026;
    static constexpr unsigned int kIdDoNotAsk = 1027;
    /// RGB(225, 238, 247).
    static constexpr std::uint32_t kBodyColour = 0xE1EEF7;
    static constexpr const char* kTitle = "关闭提示";
    static constexpr const char* kText =
        "退出系统时是否关闭所有正在会话的客户？            注：未关闭的会话无法被其他工号接入。";

    /// The radio checked when the prompt opens: 1025 + the stored "CloseAllorReserve", or 1025
    /// (keep all) when that is outside 0...1.
    static unsigned int PreselectedRadio(DWORD closeAllorReserve);
    /// "不再提醒" is checked when the prompt opens unless "CloseTips" is 1.
    static bool DoNotAskPreset(DWORD closeTips) { return closeTips != 1; }

    using tagRect = SkinDialog::tagRect;
    /// Control rectangles for a client area of w x h (ids as above).
    static tagRect ControlRect(unsigned int nId, int w, int h);

    /// The prompt's window comes from `windows`; the choices OK stores go to `settings`, under
    /// the current agent's section.
    CBazaroCloseNotifyMsgDlg(WindowSystem& windows, CAgentSettings& settings);
    ~CBazaroCloseNotifyMsgDlg() override;
    CBazaroCloseNotifyMsgDlg(const CBazaroCloseNotifyMsgDlg&) = delete;
    CBazaroCloseNotifyMsgDlg& operator=(const CBazaroCloseNotifyMsgDlg&) = delete;

    /// Called once with kIdOk (go on exiting) or kIdCancel (stay: Cancel, the close button,
    /// Esc, the desktop's close, or the window taken away unanswered).
    using Answered = std::function<void(int result)>;
    /// Shows the prompt above every window, modal, and returns at once: the answer goes to
    /// `answered` (no nested loop runs meanwhile). False when a prompt is already open: it is
    /// brought forward instead, and its own answer stands.
    bool Ask(Answered answered);
    /// Answers the prompt with `result` (kIdOk stores the choices first) and takes it down
    /// once the current callback has returned. Ignored when the prompt is not open or already
    /// answered.
    void EndDialog(int result);

    /// Shown and not yet answered.
    bool Running() const { return m_window && !m_window->IsDestroyed() && !m_bAnswered; }
    /// The prompt's window, from Ask until it goes (the next Ask or the prompt's end).
    Window& Wnd() { return *m_window; }
    bool HasWindow() const { return m_window != nullptr; }

    // IWindowEvents
    void OnCloseRequest(Window&) override;
    void OnSize(Window&, ShowState, int width, int height) override;
    void OnMouse(Window&, const MouseEvent& event) override;
    bool OnKey(Window&, const KeyEvent& key) override;
    void OnPaint(Window&, cairo_t* cr) override;
    void OnCommand(Window&, UINT id) override;
    void OnPaintControl(Window&, UINT id, cairo_t* cr, int width, int height, const ControlState& state) override;
    void OnDestroy(Window&) override;

private:
    void Create();
    void AddControls();
    void OnOk();
    void DestroyWindow();

    WindowSystem& m_windows;
    CAgentSettings& m_settings;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<CSkinCaption> m_caption;
    CxSkinButton m_cancelButton;
    CxSkinButton m_okButton;
    CSkinBitmap m_picture;
    Answered m_answered;
    bool m_bAnswered = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
