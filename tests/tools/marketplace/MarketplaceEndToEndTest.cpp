// The real client core against the real marketplace program on 127.0.0.1.
#include "tests/support/MarketplaceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

using namespace mkt;

// The single agent every test signs in; Agent(), AgentState and the pushes find it by these two
// numbers.
constexpr DWORD kBoss = 12345;
constexpr DWORD kWorker = 3;

// A JSON fragment without braces, spliced into the bodies sent to /control/push.
std::string Agent() { return "\"boss\":" + std::to_string(kBoss) + ",\"worker\":" + std::to_string(kWorker); }

// Copies of each request of `cmd` the marketplace saw, by sequence number.
std::map<std::int64_t, std::int64_t> Copies(Marketplace& m, const char* cmd) {
    // Keyed by sequence number: size() counts distinct requests, while repeats of one request add
    // up under its key, even across several records.
    std::map<std::int64_t, std::int64_t> out;
    JsonDoc doc(m.Get(std::string("/control/requests?cmd=") + cmd).body);
    for (JsonObject* r : doc.Items()) out[Int(r, "seq")] += Int(r, "copies");
    return out;
}

std::string AgentState(Marketplace& m) {
    // An empty string when the agent is not listed, so a Poll waiting for "online" keeps polling
    // instead of failing.
    JsonDoc doc(m.Get("/control/agents").body);
    for (JsonObject* a : doc.Items())
        if (Int(a, "boss") == kBoss && Int(a, "worker") == kWorker) return Str(a, "state");
    return "";
}

JsonObject* FindPush(const JsonDoc& doc, std::int64_t id) {
    for (JsonObject* p : doc.Items())
        if (Int(p, "id") == id) return p;
    return nullptr;
}

std::int64_t PushId(const HttpResult& r) {
    JsonDoc doc(r.body);
    // /control/push answers with an object that holds the new push's id.
    return Int(doc.Object(), "id");
}

class MarketplaceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the Xs in place, so pattern then holds the path of the folder it
        // created.
        char pattern[] = "/tmp/lanyx-market-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The tmp subfolder of the per-test folder is exported as LANYX_TEMP_DIR; TearDown unsets
        // it and removes the whole folder.
        setenv("LANYX_TEMP_DIR", (m_dir + "/tmp").c_str(), 1);
        ASSERT_TRUE(core.opened);
    }
    void TearDown() override {
        unsetenv("LANYX_TEMP_DIR");
        // LANYX_CGI_HOST is set by one test only and is cleared here so it cannot reach later
        // tests in the same process.
        unsetenv("LANYX_CGI_HOST");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during TearDown.
        std::filesystem::remove_all(m_dir, ec);
    }
    /// Signs in on server `id` and makes the marketplace know the agent through a chat
    /// message, without waiting for the first heartbeat (20 s).
    void SignIn(Marketplace& m, DWORD id) {
        core.UseServers(m);
        ASSERT_EQ(core.logic->StartLogin(u"e2e-session-key", kBoss, kWorker, 1, id), 1);
        ASSERT_EQ(core.logic->SendChatMsg(kWorker, 1, u"hello"), 1);
        ASSERT_TRUE(Poll([&] { return AgentState(m) == "online"; }, 10s));
    }

    Core core;
    std::string m_dir;
};

