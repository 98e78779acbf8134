#include "client/session/LanyxStatLogic.h"

#include "CsPeerPackets.h"
#include "tests/support/LoopbackUdp.h"
#include "tests/support/FaultHttpServer.h"
#include "RecordingSessionHost.h"

#include "common/MainLoop.h"
#include "common/Network.h"
#include "common/ZRTimer.h"
#include "client/protocol/CsCenter.h"
#include "client/protocol/UDPDataSender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using CsPeer::ReadU32;

constexpr WORD kEcho = 0x0202, kSendMsg = 0x0204, kHeartBeat = 0x0206, kLogout = 0x0208;
constexpr DWORD kLoopback = 0x7F000001;

// A service center on its own loopback socket: answers echo, heartbeat and chat requests
// (unless silent) and keeps every packet it got.
class Peer final : public ComObject<IZRUDPSink> {
public:
    Peer(DWORD serverId, bool silent) : m_id(serverId), m_silent(silent), m_socket(OpenLoopbackUdp(40000, 60000)) {
        if (m_socket) m_socket->RegisterSink(this);
    }
    void Close() {
        if (!m_socket) return;
        m_socket->RegisterSink(nullptr);
        m_socket->Close();
        m_socket = nullptr;
    }
    WORD Port() { return m_socket ? m_socket->GetLocalPort() : 0; }
    std::size_t Count(WORD cmd) const {
        std::size_t n = 0;
        for (const auto& p : got) n += p.header.wCmd == cmd;
        return n;
    }
    /// Requests of `cmd` told apart by sequence number (repetitions count once).
    std::size_t Distinct(WORD cmd) const {
        std::set<DWORD> seqs;
        for (const auto& p : got)
            if (p.header.wCmd == cmd) seqs.insert(p.header.dwMsgSeq);
        return seqs.size();
    }
    const CsPeer::Packet* Last(WORD cmd) const {
        for (auto it = got.rbegin(); it != got.rend(); ++it)
            if (it->header.wCmd == cmd) return &*it;
        return nullptr;
    }

    int OnUDPRecv(IZRUDP* socket, const char* address, WORD port, DWORD length, const BYTE* data,
                  BYTE* handled) override {
        *handled = 1;
        auto packet = CsPeer::Parse(data, length);
        if (!packet) return 0;
        got.push_back(*packet);
        if (m_silent) return 0;
        std::vector<BYTE> body;
        switch (packet->header.wCmd) {
        case kEcho: body = CsPeer::EchoReplyBody(m_id, 0, kLoopback, Port(), ReadU32(packet->body, 0)); break;
        case kHeartBeat:
            if (!answerHeartBeats) return 0;
            body = CsPeer::HeartBeatReplyBody(nextHeartBeatSec);
            break;
        case kSendMsg: body = CsPeer::SendMsgReplyBody(0); break;
        default: return 0;
        }
        auto reply = CsPeer::Reply(packet->header, body);
        socket->SendTo(address, port, DWORD(reply.size()), reply.data(), nullptr);
        return 0;
    }
    int OnUDPError(IZRUDP*, int) override { return 0; }
    int OnUDPClose(IZRUDP*) override { return 0; }

    std::vector<CsPeer::Packet> got;
    DWORD nextHeartBeatSec = 1;
    bool answerHeartBeats = true;

private:
    DWORD m_id;
    bool m_silent;
    ComPtr<IZRUDP> m_socket;
};

// The session over the real dispatcher, sender and socket, against service centers on
// 127.0.0.1, with time and sockets on the GLib main loop.
class StatLogicLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        Util::Network::InitNetwork();
        char pattern[] = "/tmp/lanyx-statlogic-loop-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("LANYX_TEMP_DIR", (m_dir + "/tmp").c_str(), 1);
        ASSERT_NE(answering->Port(), 0);
        ASSERT_NE(silent->Port(), 0);
        ASSERT_TRUE(client);
        ASSERT_EQ(sender->SetUDP(client.Get(), TRUE), S_OK);
        ASSERT_EQ(center->SetDataSender(sender.Get()), S_OK);
        NewSession();
    }
    void TearDown() override {
        logic.reset();
        center->SetDataSender(nullptr);
        if (client) client->Close();
        answering->Close();
        silent->Close();
        unsetenv("LANYX_TEMP_DIR");
        unsetenv("LANYX_CGI_HOST");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    void NewSession() {
        logic = std::make_unique<CLanyxStatLogic>();
        logic->SetHost(&host);
        logic->SetCsCenter(center.Get());
        logic->SetDataSender(sender.Get());
    }

    ComPtr<Peer> answering = MakeComObject<Peer>(7, false);
    ComPtr<Peer> silent = MakeComObject<Peer>(9, true);
    ComPtr<IZRUDP> client = OpenLoopbackUdp(4000, 6000);
    ComPtr<CUDPDataSender> sender = MakeComObject<CUDPDataSender>();
    ComPtr<CCsCenter> center = MakeComObject<CCsCenter>();
    RecordingHost host;
    std::unique_ptr<CLanyxStatLogic> logic;

private:
    std::string m_dir;
};

