// lanyx-agent as a program against the reference marketplace on 127.0.0.1, and the dissector
// reading a loopback capture of that traffic.
#include "AgentProcess.h"
#include "tests/support/FaultHttpServer.h"
#include "tests/support/MarketplaceProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string Field(const std::string& json, const std::string& key) {
    std::smatch m;
    std::regex re("\"" + key + "\":(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}]*)");
    return std::regex_search(json, m, re) ? m[1].str() : std::string("<none>");
}

// The control API answers pretty-printed JSON.
bool JsonHas(const std::string& json, const std::string& key, const std::string& value) {
    // The value is a regex fragment, and the lookahead rejects a longer token. So for a value of
    // 0, "acks": 0 matches and "acks": 05 does not. A value of [2-9] matches only a single digit
    // from 2 to 9, so "acks": 12 and "acks": 25 both fail.
    return std::regex_search(json, std::regex("\"" + key + "\"\\s*:\\s*" + value + "(?![0-9A-Za-z])"));
}

// Runs the command through popen and collects its standard output until end of file. If popen
// fails, the result is empty. The exit status that pclose returns is discarded.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
        pclose(p);
    }
    return out;
}

// The marketplace with two instances; its control API answers through `Control`.
class Marketplace : public mkt::Marketplace {
public:
    // Every marketplace in these tests is started with --instances 2, followed by any extra
    // arguments.
    explicit Marketplace(std::vector<std::string> extra = {}) : mkt::Marketplace(WithTwoInstances(extra)) {}
    std::string CgiHost() const { return "127.0.0.1:" + std::to_string(httpPort); }
    // An empty post means GET, and anything else is POSTed as the body. Only the body comes back;
    // the HTTP status is not checked.
    std::string Control(const std::string& what, const std::string& post = {}) {
        return post.empty() ? Get("/control/" + what).body : Post("/control/" + what, post).body;
    }

private:
    // The instance count goes in front so that the extra arguments follow it.
    static std::vector<std::string> WithTwoInstances(std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--instances", "2"});
        return extra;
    }
};

// Every agent run gets --json and a --cgi-host that points at the marketplace's HTTP port, and the
// subcommand and its options follow.
std::vector<std::string> AgentArgs(const Marketplace& market, std::vector<std::string> tail) {
    std::vector<std::string> argv = {LANYX_AGENT, "--json", "--cgi-host", market.CgiHost()};
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
}

// The boss 12345, worker 3 and group 1 given here are what the push bodies below address and what
// the dwGroupId fields read back as.
std::vector<std::string> SessionArgs(const Marketplace& market, std::vector<std::string> extra = {}) {
    std::vector<std::string> tail = {"session", "--key", "agent-test-key", "--boss", "12345", "--worker", "3",
                                     "--group", "1"};
    tail.insert(tail.end(), extra.begin(), extra.end());
    return AgentArgs(market, tail);
}

// Each test gets a freshly started two-instance marketplace, because the member is built before
// SetUp runs, and a scratch directory of its own.
class AgentAgainstMarketplace : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in this writable buffer in place and creates the directory.
        char pattern[] = "/tmp/lanyx-agent-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The server list lands in the agent's private temporary folder, one per test.
        setenv("LANYX_TEMP_DIR", (dir + "/tmp").c_str(), 1);
        setenv("LANYX_LOG_DIR", (dir + "/log").c_str(), 1);
        // The tests below assume a working HTTP port and exactly two UDP servers.
        ASSERT_NE(market.httpPort, 0);
        ASSERT_EQ(market.udpPorts.size(), 2u);
    }
    void TearDown() override {
        // The error_code overload keeps a missing or half-removed directory from throwing during
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    Marketplace market;
    std::string dir;
};

