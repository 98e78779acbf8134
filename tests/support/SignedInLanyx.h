#pragma once
// A fixture for the tests of the real lanyx: a display and folders of the test's own, and the
// real marketplace with lanyx signed in to it as the demo agent, which most of them start from.
#include "tests/support/LanyxProcess.h"
#include "tests/support/MarketplaceProcess.h"
#include "tests/support/SessionTestUtil.h"
#include "tests/support/WebGuiSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

/// Waits up to a minute for the marketplace to count an agent online: it knows one from its
/// first heartbeat, about 20 s after the sign-in.
inline bool WaitAgentOnline(mkt::Marketplace& market) {
    return Until([&] { return AnyAgentOnline(market.Get("/control/agents").body); }, std::chrono::seconds(60));
}

struct SignInOptions {
    bool rememberPassword = false;  // "记住密码" ticked on the login form
    bool awaitOnline = true;        // until the marketplace counts the agent online
};

/// A test of the real lanyx. Its steps fail fatally when what they wait for does not come:
/// call them under ASSERT_NO_FATAL_FAILURE.
class SignedInLanyxTest : public ::testing::Test {
protected:
    // A display of the test's own: parallel tests would see (and take the focus from) each
    // other's windows.
    static void SetUpTestSuite() { static WebTest::PrivateDisplay display; }

    /// lanyx and the marketplace end before what a test keeps beside them (a bus, a sound
    /// server, a panel's watcher).
    void TearDown() override {
        lanyx.reset();
        market.reset();
    }

    /// The marketplace started with `args`, then lanyx signed in to it.
    void StartSignedIn(std::vector<std::string> args = {}, SignInOptions options = {}) {
        ASSERT_NO_FATAL_FAILURE(StartMarketplace(std::move(args)));
        ASSERT_NO_FATAL_FAILURE(SignIn(options));
    }

    void StartMarketplace(std::vector<std::string> args = {}) {
        market = std::make_unique<mkt::Marketplace>(std::move(args));
        ASSERT_TRUE(market->Ready()) << market->ReadyLine();
        host = "127.0.0.1:" + std::to_string(market->httpPort);
    }

    /// lanyx against the running marketplace, the demo agent signed in through the login form.
    void SignIn(SignInOptions options = {}) {
        lanyx = std::make_unique<LanyxProcess>(folders, host);
        log = lanyx->LogPath();
        ASSERT_TRUE(SignInAsDemoAgent(*lanyx, host, options.rememberPassword)) << "no sign-in: " << ReadLog(log);
        if (options.awaitOnline) {
            ASSERT_TRUE(WaitAgentOnline(*market)) << "never online: " << market->Get("/control/agents").body;
        }
    }

    TestDir dir;
    LanyxFolders folders = LanyxFolders::Under(dir.Path());
    std::unique_ptr<mkt::Marketplace> market;
    std::string host;  // the marketplace's web application, as lanyx is given it
    std::unique_ptr<LanyxProcess> lanyx;
    std::string log;  // lanyx's
};

}  // namespace apptest