TEST_F(MarketplaceEndToEnd, ProbingRanksSlowServersLastThenUnansweredHeartbeatsEndTheSession) {
    // Three instances; the heartbeat interval set here is the one the client later reports through
    // HeartBeatSec().
    Marketplace m({"--instances=3", "--heartbeat-sec=1"});
    ASSERT_TRUE(m.Ready()) << m.ReadyLine();
    core.UseServers(m);
    // Delays per instance: the echo answer alone (echoDelayMs) or everything sent (delayOutMs).
    auto probe = [&](const std::string& fault, const std::string& delays) {
        std::istringstream in(delays);
        // The nth number goes to instance n: "400 150 0" gives instance 0 a 400 ms delay, instance
        // 1 150 ms and instance 2 none.
        for (int i = 0, ms; in >> ms; ++i)
            ASSERT_EQ(m.Post("/control/faults", "{\"instance\":" + std::to_string(i) + ",\"" + fault + "\":" +
                                                    std::to_string(ms) + "}").status, 200u);
        // The number of distinct 0x202 sequence numbers before the probe; the probe counts as sent
        // once 15 new ones have arrived.
        auto before = Copies(m, "0x202").size();
        core.logic->DoPingServer();
        ASSERT_TRUE(Poll([&] { return Copies(m, "0x202").size() == before + 15; }, 10s));
        // 900 ms is longer than the largest delay either probe sets (700 ms).
        RunFor(900ms);  // the slowest answer is still on its way
    };
    // The first listed server is slow, the second a little slow: the third wins.
    probe("echoDelayMs", "400 150 0");
    // The instance with no delay is chosen, and its UDP port becomes the client's network port.
    EXPECT_EQ(core.logic->GetBestServer(), m.serverIds[2]);
    EXPECT_EQ(core.logic->GetNetPort(), m.udpPorts[2]);
    // Everything the third sends is late now: the second wins, and the first is never chosen.
    probe("delayOutMs", "0 0 700");
    EXPECT_EQ(core.logic->GetBestServer(), m.serverIds[1]);

    // A session on the second server: the first heartbeat (after 20 s) is answered with a
    // 1-second interval and heartbeats flow.
    ASSERT_EQ(core.logic->StartLogin(u"e2e-session-key", kBoss, kWorker, 1, m.serverIds[1]), 1);
    // Forty seconds covers the 20 s before the first heartbeat plus several 1-second intervals.
    ASSERT_TRUE(Poll([&] { return Copies(m, "0x206").size() >= 3; }, 40s));
    EXPECT_EQ(core.logic->HeartBeatSec(), 1);
    EXPECT_EQ(core.logic->FailedCount(), 0);
    EXPECT_EQ(AgentState(m), "online");
    JsonDoc agents(m.Get("/control/agents").body);
    ASSERT_EQ(agents.Items().size(), 1u);
    EXPECT_EQ(Int(agents.Items()[0], "instance"), 1);
    // The marketplace records the agent on instance 1, from the same port the client's socket is
    // bound to.
    EXPECT_EQ(Int(agents.Items()[0], "port"), core.socket->GetLocalPort());

    // The server stops answering: the fifth failure in a row ends the session, and the
    // attempt before it went out as five copies at each transmission.
    ASSERT_EQ(m.Post("/control/faults", "{\"instance\":1,\"answerHeartBeats\":false}").status, 200u);
    // Calls made earlier are cleared so the later search only finds those that follow the fault.
    core.host.calls.clear();
    ASSERT_TRUE(Poll([&] { return !core.logic->IsOnline(); }, 40s));
    EXPECT_EQ(core.logic->FailedCount(), 5);
    // The page hears of it at the loop's top level, after the tick that ended the session.
    EXPECT_TRUE(Poll([&] {
        return std::find(core.host.calls.begin(), core.host.calls.end(), "es_logoutByDisconnect") != core.host.calls.end();
    }, 5s));
    RunFor(7s);  // let the last attempt's repetitions arrive
    auto copies = Copies(m, "0x206");
    std::size_t fivefold = 0;
    // A sequence number seen at most three times came from ordinary sending; a multiple of five
    // comes from the fivefold attempt, and at least one such number must exist.
    for (auto [seq, n] : copies) {
        SCOPED_TRACE(seq);
        EXPECT_TRUE(n <= 3 || n % 5 == 0) << n;
        fivefold += n >= 5 && n % 5 == 0;
    }
    EXPECT_GE(fivefold, 1u);
}