TEST_F(AgentAgainstMarketplace, ProbeRanksEveryServerBestFirstAndSucceeds) {
    // Reading stops when ReadLine yields nothing; then the exit code and the row count are
    // checked.
    AgentProcess agent(AgentArgs(market, {"probe"}));
    std::vector<std::string> rows;
    while (auto line = agent.ReadLine(30s)) rows.push_back(*line);
    EXPECT_EQ(agent.Wait(5s), 0) << agent.ErrText();
    ASSERT_EQ(rows.size(), 2u) << agent.ErrText();
    std::set<std::string> ids;
    int best = 0;
    // Scores must not decrease down the rows, so a lower score ranks higher. For example, rank 1
    // at 120 followed by rank 2 at 340 passes.
    long long previous = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        EXPECT_EQ(Field(rows[i], "event"), "\"server\"");
        EXPECT_EQ(Field(rows[i], "rank"), std::to_string(i + 1));
        EXPECT_EQ(Field(rows[i], "samples"), "5");
        EXPECT_EQ(Field(rows[i], "answered"), "5");
        long long score = std::stoll(Field(rows[i], "score"));
        EXPECT_GT(score, 0);
        EXPECT_GE(score, previous);  // best first
        previous = score;
        ids.insert(Field(rows[i], "id"));
        // Each row whose best field is true adds 1, so exactly one row may carry it.
        best += Field(rows[i], "best") == "true";
    }
    // Numeric ids come back from Field without quotes, hence the bare "1" and "2".
    EXPECT_EQ(ids, (std::set<std::string>{"1", "2"}));
    // The session's own choice is the top row.
    EXPECT_EQ(Field(rows[0], "best"), "true");
    EXPECT_EQ(best, 1);
}

// Serves a server list naming one server that never answers: the UDP port a just-closed
// marketplace instance held.
class DeadServerList {
public:
    // Starts a whole marketplace in an inner scope and takes its first UDP port. Its destructor at
    // the closing brace leaves that port with nothing listening. If no port was reported, 9 is
    // used.
    DeadServerList() {
        int deadPort = 9;
        {
            Marketplace gone;
            if (!gone.udpPorts.empty()) deadPort = gone.udpPorts[0];
        }
        // A one-entry server list whose single server has id 77 and sits on the dead port.
        m_xml = "<root><n>1</n><server><s><ip>127.0.0.1</ip><port>" + std::to_string(deadPort) +
                "</port><id>77</id></s></server></root>";
    }
    std::string CgiHost() const { return "127.0.0.1:" + std::to_string(m_http.Port()); }

private:
    std::string m_xml;
    // The handler reads m_xml on each request rather than at construction, so it serves the list
    // the constructor body builds. m_http is declared after m_xml, so it is destroyed first and
    // stops serving before the string goes away.
    FaultHttpServer m_http{[this](const std::string&, int fd) {
        FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_xml.size()) + "\r\n\r\n" + m_xml);
    }};
};

TEST_F(AgentAgainstMarketplace, ProbeFailsWhenNoListedServerAnswers) {
    DeadServerList list;
    // The agent is pointed only at the dead list's HTTP server, not at the fixture's marketplace.
    AgentProcess agent({LANYX_AGENT, "--json", "--cgi-host", list.CgiHost(), "probe"});
    auto row = agent.ReadLine(30s);
    // Exit code 1 is what a probe returns when no listed server answers.
    EXPECT_EQ(agent.Wait(10s), 1);
    ASSERT_TRUE(row) << agent.ErrText();
    // Five time-outs count as five samples, each with its whole wait.
    EXPECT_EQ(Field(*row, "id"), "77");
    EXPECT_EQ(Field(*row, "samples"), "5");
    EXPECT_EQ(Field(*row, "answered"), "0");
    // Five samples, each charged with a wait of more than 4 s, add up to more than 5 × 4,000,000 =
    // 20,000,000 µs.
    EXPECT_GT(std::stoll(Field(*row, "score_us")), 5LL * 4000000);
    EXPECT_EQ(Field(*row, "best"), "false");
}

