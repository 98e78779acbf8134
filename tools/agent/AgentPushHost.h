#pragma once
// lanyx-agent's front end for the client's push receiver: what the desktop client would put on
// the page or in its popup, printed as one record per event instead. The receiver decides
// everything else (acknowledgements, repeats, complete fields, going offline) exactly as in
// the client.
#include "tools/agent/AgentOutput.h"

#include "client/session/ISessionHost.h"

#include <functional>
#include <string>

class CAgentPushHost final : public ISessionHost {
public:
    /// Gets each event the page or the popup would have seen.
    using EventHandler = std::function<void(const AgentRecord& event)>;
    using LoginWindowHandler = std::function<void(const std::u16string& url)>;

    /// Pushed page calls become records named after the push ("message", "case", ...), with
    /// the values under the names of the pushed fields they came from; es_appendMsgs answers
    /// 1 (taken). Other functions are not printed.
    int CallPage(const std::u16string& name, PageArgs args, VARIANT* result) override;
    /// The forced logout's last step.
    void ShowLoginWindow(const std::u16string& url) override {
        if (m_onLoginWindow) m_onLoginWindow(url);
    }
    /// A "trade-tips" record.
    void ShowNotifyMsg(const std::u16string& title, const std::u16string& content, const std::u16string& url) override;
    // The console has no sounds, so the receiver is told they are off.
    void PlaySound(PushSound) override {}
    bool GetAlterAudio() override { return false; }
    bool GetShowTips() override { return true; }
    /// A diagnostic on standard error (the console's page never fails, so it is not expected).
    void AppendCgiInfo(int code, int value, const std::u16string& note, const std::u16string& message) override;

    void SetEventHandler(EventHandler handler) { m_onEvent = std::move(handler); }
    void SetLoginWindowHandler(LoginWindowHandler handler) { m_onLoginWindow = std::move(handler); }

private:
    void Emit(const AgentRecord& record) {
        if (m_onEvent) m_onEvent(record);
    }
    EventHandler m_onEvent;
    LoginWindowHandler m_onLoginWindow;
};