TEST_F(MarketplaceEndToEnd, EveryPushKindIsDeliveredOnceAndAcknowledgedPerCopyAndLogoutSendsFiveCopies) {
    Marketplace m({"--instances=2", "--push-retry-ms=500"});
    ASSERT_TRUE(m.Ready()) << m.ReadyLine();
    SignIn(m, m.serverIds[0]);
    // Every datagram the server sends goes out twice.
    ASSERT_EQ(m.Post("/control/faults", "{\"instance\":0,\"dupOut\":1}").status, 200u);

    struct Case {
        const char* json;
        WORD cmd;
        const char16_t* key;  // a field the client's codec must have read
        DWORD value;
    };
    // Each case gives the push's JSON fields, the command the client must receive, a field the
    // client must read from the push and that field's value; 12 is the UTF-8 length of "交易提醒",
    // four characters of three bytes each.
    const Case cases[] = {
        {"\"kind\":\"newmsg\",\"caseId\":41,\"msgId\":7,\"content\":\"你好 buyer\"", 0x101, u"dwNewMsgId", 7},
        {"\"kind\":\"newcase\",\"caseId\":42,\"createBy\":2,\"title\":\"t\",\"nickName\":\"小明\"", 0x103, u"dwCaseId", 42},
        {"\"kind\":\"status\",\"caseId\":43,\"oldStat\":1,\"newStat\":2,\"switchDestId\":9", 0x105, u"dwCaseId", 43},
        {"\"kind\":\"workerchange\",\"caseId\":44,\"newStat\":3,\"title\":\"moved\"", 0x109, u"dwCaseId", 44},
        {"\"kind\":\"tips\",\"title\":\"交易提醒\",\"content\":\"paid\",\"url\":\"http://x/\",\"width\":320", 0x10B,
         u"BZM_wTitleLen", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Counts before the push, so each case only checks what it added.
        std::size_t before = core.sink->delivered.size(), copiesBefore = core.sink->copies.size();
        HttpResult r = m.Post("/control/push", std::string("{") + Agent() + "," + c.json + "}");
        ASSERT_EQ(r.status, 200u) << r.body;
        std::int64_t id = PushId(r);
        ASSERT_TRUE(Poll([&] {
            JsonDoc doc(m.Get("/control/pushes").body);
            JsonObject* p = FindPush(doc, id);
            // With dupOut at 1 the one push reaches the client twice and the client acknowledges
            // each copy, so the push is acked with two acknowledgements.
            return p && Str(p, "state") == "acked" && Int(p, "acks") == 2;
        }, 10s));
        RunFor(200ms);
        // Two copies arrive but the client delivers the push only once.
        ASSERT_EQ(core.sink->delivered.size(), before + 1);
        EXPECT_EQ(core.sink->copies.size(), copiesBefore + 2);
        const auto& got = core.sink->delivered.back();
        EXPECT_EQ(got.cmd, c.cmd);
        DWORD dw = 0;
        WORD w = 0;
        // The field may be stored as a DWORD or a WORD; a WORD is widened into dw inside the
        // condition.
        bool read = got.bag->GetDWord(c.key, &dw) == S_OK || (got.bag->GetWord(c.key, &w) == S_OK && ((dw = w), true));
        EXPECT_TRUE(read);
        EXPECT_EQ(dw, c.value);
        JsonDoc doc(m.Get("/control/pushes").body);
        // The marketplace itself sent the push only once; the second copy came from the
        // duplication fault.
        EXPECT_EQ(Int(FindPush(doc, id), "copiesSent"), 1);
    }
    EXPECT_EQ(core.sink->delivered.front().text, "你好 buyer");

    // Logout at exit: five copies of one request, and the agent is signed out.
    ASSERT_EQ(m.Post("/control/faults", "{\"instance\":0,\"dupOut\":0}").status, 200u);
    ASSERT_EQ(core.logic->Logout(1), 1);
    ASSERT_TRUE(Poll([&] { return AgentState(m) == "logged-out"; }, 5s));
    RunFor(300ms);
    auto logout = Copies(m, "0x208");
    ASSERT_EQ(logout.size(), 1u);
    // A single sequence number with five copies: one request sent five times.
    EXPECT_EQ(logout.begin()->second, 5);
    JsonDoc agents(m.Get("/control/agents").body);
    EXPECT_EQ(Int(agents.Items()[0], "logoutReason"), 1);
    // Once the agent is signed out, a push to it is refused with 409.
    EXPECT_EQ(m.Post("/control/push", "{" + Agent() + ",\"kind\":\"newmsg\"}").status, 409u);
}

TEST_F(MarketplaceEndToEnd, AForcedLogoutTakesTheSessionOfflineWithoutAcknowledgement) {
    Marketplace m({"--instances=1", "--push-retry-ms=300"});
    ASSERT_TRUE(m.Ready()) << m.ReadyLine();
    SignIn(m, m.serverIds[0]);
    HttpResult r = m.Post("/control/push", "{" + Agent() + ",\"kind\":\"forcelogout\",\"reason\":4}");
    ASSERT_EQ(r.status, 200u) << r.body;
    std::int64_t id = PushId(r);
    ASSERT_TRUE(Poll([&] { return !core.logic->IsOnline(); }, 5s));
    ASSERT_EQ(core.sink->delivered.size(), 1u);
    DWORD reason = 0;
    EXPECT_EQ(core.sink->delivered[0].bag->GetDWord(u"dwLogoutReson", &reason), S_OK);
    EXPECT_EQ(reason, 4u);
    // With a 300 ms retry setting, one second spans more than three retry intervals.
    RunFor(1s);  // a repetition or an acknowledgement would have happened by now
    JsonDoc doc(m.Get("/control/pushes").body);
    JsonObject* p = FindPush(doc, id);
    // The push stays "sent" with no acknowledgement, and no 0x108 request reached the marketplace.
    EXPECT_EQ(Str(p, "state"), "sent");
    EXPECT_EQ(Int(p, "copiesSent"), 1);
    EXPECT_EQ(Int(p, "acks"), 0);
    EXPECT_TRUE(Copies(m, "0x108").empty());
    EXPECT_EQ(AgentState(m), "forced-out");
    EXPECT_EQ(core.sink->copies.size(), 1u);
}

TEST_F(MarketplaceEndToEnd, OverALossyDuplicatingReorderingLinkEveryPushAndChatArrivesExactlyOnce) {
    // The fixed seed makes the fault pattern the same on every run.
    Marketplace m({"--instances=1", "--push-retry-ms=300", "--seed=7"});
    ASSERT_TRUE(m.Ready()) << m.ReadyLine();
    SignIn(m, m.serverIds[0]);
    // Every fault, in both directions, applies to 30% of datagrams.
    ASSERT_EQ(m.Post("/control/faults", R"({"dropIn":0.3,"dropOut":0.3,"dupIn":0.3,"dupOut":0.3,)"
                                        R"("reorderIn":0.3,"reorderOut":0.3})").status, 200u);

    std::vector<std::int64_t> ids;
    for (int i = 0; i < 20; ++i) {
        // Each push has its own case id from 100 to 119, so duplicates can be counted per case.
        HttpResult r = m.Post("/control/push", "{" + Agent() + ",\"kind\":\"newmsg\",\"caseId\":" +
                                                   std::to_string(100 + i) + ",\"content\":\"push " +
                                                   std::to_string(i) + "\"}");
        ASSERT_EQ(r.status, 200u) << r.body;
        ids.push_back(PushId(r));
    }
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(core.logic->SendChatMsg(kWorker, 500 + DWORD(i), u"chat " + std::u16string(1, char16_t(u'a' + i))), 1);

    ASSERT_TRUE(Poll([&] {
        JsonDoc doc(m.Get("/control/pushes").body);
        return std::all_of(ids.begin(), ids.end(), [&](std::int64_t id) { return Str(FindPush(doc, id), "state") == "acked"; });
    }, 20s));
    std::multiset<DWORD> cases;
    for (const auto& g : core.sink->delivered) cases.insert(g.caseId);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // Each case must be delivered exactly once, whatever number of copies reached the client.
        EXPECT_EQ(cases.count(DWORD(100 + i)), 1u);
    }
    EXPECT_EQ(core.sink->delivered.size(), 20u);
    EXPECT_GT(core.sink->copies.size(), 20u);  // repetitions and duplicates did arrive

    // Chat messages: the client repeats each for up to 20 s; whichever got through is kept once.
    Poll([&] { return JsonDoc(m.Get("/control/messages").body).Items().size() == 11; }, 30s);
    RunFor(1s);
    std::map<std::int64_t, int> kept;  // case id -> times kept
    JsonDoc messages(m.Get("/control/messages").body);
    for (JsonObject* msg : messages.Items()) ++kept[Int(msg, "caseId")];
    auto copies = Copies(m, "0x204");
    // One kept message for each distinct 0x204 sequence number that reached the marketplace: no
    // arrival was lost or kept twice.
    EXPECT_EQ(kept.size(), copies.size());  // every sequence number that arrived was kept
    for (auto [caseId, n] : kept) {
        SCOPED_TRACE(caseId);
        EXPECT_EQ(n, 1);
    }
    EXPECT_GE(kept.size(), 9u);  // hello + most of the ten: each had five tries
    JsonDoc servers(m.Get("/control/servers").body);
    JsonObject* s = servers.Items().at(0);
    // The counters show that drops, duplicates and reordering actually took place.
    EXPECT_GT(Int(s, "droppedIn"), 0);
    EXPECT_GT(Int(s, "duplicatedOut"), 0);
    EXPECT_GT(Int(s, "reorderedIn"), 0);
}