TEST_F(StatLogicLoopback, ProbesSignsInKeepsTheHeartbeatSendsAChatLosesTheSessionAndLogsOut) {
    // Probing: five echoes each; only server 7 answers, so it is the best one.
    tagSrvAddr silentEntry{u"127.0.0.1", 9, silent->Port()};
    tagSrvAddr answeringEntry{u"127.0.0.1", 7, answering->Port()};
    logic->SetServerList({silentEntry, answeringEntry});
    logic->DoPingServer();
    ASSERT_TRUE(MainLoop::RunUntil([&] { return answering->Count(kEcho) == 5 && silent->Count(kEcho) == 5; }, 10s));
    ASSERT_TRUE(MainLoop::RunUntil([&] { return logic->GetBestServer() == 7; }, 2s));
    EXPECT_EQ(logic->GetNetIp(), kLoopback);
    EXPECT_EQ(logic->GetNetPort(), answering->Port());

    // Signing in on it: the first heartbeat comes after 20 s; its answer shortens the interval.
    ASSERT_EQ(logic->StartLogin(u"loopback-session-key", 12345, 3, 1, 7), 1);
    EXPECT_EQ(host.calls[1], "es_getOnClientLogin(ui4:1)");
    ASSERT_TRUE(MainLoop::RunUntil([&] { return answering->Count(kHeartBeat) >= 3; }, 30s));
    EXPECT_EQ(logic->HeartBeatSec(), 1);
    EXPECT_EQ(logic->FailedCount(), 0);
    EXPECT_TRUE(logic->IsOnline());
    const CsPeer::Packet* beat = answering->Last(kHeartBeat);
    EXPECT_EQ(beat->header.dwBossId, 12345u);
    EXPECT_EQ(beat->header.dwWorkerId, 3);
    EXPECT_EQ(silent->Count(kHeartBeat), 0u);

    ASSERT_EQ(logic->SendChatMsg(3, 99, u"你好"), 1);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return answering->Count(kSendMsg) == 1; }, 5s));
    const auto& chat = answering->Last(kSendMsg)->body;
    EXPECT_EQ(std::string(chat.begin() + 14, chat.end()), "你好");

    // The service center stops answering heartbeats: the fifth time-out in a row ends the
    // session and sends the agent to the relogin page.
    answering->answerHeartBeats = false;
    host.calls.clear();
    ASSERT_TRUE(MainLoop::RunUntil([&] { return !logic->IsOnline(); }, 30s));
    EXPECT_EQ(logic->FailedCount(), 5);
    // The page and the windows follow at the loop's top level, after the tick.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return host.calls.size() >= 4; }, 5s));
    ASSERT_EQ(host.calls.size(), 4u);
    EXPECT_EQ(host.calls[1], "es_logoutByDisconnect(ui4:0)");
    EXPECT_NE(host.calls[2].find("/relogin_desk.htm"), std::string::npos) << host.calls[2];

    // Signed in again once the lost session's heartbeats have run out (each of their time-outs
    // still counts, and one would end the new session before its first answer); answered
    // heartbeats clear the count.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return sender->PendingCount() == 0; }, 15s));
    answering->answerHeartBeats = true;
    ASSERT_EQ(logic->StartLogin(u"loopback-session-key", 12345, 3, 1, 7), 1);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return logic->FailedCount() == 0; }, 5s));
    EXPECT_TRUE(logic->IsOnline());

    ASSERT_EQ(logic->Logout(1), 1);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return answering->Count(kLogout) == 5; }, 5s));
    const auto& logout = answering->Last(kLogout)->body;
    ASSERT_EQ(logout.size(), 44u);
    EXPECT_EQ(ReadU32(logout, 4), 1u);
    EXPECT_EQ(std::string(logout.begin() + 12, logout.end()), std::string("loopback-s") + std::string(22, '\0'));

    // Offline now: heartbeats stop.
    std::size_t beats = answering->Distinct(kHeartBeat);
    MainLoop::RunUntil([] { return false; }, 2500ms);
    EXPECT_EQ(answering->Distinct(kHeartBeat), beats);
}


