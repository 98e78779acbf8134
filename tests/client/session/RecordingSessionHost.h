#pragma once
// A session host that records what the session asks of the application, the page and the tray
// as short texts, in order.
#include "client/session/ISessionHost.h"

#include "common/TextConv.h"

#include <functional>
#include <string>
#include <vector>

class RecordingHost final : public ISessionHost {
public:
    void ShowMainWindow() override { calls.push_back("ShowMainWindow"); }
    void ShowLoginWindow(const std::u16string& url) override { calls.push_back("ShowLoginWindow " + TextConv::ToUtf8(url)); }
    int CallPage(const std::u16string& name, PageArgs args, VARIANT*) override {
        std::string text = TextConv::ToUtf8(name) + "(";
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i) text += ",";
            if (args[i].vt == VT_UI4) text += "ui4:" + std::to_string(args[i].ulVal);
            else text += "vt" + std::to_string(args[i].vt);
        }
        calls.push_back(text + ")");
        // What the page does while the caller waits (the loop is pumped meanwhile).
        if (duringPageCall) duringPageCall(TextConv::ToUtf8(name));
        return 1;
    }
    void SetTrayState(TrayState state) override {
        calls.push_back(state == TrayState::SignedIn ? "Tray SignedIn" : "Tray SignedOut");
    }
    void ApiLogin(const std::u16string& uinText, DWORD uin) override {
        calls.push_back("ApiLogin " + TextConv::ToUtf8(uinText) + " " + std::to_string(uin));
    }
    void ApiEnableVBZ(BOOL enable) override { calls.push_back("ApiEnableVBZ " + std::to_string(enable)); }
    void LoadAgentSettings(DWORD boss, DWORD worker) override {
        calls.push_back("LoadAgentSettings " + std::to_string(boss) + " " + std::to_string(worker));
    }
    std::vector<std::string> calls;
    std::function<void(const std::string& function)> duringPageCall;
};