TEST_F(MarketplaceEndToEnd, TheDownloadedServerListIsTheRunningInstancesAndAllAreProbed) {
    // The first instance gets id 21 and the next ones follow on, as the loop below checks.
    Marketplace m({"--instances=3", "--server-id=21"});
    ASSERT_TRUE(m.Ready()) << m.ReadyLine();
    // The HTTP host is set before NewLogic, so the logic made next is built while the variable
    // points at the marketplace.
    setenv("LANYX_CGI_HOST", ("127.0.0.1:" + std::to_string(m.httpPort)).c_str(), 1);
    core.NewLogic();
    EXPECT_EQ(core.logic->DownloadServerList(), 1);
    // Downloading the list also starts the probe, so 15 distinct 0x202 sequence numbers arrive
    // without a DoPingServer call.
    ASSERT_TRUE(Poll([&] { return Copies(m, "0x202").size() == 15; }, 15s));
    ASSERT_EQ(core.logic->Servers().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(core.logic->Servers()[std::size_t(i)].dwId, DWORD(21 + i));
        EXPECT_EQ(core.logic->Servers()[std::size_t(i)].wPort, m.udpPorts[std::size_t(i)]);
    }
    // Any id of 21 or more means a server from the downloaded list was chosen.
    ASSERT_TRUE(Poll([&] { return core.logic->GetBestServer() >= 21; }, 5s));
}

