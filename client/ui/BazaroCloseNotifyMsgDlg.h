#pragma once
// The close prompt: asked at exit while conversations are open. The agent chooses to end them
// all or keep them, and may ask not to be asked again; OK stores both choices for the agent
// and lets the exit go on, anything else keeps the program running.
#include "client/ui/OwnerDrawNC.h"
#include "client/ui/SkinButton.h"
#include "client/ui/SkinDialog.h"

#include "com/WinTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CAgentSettings;

typedef struct _GtkToggleButton GtkToggleButton;

class CBazaroCloseNotifyMsgDlg final : public COwnerDrawNC, public ISkinFrameEvents {
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 170;
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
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
    /// Control rectangles for a client area of w x h (ids as above; the text is 1002).
    static tagRect ControlRect(unsigned int nId, int w, int h);

    /// The choices OK stores go to `settings`, under the current agent's section.
    explicit CBazaroCloseNotifyMsgDlg(CAgentSettings& settings);
    ~CBazaroCloseNotifyMsgDlg() override;
    CBazaroCloseNotifyMsgDlg(const CBazaroCloseNotifyMsgDlg&) = delete;
    CBazaroCloseNotifyMsgDlg& operator=(const CBazaroCloseNotifyMsgDlg&) = delete;

    /// Called once with kIdOk (go on exiting) or kIdCancel (stay: Cancel, the close button,
    /// Esc or the desktop's close); never when the prompt is destroyed unanswered.
    using Answered = std::function<void(int result)>;
    /// Shows the prompt above every window, modal, and returns at once: the answer goes to
    /// `answered` (no nested loop runs meanwhile). False when it could not be shown (the caller
    /// goes on with the stored choices) or is already shown (then it is brought forward).
    bool Ask(Answered answered);
    /// Answers the prompt with `result` (kIdOk stores the choices first) and takes it down.
    /// Ignored when the prompt is not shown or already answered.
    void EndDialog(int result);

    // While the prompt runs: its window and controls, for the desktop's events and tests.
    GtkWindow* Window() const { return m_window; }
    GtkToggleButton* Radio(unsigned int nId) const;
    GtkToggleButton* DoNotAskBox() const { return m_doNotAsk; }
    CxSkinButton& OkButton() { return m_okButton; }
    CxSkinButton& CancelButton() { return m_cancelButton; }
    /// Shown and not yet answered.
    bool Running() const { return m_window != nullptr && !m_bAnswered; }

    // COwnerDrawNC: the picture beside the question.
    void OnPaintExtra(cairo_t* cr, int w, int h) override;
    // ISkinFrameEvents
    void OnSkinCommand(unsigned int nCommand) override;
    void OnCaptionRightClick(int, int, int) override {}

private:
    struct Signals;
    friend struct Signals;

    bool Create();
    void OnOk();
    void Layout(int w, int h);
    void DestroyWindow();

    CAgentSettings& m_settings;
    CxSkinButton m_cancelButton;
    CxSkinButton m_okButton;
    CSkinBitmap m_picture;
    GtkWindow* m_window = nullptr;
    GtkWidget* m_content = nullptr;
    GtkWidget* m_text = nullptr;
    GtkToggleButton* m_endAll = nullptr;
    GtkToggleButton* m_keepAll = nullptr;
    GtkToggleButton* m_doNotAsk = nullptr;
    Answered m_answered;
    bool m_bAnswered = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_nLaidOutWidth = 0, m_nLaidOutHeight = 0;
};
