#pragma once
// The application as its client views see it. A class of its own because the view's names
// (ShowLoginWindow returning whether it showed) differ from the session's for the same call.
#include "webhost/ILanyxViewApp.h"
#include "webhost/StatLogicSession.h"

class CLanyxApp;

class CViewAppLink final : public ILanyxViewApp {
public:
    explicit CViewAppLink(CLanyxApp& app);

    void SetScriptTarget(ILanyxHTMLView* view) override;
    int CallJavaScript(const std::u16string& name, VARIANT* argsLastFirst, UINT count, VARIANT* result) override;
    BOOL OpenHomePage(ULONGLONG flags, const std::u16string& host) override;
    BOOL ShowLoginWindow(const std::u16string& url) override;
    ISubFrame* CreateSubFrame(SubFrameKind kind) override;
    IWebView* CaptureNewWindow(IWebView& opener, const NewWindowRequest& request) override;
    HWND MainWindow() const override;
    bool HasForegroundWindow() const override;
    bool StartTrayAttention() override;
    void StopTrayAnimation() override;
    std::u16string Setting(std::u16string_view section, std::u16string_view key) const override;
    IViewSession& Session() override;
    CAgentSettings& AgentSettings() override;
    Profile& UserProfile() override;
    CWebSessionValues& WebSession() override { return m_webSession; }
    CCgiInfoQueue& CgiReports() override;

private:
    CLanyxApp& m_app;
    std::unique_ptr<CStatLogicSession> m_session;
    CWebSessionValues m_webSession;
};