TEST_F(MarketplaceEndToEnd, BadDatagramsAreCountedAndDroppedAndBadRequestsGetClearErrors) {
    std::string web = m_dir + "/web";
    std::filesystem::create_directories(web);
    // This page is fetched at the end to show that files under --web-root are served.
    std::ofstream(web + "/login_desk.htm") << "<html>login</html>";
    Marketplace m({"--instances=1", "--web-root=" + web});
    ASSERT_TRUE(m.Ready()) << m.ReadyLine();

    // Datagrams that are no packets, or packets whose body does not read.
    auto frame = [](WORD cmd, std::vector<BYTE> body, DWORD claimed) {
        // A header with sequence number 1, the given command, boss 0x3039 (12345) and worker 3,
        // then the claimed body length in bytes 16 to 19.
        std::vector<BYTE> d = {0x36, 0x85, 0x10, 0xC7, 0, 0, 0, 1, BYTE(cmd >> 8), BYTE(cmd), 0, 0, 0x30, 0x39, 0, 3,
                               BYTE(claimed >> 24), BYTE(claimed >> 16), BYTE(claimed >> 8), BYTE(claimed)};
        for (BYTE b : body) d.push_back(b);  // (insert trips a false array-bounds warning of g++ 12)
        return d;
    };
    // Six bad datagrams here plus wrongMagic below make the seven counted as malformed.
    const std::vector<std::vector<BYTE>> bad = {
        {1, 2, 3},
        std::vector<BYTE>(19, 0x36),
        frame(0x206, {0, 0, 0, 1}, 5),                    // length says more than follows
        frame(0x206, {0, 0}, 2),                          // heartbeat body too short
        frame(0x204, {0, 0, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 9, 'a'}, 15),  // text longer than the body
        frame(0x206, std::vector<BYTE>(5120, 0), 5120),   // body too long
    };
    for (const auto& d : bad) core.socket->SendTo("127.0.0.1", m.udpPorts[0], DWORD(d.size()), d.data(), nullptr);
    auto wrongMagic = frame(0x206, {0, 0, 0, 1}, 4);
    wrongMagic[0] = 0x85;
    core.socket->SendTo("127.0.0.1", m.udpPorts[0], DWORD(wrongMagic.size()), wrongMagic.data(), nullptr);
    ASSERT_TRUE(Poll([&] { return Int(JsonDoc(m.Get("/control/servers").body).Items().at(0), "malformed") == 7; }, 5s));
    // It still answers.
    core.UseServers(m);
    core.logic->DoPingServer();
    // After the bad datagrams the instance still answers the probe.
    ASSERT_TRUE(Poll([&] { return core.logic->GetBestServer() == m.serverIds[0]; }, 5s));

    struct Call {
        const char* method;
        const char* path;
        const char* body;
        guint status;
    };
    const Call calls[] = {
        {"POST", "/control/push", "not json", 400},
        {"POST", "/control/push", "[1]", 400},
        {"POST", "/control/push", R"({"boss":1,"worker":1,"kind":"gossip"})", 400},
        {"POST", "/control/push", R"({"boss":"x","kind":"newmsg"})", 400},
        {"POST", "/control/push", R"({"kind":"newmsg"})", 400},
        {"POST", "/control/push", R"({"boss":99,"worker":1,"kind":"newmsg"})", 404},
        {"GET", "/control/push", "", 405},
        {"POST", "/control/faults", R"({"dropIn":2})", 400},
        {"POST", "/control/faults", R"({"instance":5,"dropIn":0.1})", 400},
        {"POST", "/control/faults", R"({"answerHeartBeats":"no"})", 400},
        {"POST", "/control/flood", R"({"boss":99,"worker":1})", 404},
        {"GET", "/control/requests?cmd=zz", "", 400},
        {"GET", "/control/nothing", "", 404},
        {"POST", "/cgi-bin/member/badjs", "hello", 400},
        {"POST", "/cgi-bin/member/badjs", "e=abc&m=x", 400},
        {"GET", "/cgi-bin/member/badjs", "", 405},
        {"POST", "/cgi-bin/member/getserverlist", "x", 405},
        {"GET", "/missing.htm", "", 404},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", "", 404},  // never served from outside the folder
    };
    // Each call must get its error status and a JSON body with a non-empty "error" field.
    for (const Call& c : calls) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        HttpResult r = m.Request(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_FALSE(Str(JsonDoc(r.body).Object(), "error").empty()) << r.body;
    }

    // What is well formed is served and kept.
    EXPECT_EQ(m.Request("POST", "/cgi-bin/member/badjs", "e=200&m=type:client|err_msg:调用JS失败\n", "application/x-www-form-urlencoded").status, 200u);
    JsonDoc reports(m.Get("/control/reports").body);
    ASSERT_EQ(reports.Items().size(), 1u);
    EXPECT_EQ(Int(reports.Items()[0], "code"), 200);
    EXPECT_EQ(Str(reports.Items()[0], "message"), "type:client|err_msg:调用JS失败");
    EXPECT_EQ(m.Get("/login_desk.htm").body, "<html>login</html>");
    // The root path serves the marketplace's own page.
    EXPECT_NE(m.Get("/").body.find("Lanyx reference marketplace"), std::string::npos);
}

