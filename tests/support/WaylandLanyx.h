#pragma once
// A test file of the real lanyx on a headless Wayland compositor: the compositor starts once
// for the file (OnHeadlessCompositor<kind>'s suite set-up), the marketplace and lanyx per test.
// Nothing can be typed into a compositor from outside it, so the demo agent signs in through the
// login form by the page's own auto-login, as scripts/run.sh does: a profile holding a
// "remember password" record and a login address asking for it.
//
// A test target using it defines LANYX_PROGRAM, LANYX_MARKETPLACE, LANYX_CONFIG_TOOL and
// LANYX_SEED_AUTOLOGIN (scripts/seed-autologin.py), and links lanyx_test_wayland_support.
#include "tests/support/HeadlessCompositor.h"
#include "tests/support/LanyxProcess.h"
#include "tests/support/MarketplaceProcess.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/SessionTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

enum class Login {
    ByHand,  // the login form waits for the agent
    Auto,    // the login page submits the stored identity by itself
};

template <CompositorKind Kind>
class OnHeadlessCompositor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (HeadlessCompositor::Installed(Kind)) s_compositor = std::make_unique<HeadlessCompositor>(Kind);
    }
    static void TearDownTestSuite() { s_compositor.reset(); }

    void SetUp() override {
        if (!s_compositor) GTEST_SKIP() << HeadlessCompositor::Program(Kind) << " is not installed";
        ASSERT_TRUE(s_compositor->Ready()) << s_compositor->Failure();
    }
    /// lanyx ends before the marketplace, as on a desktop.
    void TearDown() override {
        lanyx.reset();
        market.reset();
    }

    HeadlessCompositor& Compositor() { return *s_compositor; }

    void StartMarketplace(std::vector<std::string> args = {}) {
        market = std::make_unique<mkt::Marketplace>(std::move(args));
        ASSERT_TRUE(market->Ready()) << market->ReadyLine();
        host = "127.0.0.1:" + std::to_string(market->httpPort);
    }

    /// The environment of a lanyx on this compositor, with `extra` after it.
    LanyxEnvironment EnvironmentFor(const LanyxEnvironment& extra = {}) const {
        LanyxEnvironment env = extra;
        auto vars = s_compositor->ClientEnvironment();
        vars.insert(vars.end(), extra.vars.begin(), extra.vars.end());
        env.vars = std::move(vars);
        return env;
    }

    /// lanyx on the compositor against the running marketplace, its login page opened.
    void StartLanyx(Login login, const LanyxEnvironment& extra = {}) {
        if (login == Login::Auto) {
            ASSERT_NO_FATAL_FAILURE(SeedAutoLogin());
        }
        lanyx = std::make_unique<LanyxProcess>(folders, host, EnvironmentFor(extra));
        ASSERT_TRUE(lanyx->Started());
        log = lanyx->LogPath();
        ASSERT_TRUE(WaitForLog(log, "navigate complete: http://" + host + "/mcs_login.htm", std::chrono::seconds(30)))
            << ReadLog(log);
    }

    /// lanyx started and signed in as the demo agent: true once the workbench loaded.
    void SignIn(const LanyxEnvironment& extra = {}) {
        ASSERT_NO_FATAL_FAILURE(StartLanyx(Login::Auto, extra));
        ASSERT_TRUE(WaitForLog(log, "navigate complete: http://" + host + "/home_desk.htm", std::chrono::seconds(40)))
            << "no sign-in: " << ReadLog(log);
    }

    /// The next start's profile holds the demo agent's "remember password" record, and its
    /// login address asks for the auto-login.
    void SeedAutoLogin() {
        const std::string file = folders.config + "/Lanyx.dat";
        std::error_code ec;
        std::filesystem::remove(folders.config + "/HKEY_CURRENT_USER.hive", ec);
        ASSERT_TRUE(RunTool({"python3", LANYX_SEED_AUTOLOGIN, folders.config, "12345", "3", "secret"}, nullptr));
        std::string login;
        ASSERT_TRUE(RunTool({LANYX_CONFIG_TOOL, "--file", file, "--get", "url", "login"}, &login));
        if (login.find("autologin=1") == std::string::npos)
            login += (login.find('?') == std::string::npos ? "?" : "&") + std::string("autologin=1");
        ASSERT_TRUE(RunTool({LANYX_CONFIG_TOOL, "--file", file, "--set", "url", "login", login}, nullptr));
    }

    /// Every process below lanyx (its web and network processes), named.
    std::map<int, std::string> ProcessesOfLanyx() const { return ProcessesBelow(lanyx->Pid()); }

    TestDir dir;
    LanyxFolders folders = LanyxFolders::Under(dir.Path());
    std::unique_ptr<mkt::Marketplace> market;
    std::string host;
    std::unique_ptr<LanyxProcess> lanyx;
    std::string log;

private:
    /// Runs a tool with this run's hosts; its output, trimmed, in `out`.
    bool RunTool(const std::vector<std::string>& argv, std::string* out) const {
        std::vector<const char*> args;
        for (const auto& a : argv) args.push_back(a.c_str());
        args.push_back(nullptr);
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        g_subprocess_launcher_setenv(launcher, "LANYX_WEB_HOST", host.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "LANYX_CGI_HOST", host.c_str(), TRUE);
        GSubprocess* p = g_subprocess_launcher_spawnv(launcher, args.data(), nullptr);
        g_object_unref(launcher);
        if (!p) return false;
        char* text = nullptr;
        g_subprocess_communicate_utf8(p, nullptr, nullptr, &text, nullptr, nullptr);
        const bool ok = g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 0;
        g_object_unref(p);
        std::string s = text ? text : "";
        g_free(text);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        if (out) *out = s;
        return ok;
    }

    static inline std::unique_ptr<HeadlessCompositor> s_compositor;
};

}  // namespace apptest