TEST_F(StatLogicLoopback, TheDownloadedListIsProbedAndAnUnreachableListServiceLeavesTheLastOneInUse) {
    std::string xml = "<root><n>1</n><server><s><ip>127.0.0.1</ip><port>" + std::to_string(answering->Port()) +
                      "</port><id>7</id></s></server></root>";
    FaultHttpServer http([&](const std::string&, int fd) {
        FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml);
    });
    setenv("LANYX_CGI_HOST", ("127.0.0.1:" + std::to_string(http.Port())).c_str(), 1);
    NewSession();  // the list address is taken when the session is made
    EXPECT_EQ(logic->DownloadServerList(), 1);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return answering->Count(kEcho) == 5; }, 15s));
    ASSERT_EQ(http.Requests().size(), 1u);
    EXPECT_EQ(http.Requests()[0].rfind("GET /cgi-bin/member/getserverlist HTTP/1.1\r\n", 0), 0u);
    ASSERT_EQ(logic->Servers().size(), 1u);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return logic->GetBestServer() == 7; }, 2s));

    // Next start: nothing listens at the list address; the list stored last time is probed.
    int freePort;
    {
        FaultHttpServer gone([](const std::string&, int) {});
        freePort = gone.Port();
    }
    setenv("LANYX_CGI_HOST", ("127.0.0.1:" + std::to_string(freePort)).c_str(), 1);
    NewSession();
    EXPECT_EQ(logic->DownloadServerList(), 1);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return answering->Count(kEcho) == 10; }, 30s));
    EXPECT_EQ(logic->Servers().size(), 1u);
}

// The session's timers and the sender's tick share one main-loop source: a page call made
// inside the tick that lost the session would stop them all while the page answers.
TEST(StatLogicMainLoop, TimersKeepRunningWhileThePageHearsOfALostSession) {
    struct Tick final : ComObject<IZRTimerCallback> {
        void OnTimer(DWORD) override { action(); }
        std::function<void()> action;
    };
    RecordingHost host;
    CLanyxStatLogic logic;
    logic.SetHost(&host);
    tagSrvAddr server;
    server.strIp = u"127.0.0.1";
    server.dwId = 1;
    server.wPort = 9;
    logic.SetServerList({server});
    ASSERT_EQ(logic.StartLogin(u"0123456789", 12345, 3, 77, 1), 1);
    host.calls.clear();

    auto heartbeat = Util::Data::NewData();
    heartbeat->SetWord(CsKey::kCmdNo, kHeartBeat);
    for (int i = 1; i < logic.MaxFailedCount(); ++i) logic.OnSendTimeout(heartbeat.Get());

    auto probe = MakeComObject<Tick>();
    bool probeFired = false;
    probe->action = [&] { probeFired = true; };
    bool timersRanDuringCall = false;
    bool onlineDuringCall = true;
    host.duringPageCall = [&](const std::string& function) {
        if (function != "es_logoutByDisconnect") return;
        onlineDuringCall = logic.IsOnline();
        ZRTimer::SetTimeout(1, probe.Get(), 1);
        timersRanDuringCall = MainLoop::RunUntil([&] { return probeFired; }, 2s);
    };
    // The last time-out arrives inside a timer callback, as the sender's tick delivers it.
    auto tick = MakeComObject<Tick>();
    tick->action = [&] { logic.OnSendTimeout(heartbeat.Get()); };
    ZRTimer::SetTimeout(1, tick.Get(), 1);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return host.calls.size() >= 4; }, 10s));
    EXPECT_TRUE(timersRanDuringCall);
    EXPECT_FALSE(onlineDuringCall) << "the state changed before the page was called";
    ASSERT_EQ(host.calls.size(), 4u);
    EXPECT_EQ(host.calls[0], "Tray SignedOut");
    EXPECT_EQ(host.calls[1], "es_logoutByDisconnect(ui4:0)");
    EXPECT_EQ(host.calls[2].rfind("ShowLoginWindow", 0), 0u);
    EXPECT_EQ(host.calls[3], "ApiEnableVBZ 0");
    ZRTimer::EraseAll(probe.Get());
    ZRTimer::EraseAll(tick.Get());
}

}  // namespace
