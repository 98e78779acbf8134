#pragma once
// What the session needs from the layers above it: the application's windows, the page, the
// tray and the IM platform's API module. The application implements it; the session only
// borrows it.
//
// Page calls follow the page-call port's rule (client/web/PageCallPort.h): from a timer or
// socket callback they are posted with the steps after them (MainLoop::PostTopLevel), so
// es_forceLogout comes before the login window and es_logoutByDisconnect before the relogin page.
#include "com/Variant.h"

#include <string>

class ISessionHost {
public:
    enum class TrayState { SignedOut, SignedIn };

    virtual ~ISessionHost() = default;

    /// Closes the login window and shows the main frame.
    virtual void ShowMainWindow() = 0;
    /// Opens the login window on `url`.
    virtual void ShowLoginWindow(const std::u16string& url) = 0;
    /// Calls a page function of the current script target. `args` holds `count` arguments,
    /// last first; `result` may be null. 1 when the call was made, else 0. Pumps the main loop
    /// until the page answers (see above).
    virtual int CallJavaScript(const std::u16string& name, VARIANT* args, UINT count, VARIANT* result) = 0;
    virtual void SetTrayState(TrayState state) = 0;
    /// The API module manager's `Login`; nothing when the module is not loaded.
    virtual void ApiLogin(const std::u16string& uinText, DWORD uin) = 0;
    /// The API module's `EnableVBZ`; nothing when the module is not loaded.
    virtual void ApiEnableVBZ(BOOL enable) = 0;
    /// Reads the agent's four settings under "<boss>(<worker>)" with their defaults and hands
    /// each to its setter, which writes it back.
    virtual void LoadAgentSettings(DWORD bossId, DWORD workerId) = 0;
};
