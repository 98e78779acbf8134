/*
 * Forwards the view-facing application interface to the CLanyxApp it was built with. Window and
 * tray queries go through the app's main frame. They return null or false when that frame is
 * missing, destroyed or has no tray. Settings come from the configuration reader, and the session
 * object is created on first use and then kept for the link's lifetime.
 */
#include "app/ViewAppLink.h"

#include "app/LanyxApp.h"

#include "session/LanyxConfig.h"


CViewAppLink::CViewAppLink(CLanyxApp& app) : m_app(app) {}

void CViewAppLink::SetScriptTarget(ILanyxHTMLView* view) { m_app.SetScriptTarget(view); }

int CViewAppLink::CallJavaScript(const std::u16string& name, VARIANT* args, UINT count, VARIANT* result) {
    return m_app.CallJavaScript(name, args, count, result);
}

BOOL CViewAppLink::OpenHomePage(ULONGLONG flags, const std::u16string& host) {
    return m_app.OpenHomePage(flags, host) ? TRUE : FALSE;
}

BOOL CViewAppLink::ShowLoginWindow(const std::u16string& url) { return m_app.OpenLoginWindow(url); }

ISubFrame* CViewAppLink::CreateSubFrame(SubFrameKind kind) { return m_app.CreateSubFrame(kind); }

IWebView* CViewAppLink::CaptureNewWindow(IWebView& opener, const NewWindowRequest& request) {
    return m_app.CaptureNewWindow(opener, request);
}

HWND CViewAppLink::MainWindow() const {
    CMainFrame* frame = m_app.MainFrame();
    // A frame whose window is already destroyed yields no handle, so callers never get a stale
    // HWND.
    if (!frame || frame->Wnd().IsDestroyed()) return nullptr;
    return CApiHostView::ToHwnd(&frame->Wnd());
}

bool CViewAppLink::HasForegroundWindow() const { return m_app.Windows().Foreground() != nullptr; }

bool CViewAppLink::StartTrayAttention() {
    CMainFrame* frame = m_app.MainFrame();
    // Attention starts only while the main window is hidden. A visible window or a missing tray
    // returns false without touching the tray.
    if (!frame || !frame->Tray() || frame->Wnd().IsVisible()) return false;
    return frame->Tray()->StartAttention();
}

void CViewAppLink::StopTrayAnimation() {
    CMainFrame* frame = m_app.MainFrame();
    if (frame && frame->Tray()) frame->Tray()->StopAnimation();
}

std::u16string CViewAppLink::Setting(std::u16string_view section, std::u16string_view key) const {
    return GetConfigString(section, key);
}

IViewSession& CViewAppLink::Session() {
    // Built on the first call over the app's stat logic and reused afterwards, so every caller
    // shares one session object.
    if (!m_session) m_session = std::make_unique<CStatLogicSession>(m_app.StatLogic());
    return *m_session;
}

CAgentSettings& CViewAppLink::AgentSettings() { return m_app.Agent(); }

Profile& CViewAppLink::UserProfile() { return m_app.UserProfile(); }

CCgiInfoQueue& CViewAppLink::CgiReports() { return m_app.CgiQueue(); }
