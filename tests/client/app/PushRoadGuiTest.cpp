// The push road in the real lanyx under a virtual display, against the real marketplace on
// loopback: a lossy network, a lost session and a dead web process.
#include "tests/support/ProcessTree.h"
#include "tests/support/SignedInLanyx.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace std::chrono_literals;
using apptest::Compact;
using apptest::Count;
using apptest::ReadLog;
using apptest::Until;
using apptest::WaitForLog;

namespace {

/// The sum of every `"key":N` in a JSON text.
long Sum(const std::string& json, const std::string& key) {
    const std::string needle = "\"" + key + "\":";
    long sum = 0;
    for (std::size_t at = json.find(needle); at != std::string::npos; at = json.find(needle, at + 1))
        sum += std::atol(json.c_str() + at + needle.size());
    return sum;
}

/// What became of each pushed message text in the page, read from the program's log: how many
/// times the page was called with it, and how many of those calls the page took as new (it
/// answers 1 for a message it adds, 0 for one it already shows).
struct PageDeliveries {
    std::map<std::string, int> calls;
    std::map<std::string, int> shown;
};

PageDeliveries ReadDeliveries(const std::string& log) {
    static const std::string kText = "OnRecvPushNewMsg bstrVal= ";
    static const std::string kEnter = "OnRecvPushNewMsg enter CallJavaScript es_appendMsgs";
    static const std::string kShown = "OnRecvPushNewMsg vtResult.lVal = 1";
    PageDeliveries d;
    std::string current;
    bool called = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (const auto at = line.find(kText); at != std::string::npos) {
            // The line ends with " | <source> <operation>".
            std::string text = line.substr(at + kText.size());
            text = text.substr(0, text.rfind(" | "));
            // The text is logged again after a sound check; only the first line opens a delivery.
            if (!(called && text == current)) {
                current = text;
                called = false;
            }
        } else if (line.find(kEnter) != std::string::npos) {
            called = true;
            ++d.calls[current];
        } else if (line.find(kShown) != std::string::npos) {
            ++d.shown[current];
        }
    }
    return d;
}

/// The web processes (pages, not network) below lanyx.
std::vector<int> WebProcesses(int lanyx) {
    std::vector<int> pids;
    for (const auto& [pid, name] : apptest::ProcessesBelow(lanyx))
        if (name.rfind("WebKitWebProces", 0) == 0) pids.push_back(pid);
    return pids;
}

class PushRoadGuiTest : public apptest::SignedInLanyxTest {
protected:
    static std::string AgentState(mkt::Marketplace& market) {
        const std::string agents = Compact(market.Get("/control/agents").body);
        const auto at = agents.find("\"state\":\"");
        if (at == std::string::npos) return {};
        const auto from = at + 9;
        return agents.substr(from, agents.find('"', from) - from);
    }

    static bool PushMessage(mkt::Marketplace& market, int msgId, const std::string& text) {
        const auto r = market.Post("/control/push", "{\"boss\":12345,\"worker\":3,\"kind\":\"newmsg\",\"caseId\":7,"
                                                    "\"customerId\":88,\"msgId\":" +
                                                        std::to_string(msgId) + ",\"content\":\"" + text + "\"}");
        EXPECT_EQ(r.status, 200u) << r.body;
        return r.status == 200;
    }
};

TEST_F(PushRoadGuiTest, PushedMessagesShowOnceUnderLossDuplicationAndReordering) {
    // Enough quick retries that a push outlives 30 % loss each way within the 29 s it may take.
    ASSERT_NO_FATAL_FAILURE(StartSignedIn({"--push-retry-ms=500", "--push-attempts=20", "--seed=7"}));

    const auto faults = market->Post("/control/faults", R"({"dropIn":0.3,"dropOut":0.3,"dupIn":0.3,"dupOut":0.3,)"
                                                        R"("reorderIn":0.3,"reorderOut":0.3})");
    ASSERT_EQ(faults.status, 200u) << faults.body;

    constexpr int kMessages = 30;
    std::set<std::string> texts;
    for (int i = 1; i <= kMessages; ++i) {
        const std::string text = "买家消息 #" + std::to_string(i) + " end";
        texts.insert(text);
        ASSERT_TRUE(PushMessage(*market, 1000 + i, text));
    }
    // Every push settles as acknowledged: none was given up on.
    ASSERT_TRUE(Until(
        [&] {
            const std::string p = Compact(market->Get("/control/pushes").body);
            return Count(p, "\"state\":\"acked\"") == kMessages;
        },
        60s))
        << market->Get("/control/pushes").body;
    ASSERT_TRUE(Until([&] { return ReadDeliveries(ReadLog(log)).shown.size() >= kMessages; }, 20s))
        << ReadLog(log);

    const std::string servers = Compact(market->Get("/control/servers").body);
    const PageDeliveries d = ReadDeliveries(ReadLog(log));
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(d.shown.count(text) ? d.shown.at(text) : 0, 1) << "the page shows each message once";
        // A repeated or retransmitted copy stops at the client; the page is asked only once.
        EXPECT_EQ(d.calls.count(text) ? d.calls.at(text) : 0, 1);
    }
    EXPECT_EQ(d.shown.size(), texts.size()) << "nothing else reached the page";
    // The faults really struck the road.
    for (const char* counter : {"droppedIn", "droppedOut", "duplicatedIn", "duplicatedOut", "reorderedOut"})
        EXPECT_GT(Sum(servers, counter), 0) << counter << ": " << servers;
    EXPECT_FALSE(lanyx->Exited());
}