TEST_F(MarketplaceEndToEnd, TheScenarioOpensCasesAndWritesInThemToTheOnlineAgent) {
    // The scenario runs every 50 ms with a fixed seed.
    Marketplace m({"--instances=1", "--scenario", "--scenario-ms=50", "--seed=3"});
    ASSERT_TRUE(m.Ready()) << m.ReadyLine();
    SignIn(m, m.serverIds[0]);
    // At least two opened cases (0x103) and five messages (0x101) must arrive.
    ASSERT_TRUE(Poll([&] { return core.sink->Delivered(0x103) >= 2 && core.sink->Delivered(0x101) >= 5; }, 15s));
    std::set<DWORD> opened;
    for (const auto& got : core.sink->delivered) {
        SCOPED_TRACE(got.cmd);
        // A case counts as open once its 0x103 push has been seen; 0x10B pushes are not checked
        // against the open cases.
        if (got.cmd == 0x103) {
            opened.insert(got.caseId);
        } else if (got.cmd != 0x10B) {
            EXPECT_TRUE(opened.count(got.caseId)) << got.caseId;  // only in open cases
        }
    }
    // Signed out, the agent hears nothing more.
    ASSERT_EQ(core.logic->Logout(0), 1);
    ASSERT_TRUE(Poll([&] { return AgentState(m) == "logged-out"; }, 5s));
    // The push count after logout must stay the same half a second later.
    std::size_t pushes = JsonDoc(m.Get("/control/pushes").body).Items().size();
    RunFor(500ms);
    EXPECT_EQ(JsonDoc(m.Get("/control/pushes").body).Items().size(), pushes);
}

