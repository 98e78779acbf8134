#pragma once
// A push host that records what the receiver asks of the page, the popup, the sounds, the
// failure-report queue and the login window as short texts, in order, page arguments in the
// page's order.
#include "client/session/ISessionHost.h"

#include "common/TextConv.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class RecordingPushHost final : public ISessionHost {
public:
    struct PageAnswer {
        int code = 1;       // what the forwarding call returns
        CVariant result;    // copied into the caller's result
    };

    int CallPage(const std::u16string& name, PageArgs args, VARIANT* result) override {
        std::string text = TextConv::ToUtf8(name) + "(";
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i) text += ",";
            text += Arg(args[i]);
        }
        calls.push_back(text + ")");
        if (duringPageCall) duringPageCall(TextConv::ToUtf8(name));
        auto it = answers.find(TextConv::ToUtf8(name));
        if (it == answers.end()) return 1;
        if (result) VariantCopy(result, &it->second.result);
        return it->second.code;
    }
    void ShowLoginWindow(const std::u16string& url) override { calls.push_back("ShowLoginWindow " + TextConv::ToUtf8(url)); }
    void ShowNotifyMsg(const std::u16string& title, const std::u16string& content, const std::u16string& url) override {
        calls.push_back("ShowNotifyMsg " + TextConv::ToUtf8(title) + "|" + TextConv::ToUtf8(content) + "|" +
                        TextConv::ToUtf8(url));
    }
    void PlaySound(PushSound sound) override { calls.push_back("PlaySound " + std::to_string(int(sound))); }
    void AppendCgiInfo(int code, int value, const std::u16string& note, const std::u16string& message) override {
        calls.push_back("AppendCgiInfo " + std::to_string(code) + " " + std::to_string(value) + " [" +
                        TextConv::ToUtf8(note) + "] " + TextConv::ToUtf8(message));
    }
    bool GetAlterAudio() override { return alterAudio; }
    bool GetShowTips() override { return showTips; }

    static std::string Arg(const VARIANT& v) {
        switch (v.vt) {
        case VT_UI4: return "ui4:" + std::to_string(v.ulVal);
        case VT_BSTR:
            return "bstr:" + TextConv::ToUtf8(v.bstrVal ? std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))
                                                        : std::u16string_view());
        default: return "vt" + std::to_string(v.vt);
        }
    }

    std::vector<std::string> calls;
    std::map<std::string, PageAnswer> answers;  // by page function; unlisted ones answer 1, no result
    bool alterAudio = true;
    bool showTips = true;
    std::function<void(const std::string& function)> duringPageCall;
};
