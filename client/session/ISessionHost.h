#pragma once
// What the session and the push receiver need from the layers above them: the page, the
// windows, the desktop's effects (sounds, the notification popup, the tray) and the IM
// platform's API module. The desktop application implements it, as does lanyx-agent's console;
// the session only borrows it. The effects a host has no use for do nothing by default.
//
// Page calls follow the page-call port's rule (client/web/PageCallPort.h): from a timer or
// socket callback they are posted with the steps after them (MainLoop::PostTopLevel), so
// es_forceLogout comes before the login window and es_logoutByDisconnect before the relogin
// page. PlaySound and the two settings answer at once from anywhere (a sound is started, not
// waited for).
#include "com/Variant.h"

#include <span>
#include <string>

/// Arguments of a page call in the page's order (the first parameter first).
using PageArgs = std::span<const VARIANT>;

class ISessionHost {
public:
    enum class TrayState { SignedOut, SignedIn };
    /// The program's WAVE resources, by id.
    enum class PushSound { NewMessage = 162, NewCase = 163 };

    virtual ~ISessionHost() = default;

    /// The forwarding page call on the current script target; `result` may be null. 1 when
    /// the page ran it (or, from outside the top level, it was queued), 0 when it failed; with
    /// no script target the application also shows its message box.
    virtual int CallPage(const std::u16string& name, PageArgs args, VARIANT* result) = 0;
    /// Opens the login window on `url`.
    virtual void ShowLoginWindow(const std::u16string& url) = 0;
    /// Closes the login window and shows the main frame.
    virtual void ShowMainWindow() {}

    /// Shows a pushed notice (title, HTML text, link) in the notification popup.
    virtual void ShowNotifyMsg(const std::u16string& title, const std::u16string& content, const std::u16string& url) {
        (void)title, (void)content, (void)url;
    }
    /// Starts playing a sound and returns at once.
    virtual void PlaySound(PushSound) {}
    /// The agent's "AlterAudio" setting: sounds on.
    virtual bool GetAlterAudio() { return false; }
    /// The agent's "ShowTips" setting: pushed notices shown.
    virtual bool GetShowTips() { return true; }
    virtual void SetTrayState(TrayState) {}
    /// Appends an entry to the failure-report queue.
    virtual void AppendCgiInfo(int code, int value, const std::u16string& note, const std::u16string& message) {
        (void)code, (void)value, (void)note, (void)message;
    }

    /// The API module manager's `Login`; nothing when the module is not loaded.
    virtual void ApiLogin(const std::u16string& uinText, DWORD uin) { (void)uinText, (void)uin; }
    /// The API module's `EnableVBZ`; nothing when the module is not loaded.
    virtual void ApiEnableVBZ(BOOL) {}
    /// Reads the agent's four settings under "<boss>(<worker>)" with their defaults and hands
    /// each to its setter, which writes it back.
    virtual void LoadAgentSettings(DWORD bossId, DWORD workerId) { (void)bossId, (void)workerId; }
};