TEST(MarketplaceControl, OnlyACallerThatReadTheReadyLineDrivesIt) {
    Marketplace m({"--instances=1"});
    ASSERT_TRUE(m.Ready()) << m.ReadyLine();
    // The control token, taken from the ready line, is 32 characters long.
    ASSERT_EQ(m.token.size(), 32u) << m.ReadyLine();
    const std::string push = R"({"boss":12345,"worker":3,"kind":"forcelogout"})";
    const std::string host = "127.0.0.1:" + std::to_string(m.httpPort);
    struct Call {
        const char* name;
        const char* method;
        std::string body;
        const char* type;
        std::vector<std::pair<std::string, std::string>> headers;
        guint status;
    } calls[] = {
        {"no token", "POST", push, "application/json", {{"Authorization", ""}}, 401},
        {"another token", "POST", push, "application/json", {{"Authorization", "Bearer " + std::string(32, '0')}}, 401},
        {"the token as a prefix", "GET", "", "application/json", {{"Authorization", "Bearer " + m.token + "0"}}, 401},
        {"a reading without a token", "GET", "", "application/json", {{"Authorization", ""}}, 401},
        {"a page's plain-text post", "POST", push, "text/plain", {}, 415},
        {"a page's form post", "POST", push, "application/x-www-form-urlencoded", {}, 415},
        {"a rebound host name", "POST", push, "application/json", {{"Host", "attacker.example:" + std::to_string(m.httpPort)}}, 403},
        {"a flood beyond the cap", "POST", R"({"boss":12345,"worker":3,"count":1000001})", "application/json", {}, 400},
        {"all in order (nobody signed in)", "POST", push, "application/json", {{"Host", host}}, 404},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        // The flood row goes to /control/flood, other GET rows to /control/messages and the rest
        // to /control/push.
        std::string path = std::string(c.name) == "a flood beyond the cap" ? "/control/flood"
                           : std::string(c.method) == "GET"              ? "/control/messages"
                                                                         : "/control/push";
        // Rows without headers use the defaults Request sends, which must carry the token, since
        // those rows fail only for the reason their name gives.
        HttpResult r = m.Request(c.method, path.c_str(), c.body, c.type, c.headers);
        EXPECT_EQ(r.status, c.status) << r.body;
    }
    // The localhost Host name is accepted like 127.0.0.1.
    EXPECT_EQ(m.Request("GET", "/control/agents", "", "application/json", {{"Host", "localhost:" + std::to_string(m.httpPort)}}).status, 200u);
    // The services the client uses need no token.
    EXPECT_EQ(m.Request("GET", "/cgi-bin/member/getserverlist", "", "application/json", {{"Authorization", ""}}).status, 200u);
}

TEST(MarketplaceProgram, RefusesBadOptionsAndAPortInUse) {
    {
        // Zero instances must stop the program from starting; the block ends so that marketplace
        // is gone before the next ones start.
        Marketplace m({"--instances=0"});
        EXPECT_FALSE(m.Ready());
    }
    Marketplace first({"--instances=1"});
    ASSERT_TRUE(first.Ready());
    // The second program is given the first one's UDP port, so it must fail to start.
    Marketplace second({"--instances=1", "--udp-port=" + std::to_string(first.udpPorts[0])});
    EXPECT_FALSE(second.Ready());
}

}  // namespace