TEST_F(PushRoadGuiTest, LostHeartbeatsBringTheReloginPageWhichSignsInAgain) {
    // Short heartbeats, so the session is given up soon after they stop being answered.
    ASSERT_NO_FATAL_FAILURE(StartSignedIn({"--heartbeat-sec=2"}, {.rememberPassword = true}));
    ASSERT_TRUE(WaitForLog(log, "es_getOnClientLogin--Invoke success", 10s)) << ReadLog(log);

    ASSERT_EQ(market->Post("/control/faults", R"({"answerHeartBeats":false})").status, 200u);
    ASSERT_TRUE(WaitForLog(log, "HeartBeatTimeOut2Relogin Log", 90s)) << ReadLog(log);
    EXPECT_TRUE(WaitForLog(log, "es_logoutByDisconnect--Invoke success", 5s));
    ASSERT_TRUE(WaitForLog(log, "navigate complete: http://" + host + "/relogin_desk.htm", 30s)) << ReadLog(log);
    const std::size_t homesBefore = Count(ReadLog(log), "navigate complete: http://" + host + "/home_desk.htm");
    const std::size_t loginsBefore = Count(ReadLog(log), "es_getOnClientLogin--Invoke success");
    ASSERT_EQ(market->Post("/control/faults", R"({"answerHeartBeats":true})").status, 200u);

    // The countdown runs out and the page signs the same agent in again with the remembered
    // password, without asking.
    ASSERT_TRUE(WaitForLog(log, "CallJavaScript Relogin:: es_doRelogin(12345,3,", 30s)) << ReadLog(log);
    ASSERT_TRUE(Until([&] { return Count(ReadLog(log), "navigate complete: http://" + host + "/home_desk.htm") > homesBefore; },
                      30s))
        << ReadLog(log);
    EXPECT_EQ(ReadLog(log).find("/mcs_login.htm?mode=relogin"), std::string::npos) << "the password was asked for";
    ASSERT_TRUE(Until([&] { return Count(ReadLog(log), "es_getOnClientLogin--Invoke success") > loginsBefore; }, 30s))
        << ReadLog(log);

    // The new session carries pushes again.
    const std::size_t shownBefore = Count(ReadLog(log), "OnRecvPushNewMsg vtResult.lVal = 1");
    ASSERT_TRUE(Until([&] { return AgentState(*market) == "online"; }, 30s)) << market->Get("/control/agents").body;
    ASSERT_TRUE(PushMessage(*market, 4242, "重新登录之后"));
    EXPECT_TRUE(Until([&] { return Count(ReadLog(log), "OnRecvPushNewMsg vtResult.lVal = 1") > shownBefore; }, 30s))
        << ReadLog(log);
    EXPECT_FALSE(lanyx->Exited());
}

TEST_F(PushRoadGuiTest, KilledWebProcessReloadsTheWorkbenchAndTheSessionStaysOnline) {
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    const std::string home = "navigate complete: http://" + host + "/home_desk.htm";

    const std::vector<int> before = WebProcesses(lanyx->Pid());
    ASSERT_FALSE(before.empty()) << "no web process below lanyx";
    const std::size_t homesBefore = Count(ReadLog(log), home);
    for (int pid : before) ASSERT_EQ(kill(pid, SIGKILL), 0);

    EXPECT_TRUE(WaitForLog(log, "web process ended", 20s)) << ReadLog(log);
    ASSERT_TRUE(Until([&] { return Count(ReadLog(log), home) > homesBefore; }, 30s)) << ReadLog(log);
    ASSERT_TRUE(Until(
        [&] {
            for (int pid : WebProcesses(lanyx->Pid()))
                if (std::find(before.begin(), before.end(), pid) == before.end()) return true;
            return false;
        },
        10s))
        << "a new web process serves the page";

    // Still the same session: online at the marketplace, and a push reaches the reloaded page.
    EXPECT_EQ(AgentState(*market), "online") << market->Get("/control/agents").body;
    ASSERT_TRUE(PushMessage(*market, 777, "页面恢复之后"));
    EXPECT_TRUE(Until([&] { return ReadDeliveries(ReadLog(log)).shown.count("页面恢复之后") == 1; }, 30s))
        << ReadLog(log);
    EXPECT_TRUE(Until(
        [&] { return Count(Compact(market->Get("/control/pushes").body), "\"state\":\"acked\"") == 1; }, 20s))
        << market->Get("/control/pushes").body;
    EXPECT_FALSE(lanyx->Exited());
}

}  // namespace
