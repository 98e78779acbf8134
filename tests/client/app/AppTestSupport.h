#pragma once
// A tray and an API module that write down what they were asked.
#include "tests/support/SessionTestUtil.h"

#include "client/app/IApiModule.h"
#include "client/app/IFrameTray.h"

#include <string>
#include <vector>

namespace apptest {

class RecordingTray final : public IFrameTray {
public:
    void SetIcon(Icon icon) override { calls.push_back(icon == Icon::SignedIn ? "icon in" : "icon out"); }
    void SetTip(const std::u16string& tip) override {
        lastTip = tip;
        calls.push_back("tip");
    }
    void ShowBalloon(const std::u16string& title, const std::u16string& text, unsigned timeout) override {
        balloonTitle = title;
        balloonText = text;
        visible = true;
        calls.push_back("balloon " + std::to_string(timeout));
    }
    void HideBalloon(unsigned timeout) override {
        visible = false;
        calls.push_back("hide balloon " + std::to_string(timeout));
    }
    bool BalloonVisible() const override { return visible; }
    void StopAnimation() override { calls.push_back("stop animation"); }

    std::vector<std::string> calls;
    std::u16string lastTip, balloonTitle, balloonText;
    bool visible = false;
};

/// The API module's manager, writing its calls into a log the test keeps.
class RecordingApi final : public IApiModule {
public:
    explicit RecordingApi(std::vector<std::string>& log) : m_log(log) {}
    ~RecordingApi() override { m_log.push_back("released"); }
    HRESULT SetHost(IUnknown* h) override {
        m_log.push_back(h ? "SetHost(page)" : "SetHost(null)");
        host = ComPtr<IUnknown>(h);
        return S_OK;
    }
    HRESULT EnableVBZ(BOOL enable) override {
        m_log.push_back(enable ? "EnableVBZ(1)" : "EnableVBZ(0)");
        return S_OK;
    }
    HRESULT Login(const std::u16string&, DWORD uin) override {
        m_log.push_back("Login(" + std::to_string(uin) + ")");
        return S_OK;
    }

    /// The host it was last given.
    ComPtr<IUnknown> host;

private:
    std::vector<std::string>& m_log;
};

}  // namespace apptest
