#pragma once
// What the push receiver needs from the layers above it: the page, the notification popup,
// sounds, the failure-report queue, the login window and the agent's two push settings. The
// application implements it (the desktop client), as does lanyx-agent's console; the receiver
// only borrows it.
//
// Every call comes from a top-level task (the page-call port's queue), never from inside the
// socket callback that received the push, except PlaySound and the two settings, which must
// answer at once (a sound is started, not waited for).
#include "com/Variant.h"

#include <string>

class IPushHost {
public:
    /// The program's WAVE resources, by id.
    enum class PushSound { NewMessage = 162, NewCase = 163 };

    virtual ~IPushHost() = default;

    /// The application's forwarding page call: calls `name` in the current script target with
    /// `count` arguments held last first in `args`; `result` may be null. 1 when the target
    /// ran it, 0 when it failed; with no script target it shows the message box of the
    /// forwarding call and returns 0. Pumps the main loop until the page answers.
    virtual int CallJavaScript(const std::u16string& name, VARIANT* args, UINT count, VARIANT* result) = 0;
    /// Opens the login window on `url`.
    virtual void ShowLoginWindow(const std::u16string& url) = 0;
    /// Shows a pushed notice (title, HTML text, link) in the notification popup.
    virtual void ShowNotifyMsg(const std::u16string& title, const std::u16string& content,
                               const std::u16string& url) = 0;
    /// Starts playing a sound and returns at once.
    virtual void PlaySound(PushSound sound) = 0;
    /// Appends an entry to the failure-report queue.
    virtual void AppendCgiInfo(int code, int value, const std::u16string& note, const std::u16string& message) = 0;
    /// The agent's "AlterAudio" setting: sounds on.
    virtual bool GetAlterAudio() = 0;
    /// The agent's "ShowTips" setting: pushed notices shown.
    virtual bool GetShowTips() = 0;
};