// A list that does not download is no success, also when the list an earlier run saved is
// probed instead and its servers answer: the status says so, and standard error says why and
// from when the saved list is.
TEST_F(AgentAgainstMarketplace, ProbeSaysWhenTheListDidNotDownloadWhyAndWhatItProbedInstead) {
    // Answers every request with a 404 and an empty body.
    FaultHttpServer notFound([](const std::string&, int fd) {
        FaultHttpServer::Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    const std::string refused = "127.0.0.1:1";  // nothing listens on port 1
    const std::string missing = "127.0.0.1:" + std::to_string(notFound.Port());
    struct Case {
        const char* name;
        std::string cgiHost;
        bool saveFirst;    // a successful probe saves the marketplace's list before
        const char* why;   // in standard error
        const char* saved; // in standard error: what was probed instead
        std::size_t servers;
    };
    // In all three cases the agent must exit with 5. The expected row count is one list row plus 0
    // or 2 server rows.
    const Case cases[] = {
        {"refused, nothing saved", refused, false, "Connection refused", "no earlier run saved a list", 0},
        {"refused, a saved list", refused, true, "Connection refused", "probing the list saved by an earlier run", 2},
        {"404, a saved list", missing, true, "HTTP 404", "probing the list saved by an earlier run", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clearing the saved folder before each case keeps the first case's "nothing saved" true
        // and makes each saved list come from the good probe just before it.
        std::filesystem::remove_all(dir + "/tmp", ec);
        if (c.saveFirst) {
            AgentProcess good(AgentArgs(market, {"probe"}));
            // Drains the good probe's output so that it runs to completion and saves the
            // marketplace's list.
            while (good.ReadLine(30s)) {
            }
            ASSERT_EQ(good.Wait(5s), 0) << good.ErrText();
        }
        AgentProcess agent({LANYX_AGENT, "--json", "--cgi-host", c.cgiHost, "probe"});
        std::vector<std::string> rows;
        while (auto line = agent.ReadLine(30s)) rows.push_back(*line);
        // Even when the saved servers all answer, a failed download still exits with 5.
        EXPECT_EQ(agent.Wait(10s), 5) << agent.ErrText();
        const std::string err = agent.ErrText();
        EXPECT_NE(err.find("the server list download failed: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_NE(err.find(c.saved), std::string::npos) << err;
        // The first row reports the list itself; each of the remaining rows is one probed server.
        ASSERT_EQ(rows.size(), 1 + c.servers) << err;
        EXPECT_EQ(Field(rows[0], "event"), "\"list\"");
        EXPECT_EQ(Field(rows[0], "downloaded"), "false");
        EXPECT_NE(Field(rows[0], "problem").find(c.why), std::string::npos) << rows[0];
        if (c.saveFirst) {
            // The saved list's time, which is also in the message.
            std::string saved = Field(rows[0], "saved");
            EXPECT_TRUE(std::regex_match(saved, std::regex(R"("\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")"))) << saved;
            // Strips the quotes Field keeps, so the bare time can be found in standard error.
            EXPECT_NE(err.find(saved.substr(1, saved.size() - 2)), std::string::npos) << err;
            // The saved list names the live marketplace's instances, so each of them answers all
            // five echoes.
            for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(Field(rows[i], "answered"), "5") << rows[i];
        } else {
            // With no saved list, the saved field is a JSON null, which Field returns as the bare
            // word.
            EXPECT_EQ(Field(rows[0], "saved"), "null");
        }
    }
}

TEST_F(AgentAgainstMarketplace, SigintWhileProbingStopsTheSessionCommandAtOnce) {
    DeadServerList list;
    AgentProcess agent({LANYX_AGENT, "--json", "--cgi-host", list.CgiHost(), "session", "--key", "k", "--boss", "1",
                        "--worker", "2", "--group", "3"});
    // The wait lets the agent get into probing the dead server before the signal arrives.
    usleep(1000000);  // the probe's echoes take seven seconds to time out
    agent.Signal(SIGINT);
    // Three seconds is well under the seven-second echo time-out, so the stop must not wait for
    // the probe.
    auto stopped = agent.ReadLine(3s);
    ASSERT_TRUE(stopped) << agent.ErrText();
    EXPECT_EQ(*stopped, R"({"event":"stopped","cause":"SIGINT"})");
    // Stopping on SIGINT counts as a clean exit.
    EXPECT_EQ(agent.Wait(2s), 0);
}

TEST_F(AgentAgainstMarketplace, SessionSendsChatReportsEachPushOnceAndLogsOutAtEndOfInput) {
    AgentProcess agent(SessionArgs(market));
    auto online = agent.WaitFor("\"online\"", 30s);
    ASSERT_TRUE(online) << agent.ErrText();
    // A stdin line is a case number, a space and the text. The reply event carries that case
    // number back.
    agent.Write("41 你好，已发货\n");
    auto reply = agent.WaitFor("\"chat-reply\"", 10s);
    ASSERT_TRUE(reply) << agent.ErrText();
    EXPECT_EQ(Field(*reply, "case"), "41");

    std::string pushed = market.Control(
        "push", R"({"boss":12345,"worker":3,"kind":"newmsg","caseId":41,"msgId":9,"content":"还在吗?"})");
    // The control API answers a push it accepted with an id.
    ASSERT_NE(pushed.find("\"id\""), std::string::npos) << pushed;
    auto message = agent.WaitFor("\"event\":\"message\"", 10s);
    ASSERT_TRUE(message) << agent.ErrText();
    EXPECT_EQ(Field(*message, "dwCaseId"), "41");
    EXPECT_EQ(Field(*message, "dwNewMsgId"), "9");
    EXPECT_EQ(Field(*message, "strMsgContent"), "\"还在吗?\"");

    // The marketplace hears the acknowledgement and stops repeating the push.
    std::string pushes;
    // Polls for up to about 5 s (50 × 100 ms) until the marketplace reports the push as acked.
    for (int i = 0; i < 50 && !JsonHas(pushes, "state", "\"acked\""); ++i) {
        usleep(100000);
        pushes = market.Control("pushes");
    }
    EXPECT_TRUE(JsonHas(pushes, "state", "\"acked\"")) << pushes;

    // Closing standard input is the end of input that makes the session log out with reason 0.
    agent.CloseInput();
    auto logout = agent.WaitFor("\"logout\"", 10s);
    ASSERT_TRUE(logout);
    EXPECT_EQ(Field(*logout, "reason"), "0");
    EXPECT_EQ(agent.Wait(10s), 0);
    // After exit, any message line other than the one already seen would be a second report of the
    // same push.
    for (const auto& line : agent.Seen()) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find("\"event\":\"message\"") != std::string::npos && line != *message, false);
    }
    std::string agents;
    // Polls for up to about 2 s until the marketplace has recorded the logout, then checks the
    // reason it heard.
    for (int i = 0; i < 20 && !JsonHas(agents, "state", "\"logged-out\""); ++i) {
        usleep(100000);
        agents = market.Control("agents");
    }
    EXPECT_TRUE(JsonHas(agents, "logoutReason", "0")) << agents;
}

TEST_F(AgentAgainstMarketplace, SigtermLogsOutWithTheCloseAllReason) {
    // --close-all is what turns a SIGTERM logout into reason 1, and --server 2 pins the session to
    // the second instance.
    AgentProcess agent(SessionArgs(market, {"--close-all", "--server", "2"}));
    auto online = agent.WaitFor("\"online\"", 30s);
    ASSERT_TRUE(online) << agent.ErrText();
    EXPECT_EQ(Field(*online, "server"), "2");
    agent.Write("7 hello\n");
    ASSERT_TRUE(agent.WaitFor("\"chat-reply\"", 10s));
    agent.Signal(SIGTERM);
    auto logout = agent.WaitFor("\"logout\"", 10s);
    ASSERT_TRUE(logout);
    EXPECT_EQ(Field(*logout, "reason"), "1");
    EXPECT_EQ(agent.Wait(10s), 0);
    std::string agents;
    for (int i = 0; i < 20 && !JsonHas(agents, "state", "\"logged-out\""); ++i) {
        usleep(100000);
        agents = market.Control("agents");
    }
    EXPECT_TRUE(JsonHas(agents, "logoutReason", "1")) << agents;
}

TEST_F(AgentAgainstMarketplace, ForcedLogoutTakesTheSessionOfflineWithoutAcknowledging) {
    AgentProcess agent(SessionArgs(market));
    ASSERT_TRUE(agent.WaitFor("\"online\"", 30s)) << agent.ErrText();
    agent.Write("8 hi\n");
    ASSERT_TRUE(agent.WaitFor("\"chat-reply\"", 10s));
    // The reason sent in the push reappears in the agent's dwLogoutReson field and leads to exit
    // code 4.
    market.Control("push", R"({"boss":12345,"worker":3,"kind":"forcelogout","reason":4})");
    auto forced = agent.WaitFor("\"forced-logout\"", 10s);
    ASSERT_TRUE(forced) << agent.ErrText();
    EXPECT_EQ(Field(*forced, "dwLogoutReson"), "4");
    EXPECT_EQ(agent.Wait(10s), 4);
    // The only push was never acknowledged.
    std::string pushes = market.Control("pushes");
    EXPECT_TRUE(JsonHas(pushes, "acks", "0")) << pushes;
    EXPECT_FALSE(JsonHas(pushes, "state", "\"acked\"")) << pushes;
}

TEST_F(AgentAgainstMarketplace, ADuplicatedPushIsAcknowledgedAgainButReportedOnce) {
    AgentProcess agent(SessionArgs(market));
    ASSERT_TRUE(agent.WaitFor("\"online\"", 30s)) << agent.ErrText();
    agent.Write("8 hi\n");
    ASSERT_TRUE(agent.WaitFor("\"chat-reply\"", 10s));
    // With the dupOut fault set to 1.0, the test expects at least two acknowledgements for one
    // push but only one case event.
    market.Control("faults", R"({"dupOut":1.0})");
    market.Control("push", R"({"boss":12345,"worker":3,"kind":"newcase","caseId":52,"title":"退货","nickName":"买家"})");
    auto event = agent.WaitFor("\"event\":\"case\"", 10s);
    ASSERT_TRUE(event) << agent.ErrText();
    EXPECT_EQ(Field(*event, "strCaseTitle"), "\"退货\"");
    EXPECT_EQ(Field(*event, "strNickName"), "\"买家\"");
    std::string pushes;
    // [2-9] matches a single-digit ack count from 2 to 9.
    for (int i = 0; i < 50 && !JsonHas(pushes, "acks", "[2-9]"); ++i) {
        usleep(100000);
        pushes = market.Control("pushes");
    }
    EXPECT_TRUE(JsonHas(pushes, "acks", "[2-9]")) << pushes;
    agent.CloseInput();
    EXPECT_EQ(agent.Wait(10s), 0);
    int cases = 0;
    for (const auto& line : agent.Seen()) cases += line.find("\"event\":\"case\"") != std::string::npos;
    EXPECT_EQ(cases, 1);
}

TEST_F(AgentAgainstMarketplace, EveryPushKindIsPrintedOnceAsTheClientShowsItAndAllButTheForcedLogoutAreAcknowledged) {
    // Eight hours east of UTC, so that the case's creation time reads back in local time.
    setenv("TZ", "CST-8", 1);
    AgentProcess agent(SessionArgs(market));
    unsetenv("TZ");
    ASSERT_TRUE(agent.WaitFor("\"online\"", 30s)) << agent.ErrText();
    agent.Write("8 hi\n");
    ASSERT_TRUE(agent.WaitFor("\"chat-reply\"", 10s));

    struct Row {
        const char* push;
        const char* event;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    // Each row is a push body, the event it must print, and the raw Field text of selected fields.
    // The status and worker-change pushes carry no group, so dwGroupId 1 comes from the session's
    // --group 1. Markup inside texts must pass through unchanged.
    const Row rows[] = {
        {R"({"boss":12345,"worker":3,"kind":"newmsg","customerId":5,"caseId":41,"msgId":9,"content":"在吗<y>1</y>"})",
         "message",
         {{"dwCaseId", "41"}, {"strMsgContent", "\"在吗<y>1</y>\""}, {"dwNewMsgId", "9"}}},
        {R"({"boss":12345,"worker":3,"kind":"newcase","customerId":5,"caseId":52,"createBy":2,"createTime":1767225600,"title":"退货","nickName":"买家"})",
         "case",
         {{"dwCaseId", "52"},
          {"strCaseTitle", "\"退货\""},
          {"dwCustomerId", "5"},
          {"strNickName", "\"买家\""},
          {"createTime", "\"2026-01-01 08:00:00\""},
          {"wCreateBy", "2"}}},
        {R"({"boss":12345,"worker":3,"kind":"status","customerId":5,"caseId":53,"oldStat":1,"newStat":6,"switchSrcId":3,"switchDestId":4})",
         "case-status",
         {{"dwCaseId", "53"}, {"wOldStat", "1"}, {"wNewStat", "6"}, {"wSwitchDestId", "4"}, {"dwGroupId", "1"}}},
        {R"({"boss":12345,"worker":3,"kind":"workerchange","customerId":5,"caseId":54,"newStat":2,"oldStat":9,"switchSrcId":3,"switchDestId":7,"title":"换人"})",
         "worker-change",
         {{"dwCaseId", "54"}, {"wNewStat", "2"}, {"wSwitchSrcId", "3"}, {"wSwitchDestId", "7"}, {"dwGroupId", "1"},
          {"strCaseTitle", "\"换人\""}}},
        {R"({"boss":12345,"worker":3,"kind":"tips","title":"提醒","content":"<b>新订单</b>","url":"http://shop/o?id=1"})",
         "trade-tips",
         {{"BZM_byteTitleGbk", "\"提醒\""}, {"BZM_byteContentGbk", "\"<b>新订单</b>\""},
          {"BZM_byteUrlGbk", "\"http://shop/o?id=1\""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        // Pushes are sent one at a time, and each event is awaited before the next push, which
        // fixes the order checked at the end.
        std::string pushed = market.Control("push", row.push);
        ASSERT_NE(pushed.find("\"id\""), std::string::npos) << pushed;
        auto line = agent.WaitFor(std::string("\"event\":\"") + row.event + "\"", 10s);
        ASSERT_TRUE(line) << agent.ErrText();
        for (const auto& [key, value] : row.fields) EXPECT_EQ(Field(*line, key), value) << key;
    }
    // The old status a reassignment does not carry is not printed.
    for (const auto& line : agent.Seen()) {
        if (line.find("\"worker-change\"") != std::string::npos) {
            // The worker-change push did send oldStat 9, yet no wOldStat field may appear.
            EXPECT_EQ(Field(line, "wOldStat"), "<none>");
        }
    }

    // Counts how many times a state reads acked anywhere in the control API's answer.
    const std::regex ackedState(R"("state"\s*:\s*"acked")");
    auto acked = [&](const std::string& text) {
        return std::distance(std::sregex_iterator(text.begin(), text.end(), ackedState), std::sregex_iterator());
    };
    std::string pushes;
    // The first pass queries at once; later passes wait 100 ms each, for about 5 s in all, until
    // all five pushes show as acked.
    for (int i = 0; i < 50 && acked(pushes) != 5; ++i) {
        if (i) usleep(100000);
        pushes = market.Control("pushes");
    }
    EXPECT_EQ(acked(pushes), 5) << pushes;

    // Sent only after the five acks are counted; the forced logout itself is not acknowledged and
    // ends the agent with exit code 4.
    market.Control("push", R"({"boss":12345,"worker":3,"kind":"forcelogout","reason":1})");
    auto forced = agent.WaitFor("\"forced-logout\"", 10s);
    ASSERT_TRUE(forced) << agent.ErrText();
    EXPECT_EQ(Field(*forced, "dwLogoutReson"), "1");
    EXPECT_EQ(agent.Wait(10s), 4);

    // Each kind once, in the order pushed.
    std::vector<std::string> events;
    // Drops the session's own online, server, sent and chat-reply lines. What remains must be
    // exactly the six pushed kinds, each once, in push order.
    for (const auto& line : agent.Seen()) {
        std::string event = Field(line, "event");
        if (event != "\"online\"" && event != "\"server\"" && event != "\"sent\"" && event != "\"chat-reply\"")
            events.push_back(event);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"\"message\"", "\"case\"", "\"case-status\"", "\"worker-change\"",
                                                "\"trade-tips\"", "\"forced-logout\""}));
}

TEST_F(AgentAgainstMarketplace, UnansweredHeartbeatsLoseTheSession) {
    // A second marketplace with a one-second heartbeat setting; the fixture's own marketplace is
    // left unused here.
    Marketplace quick({"--heartbeat-sec", "1"});
    ASSERT_NE(quick.httpPort, 0);
    AgentProcess agent(SessionArgs(quick));
    ASSERT_TRUE(agent.WaitFor("\"online\"", 30s)) << agent.ErrText();
    // The first heartbeat comes after the client's 20 s; its answer shortens the interval.
    std::string agents;
    // Up to 30 s (300 × 100 ms) covers the first heartbeat at 20 s, plus enough of the shorter
    // interval for a second one.
    for (int i = 0; i < 300 && !JsonHas(agents, "heartBeats", "[2-9]"); ++i) {
        usleep(100000);
        agents = quick.Control("agents");
    }
    ASSERT_TRUE(JsonHas(agents, "heartBeats", "[2-9]")) << agents;
    // From here on, heartbeats go unanswered, and after five failures the agent reports the
    // session lost and exits with 3.
    quick.Control("faults", R"({"answerHeartBeats":false})");
    auto lost = agent.WaitFor("\"session-lost\"", 60s);
    ASSERT_TRUE(lost) << agent.ErrText();
    EXPECT_EQ(Field(*lost, "failed_heartbeats"), "5");
    EXPECT_EQ(agent.Wait(10s), 3);
    // Each time-out was reported as it happened, counting up to the limit.
    std::vector<std::string> failed;
    for (const auto& line : agent.Seen())
        if (line.find("\"heartbeat-timeout\"") != std::string::npos) failed.push_back(Field(line, "failed"));
    EXPECT_EQ(failed, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(AgentAgainstMarketplace, DissectorReadsALoopbackCaptureOfASession) {
    // Both tools are needed: dumpcap to capture and tshark to run the dissector over the file.
    if (access("/usr/bin/dumpcap", X_OK) != 0 || access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "dumpcap and tshark are not installed (Debian package tshark)";
    std::string pcap = dir + "/session.pcapng";
    // The capture filter covers both instances' UDP ports, so echoes to both servers are recorded.
    std::string filter = "udp port " + std::to_string(market.udpPorts[0]) + " or udp port " +
                         std::to_string(market.udpPorts[1]);
    AgentProcess capture({"/usr/bin/dumpcap", "-q", "-i", "lo", "-f", filter, "-w", pcap});
    // dumpcap says "Capturing on" on standard error, then why it cannot if it cannot: it is
    // listening when it says so and is still running a moment later.
    bool announced = false;
    // Polls for up to 10 s (200 × 50 ms) for the announcement, giving up early if dumpcap has
    // already exited.
    for (int i = 0; i < 200 && !announced && !capture.Exited(); ++i) {
        usleep(50000);
        announced = capture.ErrText().find("Capturing on") != std::string::npos;
    }
    // The extra 300 ms is the "moment later" after which dumpcap must still be running.
    usleep(300000);
    bool listening = announced && !capture.Exited();
    std::string err = capture.ErrText();
    // Privilege errors are checked first, so they skip with that reason rather than the generic
    // one.
    if (err.find("permission") != std::string::npos || err.find("not permitted") != std::string::npos)
        GTEST_SKIP() << "capturing on lo needs privileges this run lacks: " << err;
    if (!listening) GTEST_SKIP() << "dumpcap did not start capturing on lo: " << capture.ErrText();

    {
        // The session is pinned to server 1, yet its probe still echoes to both instances, which
        // gives the ten echoes counted below.
        AgentProcess agent(SessionArgs(market, {"--server", "1"}));
        ASSERT_TRUE(agent.WaitFor("\"online\"", 30s)) << agent.ErrText();
        agent.Write("41 dissect me\n");
        ASSERT_TRUE(agent.WaitFor("\"chat-reply\"", 10s));
        market.Control("push", R"({"boss":12345,"worker":3,"kind":"tips","title":"提醒","content":"C","url":""})");
        ASSERT_TRUE(agent.WaitFor("\"trade-tips\"", 10s));
        market.Control("push", R"({"boss":12345,"worker":3,"kind":"status","caseId":41,"newStat":6})");
        ASSERT_TRUE(agent.WaitFor("\"case-status\"", 10s));
        agent.CloseInput();
        EXPECT_EQ(agent.Wait(10s), 0);
    }
    // Lets the last packets reach the capture before dumpcap is stopped and its file is closed.
    usleep(300000);
    capture.Signal(SIGTERM);
    capture.Wait(5s);

    // Runs tshark with the Lua dissector, keeps only lanyx packets, and prints 13 tab-separated
    // fields per packet, which become f[0] to f[12] in -e order. Standard error is merged into the
    // output, and those lines are dropped by the field-count check.
    std::string out = Shell("/usr/bin/tshark -n -r " + pcap + " -X lua_script:" LANYX_DISSECTOR +
                          " -Y lanyx -T fields -E separator=/t -e lanyx.cmd -e lanyx.name -e lanyx.request_cmd"
                          " -e lanyx.seq -e lanyx.boss -e lanyx.worker -e lanyx.strMsgData -e lanyx.request_in"
                          " -e lanyx.BZM_byteTitleGbk -e lanyx.BZM_byteUrlGbk -e lanyx.BZM_cReserved8"
                          " -e lanyx.wNewStat -e lanyx.dwClientUTCTime 2>&1");
    std::map<std::string, int> commands;
    std::string chatText, tipsTitle = "<none>", tipsUrl = "<none>", tipsReserved, newStat;
    int acksWithTime = 0, repliesLinked = 0;
    std::set<std::string> bosses;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl - at);
        // A last line without a newline ends the loop by jumping to the end of the output.
        at = nl == std::string::npos ? out.size() : nl + 1;
        std::vector<std::string> f;
        // Empty fields are kept, so a packet row always splits into 13 entries even when most are
        // blank.
        for (std::size_t p = 0;;) {
            std::size_t tab = line.find('\t', p);
            f.push_back(line.substr(p, tab - p));
            if (tab == std::string::npos) break;
            p = tab + 1;
        }
        // Lines with fewer than 13 fields, such as merged tshark messages, are skipped.
        if (f.size() < 13) continue;
        ++commands[f[0]];
        if (f[0] == "0x0204") chatText = f[6];
        if (f[0] == "0x0203") {
            EXPECT_EQ(f[2], "0x0202") << line;  // a reply names its request
        }
        // A reply counts as linked when the dissector filled in request_in, the frame of its
        // request.
        repliesLinked += f[0] == "0x0203" && !f[7].empty();
        if (f[0] == "0x010b") {
            tipsTitle = f[8];
            tipsUrl = f[9];
            tipsReserved = f[10];
        }
        if (f[0] == "0x0105") newStat = f[11];
        // Counts 0x010c and 0x0106 rows that carry a client UTC time; at least two are required.
        acksWithTime += (f[0] == "0x010c" || f[0] == "0x0106") && !f[12].empty();
        // Collects each boss(worker) pair seen in 0x0204 and 0x0208 rows, which must all be the
        // session's 12345(3).
        if (f[0] == "0x0204" || f[0] == "0x0208") bosses.insert(f[4] + "(" + f[5] + ")");
    }
    // Attaches the whole tshark output to every failure reported below.
    SCOPED_TRACE(out);
    EXPECT_EQ(commands["0x0202"], 10);  // five echoes to each of the two servers
    EXPECT_EQ(commands["0x0203"], 10);
    EXPECT_EQ(commands["0x0204"], 1);
    EXPECT_EQ(commands["0x0205"], 1);
    EXPECT_EQ(commands["0x0208"], 5);  // the logout goes out in five copies
    EXPECT_EQ(chatText, "dissect me");
    EXPECT_EQ(repliesLinked, 10);
    // The tips body: counted texts, an empty one, and the bytes after each read in step.
    EXPECT_EQ(tipsTitle, "提醒");
    EXPECT_EQ(tipsUrl, "");
    EXPECT_EQ(tipsReserved, "0");
    EXPECT_EQ(newStat, "6");
    EXPECT_GE(acksWithTime, 2);
    EXPECT_EQ(bosses, (std::set<std::string>{"12345(3)"}));
}

}  // namespace
