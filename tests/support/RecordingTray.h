#pragma once
// A tray that writes down what it was asked, for the frames' and the application's tests.
#include "client/ui/IFrameTray.h"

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
    bool HasHost() const override { return hasHost; }

    std::vector<std::string> calls;
    std::u16string lastTip, balloonTitle, balloonText;
    bool visible = false;
    bool hasHost = true;  // false: no panel shows the icon
};

}  // namespace apptest
