/*
 * Exercises the push receiver from end to end. Each fixture test logs a session in over a fake
 * dispatcher rig and attaches a CPushMsgReceiver to it. It then either delivers push datagrams
 * through the fake socket or hands decoded bags straight to OnPush. Acknowledgements are read back
 * from the datagrams the fake socket recorded. Page calls, sounds and popups are read from the
 * recording host, and they appear only once MainLoop::RunTopLevelTasks runs the handler steps the
 * receiver queued. A separate test with its own dispatcher stub checks the order in which push
 * sinks are registered and unregistered.
 */
#include "client/session/PushMsgReceiver.h"

#include "CsPeerPackets.h"
#include "tests/support/ProtocolFakes.h"
#include "RecordingPushHost.h"
#include "RecordingSessionHost.h"
#include "tests/support/SessionTestUtil.h"

#include "common/Clock.h"
#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "client/protocol/CmdCodecs.h"
#include "client/session/LanyxConfig.h"
#include "client/session/LanyxStatLogic.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Deliver sends from this address and port, which are the ones the session's server list names in
// SetUp.
constexpr const char* kPeerIp = "10.1.2.3";
constexpr WORD kPeerPort = 8000;

// Push bodies as the service center writes them (big-endian, counted byte texts).
Bytes Counted(const std::string& text) { return Cat({Be32(DWORD(text.size())), Text(text)}); }

// Field order is customer, case, message id, then the counted text. The expected page call passes
// the case id first and the message id last.
Bytes NewMsgBody(DWORD customer, DWORD caseId, DWORD msgId, const std::string& text) {
    return Cat({Be32(customer), Be32(caseId), Be32(msgId), Counted(text)});
}
// The creator is a 16-bit field placed between the case id and the creation time.
Bytes NewCaseBody(DWORD customer, DWORD caseId, WORD createBy, DWORD createTime, const std::string& title,
                  const std::string& nick) {
    return Cat({Be32(customer), Be32(caseId), Be16(createBy), Be32(createTime), Counted(title), Counted(nick)});
}
// Old status comes before new status here, while WorkerBody puts the new status first.
Bytes StatBody(DWORD customer, DWORD caseId, WORD oldStat, WORD newStat, WORD src, WORD dest) {
    return Cat({Be32(customer), Be32(caseId), Be16(oldStat), Be16(newStat), Be16(src), Be16(dest)});
}
Bytes ForceLogoutBody(DWORD reason) { return Be32(reason); }
// The old status is encoded but later expectations show the page receiving 65535 in its place.
Bytes WorkerBody(DWORD customer, DWORD caseId, WORD newStat, WORD oldStat, WORD src, WORD dest,
                 const std::string& title) {
    return Cat({Be32(customer), Be32(caseId), Be16(newStat), Be16(oldStat), Be16(src), Be16(dest), Counted(title)});
}
// Each length field is taken from its own text, so it always matches the bytes that follow. Four
// zero bytes sit before each text.
Bytes TipsBody(const std::string& title, const std::string& content, const std::string& url) {
    Bytes reserved4(4, 0);
    return Cat({{1, 2, 3, 0}, Be16(300), Be16(200), Be16(0), Be16(WORD(title.size())), Be16(WORD(content.size())),
                Be16(WORD(url.size())), reserved4, Text(title), reserved4, Text(content), reserved4, Text(url)});
}

/// The bag the dispatcher hands over for `body` of push `cmd`, decoded by the client's codec.
ComPtr<IZRData> PushBag(WORD cmd, const Bytes& body) {
    // Decodes with the codec the client itself uses and then adds the keys the dispatcher would
    // add. Tests can then remove single keys and call OnPush directly.
    ComPtr<IZRData> bag;
    auto codec = NewCmdCodec(cmd);
    EXPECT_TRUE(codec);
    // A missing codec is already recorded as a failure, and an empty bag is returned so callers
    // stop at their own ASSERT.
    if (!codec) return bag;
    EXPECT_EQ(codec->Decode(MakeBuffer(body).Get(), bag.Put(), nullptr), S_OK);
    if (bag) {
        // These keys are set after decoding because the codec reads only the body.
        bag->SetWord(u"CsCmdNo:", cmd);
        bag->SetDWord(u"CsSenderSeq", 1);
    }
    return bag;
}

// One captured log record; the function is empty when the log object names none.
struct LogLine {
    std::string function, category, message;
};

// 2026-01-01 00:00:00 UTC.
constexpr DWORD kNewYear = 1767225600;

// SetUp leaves the session online and the receiver registered, with the socket's sent list
// emptied.
class PushReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        // Makes the C runtime reread TZ, which m_timeZone set while the members were constructed
        // before SetUp ran. The local time strings in the expectations depend on this.
        tzset();
        // The config file variable names a file that is never created, so Reset falls back to the
        // built-in settings.
        LanyxConfig::Reset();
        ASSERT_NE(GetConfig(), nullptr);
        // The trade-tips test replaces this level text row by row.
        ZRLog::SetClientLevelText(u"3");
        // The observer captures this, so TearDown must remove it before the fixture dies.
        ZRLog::SetObserver([this](const tagLogObj& obj, const std::string& category, const std::string& message) {
            logs.push_back({obj.szFunction ? obj.szFunction : "", category, message});
        });

        // Only the receiver hears pushes.
        for (WORD cmd : kPushCommands) rig.center->UnregisterPushSink(cmd, rig.pushes.Get());
        // The receiver checks this session's state. Once the session is offline, the dispatcher
        // drops pushes, so SetUp insists on a successful login.
        session = std::make_unique<CLanyxStatLogic>();
        session->SetHost(&sessionHost);
        session->SetCsCenter(rig.center.Get());
        session->SetDataSender(rig.sender.Get());
        session->SetServerList({tagSrvAddr{u"10.1.2.3", 1, kPeerPort}});
        ASSERT_EQ(session->StartLogin(u"push-key", 12345, 3, 77, 1), 1);
        ASSERT_TRUE(session->IsOnline());

        receiver = std::make_unique<CPushMsgReceiver>();
        receiver->SetHost(&host);
        receiver->SetSession(session.get());
        // Initialise registers the receiver's sinks with the rig's dispatcher.
        ASSERT_TRUE(receiver->Initialise(rig.center.Get()));
        // Drops the login traffic so Acks sees only what the tests cause.
        rig.udp->sent.clear();
    }

    // The receiver goes first because it was given session.get(). Draining the loop afterwards
    // runs or discards queued steps before the next test.
    void TearDown() override {
        receiver.reset();
        session.reset();
        rig.center->SetDataSender(nullptr);
        MainLoop::RunTopLevelTasks();
        ZRLog::SetObserver(nullptr);
        LanyxConfig::Reset();
    }

    /// Hands a push datagram to the dispatcher as the socket would.
    void Deliver(WORD cmd, DWORD seq, const Bytes& body) {
        // The two trailing values match those passed to StartLogin.
        rig.udp->Deliver(Datagram(cmd, seq, body, 12345, 3), kPeerIp, kPeerPort);
    }

    /// The acknowledgements sent so far.
    std::vector<CsPeer::Packet> Acks() const {
        // Pushes are delivered, not sent, so among sent packets the 0x01xx command range holds
        // only acknowledgements. For example, 0x0101 is answered by 0x0102.
        std::vector<CsPeer::Packet> out;
        for (const auto& s : rig.udp->sent) {
            auto p = CsPeer::Parse(s.bytes.data(), s.bytes.size());
            if (p && (p->header.wCmd & 0xFF00) == 0x0100) out.push_back(*p);
        }
        return out;
    }

    /// Lets heartbeats go unanswered until one has failed.
    void FailAHeartbeat() {
        // The rig never answers heartbeats, so the clock is advanced one second at a time, for at
        // most 120 seconds, until the session counts a failure while still online.
        for (int s = 0; s < 120 && session->FailedCount() == 0; ++s) clock.Advance(1000);
        ASSERT_GT(session->FailedCount(), 0);
        ASSERT_TRUE(session->IsOnline());
        rig.udp->sent.clear();
    }

    std::vector<std::string> LogsOf(const std::string& category) const {
        std::vector<std::string> out;
        for (const auto& l : logs)
            if (l.category == category) out.push_back(l.message);
        return out;
    }

    // The settings are the built-in ones; local time is eight hours east of UTC, without needing
    // the time-zone database.
    TestDir m_dir;
    // Declared before the clock, rig and session so the environment is in place before anything
    // reads it.
    ScopedEnv m_configFile{"LANYX_CONFIG_FILE", m_dir / "none.dat"};
    ScopedEnv m_tempDir{"LANYX_TEMP_DIR", m_dir / "tmp"};
    ScopedEnv m_timeZone{"TZ", "CST-8"};

    // Its wall seconds are what every acknowledgement body carries.
    TestClock clock;
    DispatcherRig rig;
    RecordingHost sessionHost;
    std::unique_ptr<CLanyxStatLogic> session;
    // Records each page call as a string of the function name and its typed arguments, and lets
    // tests set answers, settings and a hook that runs during a page call.
    RecordingPushHost host;
    std::unique_ptr<CPushMsgReceiver> receiver;
    std::vector<LogLine> logs;
};

struct PushCase {
    const char* name;
    WORD cmd;
    Bytes body;
    std::vector<std::string> calls;  // what the host hears, in order
};

// Covers every push kind except the forced logout, which has its own tests. The 77 in the expected
// calls is the fourth StartLogin argument. The new case time shows kNewYear eight hours later, in
// local time.
std::vector<PushCase> EveryKind() {
    return {
        {"new message", 0x0101, NewMsgBody(5, 41, 9, "还在吗?"), {"es_appendMsgs(ui4:41,bstr:还在吗?,ui4:0,ui4:9)"}},
        {"new case", 0x0103, NewCaseBody(5, 52, 2, kNewYear, "退货", "买家"),
         {"PlaySound 163", "es_onNewCaseComing(ui4:52,bstr:退货,ui4:0,ui4:5,bstr:买家,bstr:2026-01-01 08:00:00,ui4:2)"}},
        {"case status", 0x0105, StatBody(5, 53, 1, 6, 3, 4),
         {"es_onCaseStatusChanged(ui4:53,ui4:0,ui4:5,ui4:1,ui4:6,ui4:3,ui4:4,ui4:77)"}},
        {"worker change", 0x0109, WorkerBody(5, 54, 2, 9, 3, 65000, "换人"),
         {"es_onCasePointKFChanged(ui4:54,ui4:0,ui4:5,ui4:65535,ui4:2,ui4:3,ui4:65000,ui4:77,bstr:换人)"}},
        {"trade tips", 0x010B, TipsBody("提醒", "<b>新订单</b>", "http://shop/o?id=1"),
         {"ShowNotifyMsg 提醒|<b>新订单</b>|http://shop/o?id=1"}},
    };
}

// ---------------------------------------------------------------------------------------------

TEST_F(PushReceiverTest, EachPushIsAcknowledgedAtOnceAndReachesThePageAfterwardsWithItsValuesInPageOrder) {
    DWORD seq = 700;
    for (const PushCase& c : EveryKind()) {
        SCOPED_TRACE(c.name);
        host.calls.clear();
        rig.udp->sent.clear();
        // Deliver runs synchronously. The acknowledgement is sent, and only the new case's sound
        // plays, before any queued step runs.
        Deliver(c.cmd, ++seq, c.body);

        // Acknowledged before the page is called: nothing but the new-case sound yet.
        auto acks = Acks();
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].header.wCmd, c.cmd + 1);
        EXPECT_EQ(acks[0].header.dwMsgSeq, seq);
        // The body is the clock's wall seconds, written big-endian.
        EXPECT_EQ(acks[0].body, Be32(DWORD(clock.WallSeconds())));
        EXPECT_EQ(host.calls.size(), c.cmd == 0x0103 ? 1u : 0u);

        // A nonzero count shows the page call was queued rather than made inside Deliver.
        EXPECT_GT(MainLoop::RunTopLevelTasks(), 0u);
        EXPECT_EQ(host.calls, c.calls);
    }
}

TEST_F(PushReceiverTest, AnAcknowledgementCarriesTheLowThirtyTwoBitsOfTheClockTime) {
    // This value needs more than 32 bits, and the acknowledgement keeps only the low 32, which
    // gives 0x23456789.
    clock.SetWallSeconds(0x1'2345'6789LL);
    Deliver(0x0105, 1, StatBody(5, 53, 1, 6, 3, 4));
    auto acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].body, Be32(0x2345'6789));
    // Adding one to 0x01FF gives 0x0100 rather than 0x0200: the high byte keeps the push family.
    auto made = CPushMsgReceiver::MakeAck(0x01FF, 7);
    WORD cmd = 0;
    ASSERT_EQ(made->GetWord(u"CsCmdNo:", &cmd), S_OK);
    EXPECT_EQ(cmd, 0x0100);  // the low byte wraps within its byte
}

// Each required key is removed in turn from a freshly decoded bag.
TEST_F(PushReceiverTest, APushWithoutSomeRequiredFieldIsAcknowledgedButNeverReachesThePage) {
    struct Row {
        WORD cmd;
        Bytes body;
        std::vector<const char16_t*> required;
    };
    const Row rows[] = {
        {0x0101, NewMsgBody(5, 41, 9, "x"), {u"dwCustomerId", u"dwCaseId", u"dwNewMsgId", u"strMsgContent"}},
        {0x0103, NewCaseBody(5, 52, 2, kNewYear, "t", "n"),
         {u"wCreateBy", u"dwCaseId", u"dwCustomerId", u"strCaseTitle", u"strNickName", u"dwCreateTime"}},
        {0x0105, StatBody(5, 53, 1, 6, 3, 4),
         {u"dwCustomerId", u"wOldStat", u"wNewStat", u"wSwitchSrcId", u"wSwitchDestId", u"dwCaseId"}},
        {0x0109, WorkerBody(5, 54, 2, 9, 3, 4, "t"),
         {u"dwCustomerId", u"dwCaseId", u"wNewStat", u"wSwitchSrcId", u"wSwitchDestId", u"strCaseTitle"}},
        {0x010B, TipsBody("t", "c", "u"),
         {u"BZM_cMainType", u"BZM_cSubType", u"BZM_cOpenPageType", u"BZM_wBrowerWidth", u"BZM_wBrowerHight",
          u"BZM_wTitleLen", u"BZM_wContentLen", u"BZM_wUrlLen", u"BZM_byteTitleGbk", u"BZM_byteContentGbk",
          u"BZM_byteUrlGbk"}},
    };
    for (const Row& row : rows) {
        for (const char16_t* key : row.required) {
            SCOPED_TRACE(std::to_string(row.cmd) + " without " + TextConv::ToUtf8(key));
            host.calls.clear();
            auto bag = PushBag(row.cmd, row.body);
            ASSERT_TRUE(bag);
            ASSERT_EQ(bag->Remove(key), S_OK);
            ComPtr<IZRData> ack;
            // S_FALSE reports the push as unhandled, yet an acknowledgement of cmd + 1 is still
            // produced.
            EXPECT_EQ(receiver->OnPush(bag.Get(), FALSE, ack.Put()), S_FALSE);
            ASSERT_TRUE(ack);
            WORD ackCmd = 0;
            EXPECT_EQ(ack->GetWord(u"CsCmdNo:", &ackCmd), S_OK);
            EXPECT_EQ(ackCmd, row.cmd + 1);
            // Running the loop shows that no page call was queued for the incomplete push.
            MainLoop::RunTopLevelTasks();
            // The new-case sound comes before any field is looked at.
            EXPECT_EQ(host.calls, row.cmd == 0x0103 ? std::vector<std::string>{"PlaySound 163"}
                                                    : std::vector<std::string>{});
        }
    }
    // A field of another width than its key says counts as missing too.
    auto bag = PushBag(0x0105, StatBody(5, 53, 1, 6, 3, 4));
    // wNewStat is stored as a DWORD where a WORD is read.
    bag->SetDWord(u"wNewStat", 6);
    ComPtr<IZRData> ack;
    EXPECT_EQ(receiver->OnPush(bag.Get(), FALSE, ack.Put()), S_FALSE);
    MainLoop::RunTopLevelTasks();
    EXPECT_TRUE(host.calls.empty());

    // The worker change does not need the old status it does not use.
    host.calls.clear();
    auto worker = PushBag(0x0109, WorkerBody(5, 54, 2, 9, 3, 4, "t"));
    // This matches the 65535 the page receives in place of the old status.
    worker->Remove(u"wOldStat");
    EXPECT_EQ(receiver->OnPush(worker.Get(), FALSE, ack.Put()), S_OK);
    MainLoop::RunTopLevelTasks();
    EXPECT_EQ(host.calls.size(), 1u);
}

// Without a command number there is nothing to acknowledge with, so no ack is produced. A null bag
// behaves the same way.
TEST_F(PushReceiverTest, APushWithoutItsCommandIsNeitherHandledNorAcknowledged) {
    auto bag = PushBag(0x0101, NewMsgBody(5, 41, 9, "x"));
    bag->Remove(u"CsCmdNo:");
    ComPtr<IZRData> ack;
    EXPECT_EQ(receiver->OnPush(bag.Get(), FALSE, ack.Put()), S_FALSE);
    EXPECT_FALSE(ack);
    EXPECT_EQ(receiver->OnPush(nullptr, FALSE, ack.Put()), S_FALSE);
    EXPECT_FALSE(ack);
    MainLoop::RunTopLevelTasks();
    EXPECT_TRUE(host.calls.empty());
}

// The second copy carries the same command and sequence two seconds later. It is acknowledged
// again but not handed to the page a second time.
TEST_F(PushReceiverTest, ARepeatedPushIsAcknowledgedAgainButReachesThePageOnce) {
    DWORD seq = 900;
    for (const PushCase& c : EveryKind()) {
        SCOPED_TRACE(c.name);
        host.calls.clear();
        rig.udp->sent.clear();
        ++seq;
        Deliver(c.cmd, seq, c.body);
        MainLoop::RunTopLevelTasks();
        clock.Advance(2000);
        Deliver(c.cmd, seq, c.body);
        MainLoop::RunTopLevelTasks();
        auto acks = Acks();
        ASSERT_EQ(acks.size(), 2u);
        EXPECT_EQ(acks[1].header.dwMsgSeq, seq);
        EXPECT_EQ(host.calls, c.calls);
    }
}

// Any acknowledged push counts as a sign of life, so the heartbeat failure count returns to zero.
TEST_F(PushReceiverTest, EveryAcknowledgedPushResetsTheHeartbeatFailureCountRepeatsAndIncompleteOnesIncluded) {
    DWORD seq = 1100;
    for (const PushCase& c : EveryKind()) {
        SCOPED_TRACE(c.name);
        FailAHeartbeat();
        Deliver(c.cmd, ++seq, c.body);
        EXPECT_EQ(session->FailedCount(), 0);
        MainLoop::RunTopLevelTasks();

        FailAHeartbeat();
        Deliver(c.cmd, seq, c.body);  // the same push again
        EXPECT_EQ(session->FailedCount(), 0);
        MainLoop::RunTopLevelTasks();
    }
    FailAHeartbeat();
    auto incomplete = PushBag(0x0101, NewMsgBody(5, 41, 9, "x"));
    incomplete->Remove(u"dwCaseId");
    ComPtr<IZRData> ack;
    // Called directly with a case id missing, it still produces an acknowledgement and still
    // resets the count.
    receiver->OnPush(incomplete.Get(), FALSE, ack.Put());
    EXPECT_EQ(session->FailedCount(), 0);
}

// Reason 4 picks the logout_yomi page and every other reason shown picks logout. A row logs in
// again whenever the previous row left the session offline.
TEST_F(PushReceiverTest, AForcedLogoutGoesOfflineAtOnceAndShowsTheLogoutPageAfterThePageHeardOfIt) {
    struct Row {
        DWORD reason;
        const char* page;
    };
    const Row rows[] = {{4, "logout_yomi"}, {1, "logout"}, {0, "logout"}, {5, "logout"}};
    DWORD seq = 1300;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        if (!session->IsOnline()) {
            ASSERT_EQ(session->StartLogin(u"push-key", 12345, 3, 77, 1), 1);
        }
        FailAHeartbeat();
        const int failed = session->FailedCount();
        host.calls.clear();
        Deliver(0x0107, ++seq, ForceLogoutBody(row.reason));
        // Going offline happens inside Deliver, before any queued step runs.
        EXPECT_FALSE(session->IsOnline());
        EXPECT_TRUE(Acks().empty());
        EXPECT_EQ(session->FailedCount(), failed);  // not acknowledged, so not a sign of life either
        EXPECT_TRUE(host.calls.empty());
        MainLoop::RunTopLevelTasks();
        // The page hears of the logout first, and the login window opens with the configured
        // address only after that.
        EXPECT_EQ(host.calls, (std::vector<std::string>{"es_forceLogout(ui4:" + std::to_string(row.reason) + ")",
                                                        "ShowLoginWindow " + TextConv::ToUtf8(GetConfigString(
                                                                                 u"url", TextConv::FromUtf8(row.page)))}));
    }
    // The two pages are different addresses.
    EXPECT_NE(GetConfigString(u"url", u"logout_yomi"), GetConfigString(u"url", u"logout"));

    // Once offline, the dispatcher drops whatever else arrives.
    host.calls.clear();
    // The session is offline now, so this push is dropped without an acknowledgement.
    Deliver(0x0101, ++seq, NewMsgBody(5, 41, 9, "late"));
    MainLoop::RunTopLevelTasks();
    EXPECT_TRUE(Acks().empty());
    EXPECT_TRUE(host.calls.empty());
}

// Without the reason the receiver returns S_OK, sends no acknowledgement, and leaves the session
// online.
TEST_F(PushReceiverTest, AForcedLogoutWithoutItsReasonDoesNothing) {
    auto bag = PushBag(0x0107, ForceLogoutBody(4));
    bag->Remove(u"dwLogoutReson");
    ComPtr<IZRData> ack;
    EXPECT_EQ(receiver->OnPush(bag.Get(), FALSE, ack.Put()), S_OK);
    EXPECT_FALSE(ack);
    MainLoop::RunTopLevelTasks();
    EXPECT_TRUE(session->IsOnline());
    EXPECT_TRUE(host.calls.empty());
}

// The hook logs in again while es_forceLogout is in progress, so the later step sees an online
// session and opens no login window.
TEST_F(PushReceiverTest, ASessionBegunWhileThePageHearsOfAForcedLogoutKeepsItsWindows) {
    host.duringPageCall = [&](const std::string& function) {
        if (function == "es_forceLogout") session->StartLogin(u"push-key", 12345, 3, 77, 1);
    };
    Deliver(0x0107, 1, ForceLogoutBody(4));
    MainLoop::RunTopLevelTasks();
    EXPECT_TRUE(session->IsOnline());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"es_forceLogout(ui4:4)"}));
}

TEST_F(PushReceiverTest, HandlersRunOneAfterAnotherInArrivalOrderWhileAPageCallPumpsTheLoop) {
    // While the page takes the message, the loop runs and a new case arrives: it is
    // acknowledged and rings at once, but its page call waits until the message's handler
    // (sound included) has ended.
    std::size_t acksDuringCall = 0;
    // The hook fires inside the es_appendMsgs page call. The nested delivery is acknowledged and
    // rings at once, but the loop will not run queued steps from this depth.
    host.duringPageCall = [&](const std::string& function) {
        if (function != "es_appendMsgs") return;
        Deliver(0x0103, 2, NewCaseBody(5, 52, 2, kNewYear, "t", "n"));
        EXPECT_EQ(MainLoop::RunTopLevelTasks(), 0u);  // not at the top level
        acksDuringCall = Acks().size();
    };
    // An answer of LONG 1 lets the message's own sound play, so its place in the order can be
    // checked.
    host.answers["es_appendMsgs"].result = CVariant(LONG(1));
    Deliver(0x0101, 1, NewMsgBody(5, 41, 9, "hi"));
    MainLoop::RunTopLevelTasks();
    EXPECT_EQ(acksDuringCall, 2u);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"es_appendMsgs(ui4:41,bstr:hi,ui4:0,ui4:9)", "PlaySound 163", "PlaySound 162",
                                        "es_onNewCaseComing(ui4:52,bstr:t,ui4:0,ui4:5,bstr:n,bstr:2026-01-01 08:00:00,ui4:2)"}));
}

// A sound plays only when the page answers with a LONG 1, alterAudio is on, and the text is not
// silent. Per the rows, a text is silent when it holds both marks, in either order, and lacks
// smt=1.
TEST_F(PushReceiverTest, TheNewMessageSoundNeedsThePagesYesTheSettingAndAnOrdinaryText) {
    struct Row {
        const char* name;
        std::string text;
        bool alterAudio;
        CVariant result;
        bool sound;
    };
    const Row rows[] = {
        {"plain text", "你好", true, CVariant(LONG(1)), true},
        {"system notice", "<y>100</y><y>2</y>", false, CVariant(LONG(1)), false},
        {"system notice, sounds on", "a<y>100</y>b<y>2</y>c", true, CVariant(LONG(1)), false},
        {"system notice marked smt=1", "<y>100</y><y>2</y>smt=1", true, CVariant(LONG(1)), true},
        {"only the first mark", "<y>100</y>", true, CVariant(LONG(1)), true},
        {"only the second mark", "<y>2</y>", true, CVariant(LONG(1)), true},
        {"sounds off", "你好", false, CVariant(LONG(1)), false},
        {"page answered 0", "你好", true, CVariant(LONG(0)), false},
        {"page answered an unsigned 1", "你好", true, CVariant(ULONG(1)), false},
        {"page answered the text 1", "你好", true, CVariant(u"1"), false},
        {"page answered nothing", "你好", true, CVariant(), false},
    };
    DWORD seq = 1500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host.calls.clear();
        host.alterAudio = row.alterAudio;
        host.answers["es_appendMsgs"].result = row.result;
        Deliver(0x0101, ++seq, NewMsgBody(5, 41, 9, row.text));
        MainLoop::RunTopLevelTasks();
        // The sound, when it plays, is the second call after es_appendMsgs.
        ASSERT_EQ(host.calls.size(), row.sound ? 2u : 1u);
        if (row.sound) {
            EXPECT_EQ(host.calls[1], "PlaySound 162");
        }
    }
    EXPECT_FALSE(CPushMsgReceiver::IsSilentMessage(u"<y>100</y><y>2</y>smt=1"));
    EXPECT_TRUE(CPushMsgReceiver::IsSilentMessage(u"<y>2</y> then <y>100</y>"));
}

// Log lines are filtered by category. Each one must also name CPushMsgReceiver::OnRecvPushNewMsg
// as its function.
TEST_F(PushReceiverTest, TheNewMessageHandlerLogsEachOutcome) {
    struct Row {
        const char* name;
        int code;
        CVariant result;
        std::vector<std::string> lines;
    };
    // Answers other than LONG 1 log the variant type number, which is 3 for a LONG and 8 for a
    // text. A failed call logs no answer at all.
    const Row rows[] = {
        {"taken, sounds on", 1, CVariant(LONG(1)),
         {"OnRecvPushNewMsg bstrVal= 在吗", "OnRecvPushNewMsg enter CallJavaScript es_appendMsgs",
          "OnRecvPushNewMsg vtResult.lVal = 1", "OnRecvPushNewMsg bstrVal= 在吗"}},
        {"answered 2", 1, CVariant(LONG(2)),
         {"OnRecvPushNewMsg bstrVal= 在吗", "OnRecvPushNewMsg enter CallJavaScript es_appendMsgs",
          "调用JS成功，但是返回值不是1", "OnRecvPushNewMsg vtResult.vt类型= 3"}},
        {"answered a text", 1, CVariant(u"ok"),
         {"OnRecvPushNewMsg bstrVal= 在吗", "OnRecvPushNewMsg enter CallJavaScript es_appendMsgs",
          "调用JS成功，但是返回值不是1", "OnRecvPushNewMsg vtResult.vt类型= 8"}},
        {"call failed", 0, CVariant(), {"OnRecvPushNewMsg bstrVal= 在吗", "调用JS失败"}},
    };
    DWORD seq = 1700;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        logs.clear();
        // A code of 0 makes the page call fail, whatever result is set.
        host.answers["es_appendMsgs"] = {row.code, row.result};
        Deliver(0x0101, ++seq, NewMsgBody(5, 41, 9, "在吗"));
        MainLoop::RunTopLevelTasks();
        EXPECT_EQ(LogsOf("OnRecvPushNewMsg"), row.lines);
        for (const LogLine& l : logs)
            if (l.category == "OnRecvPushNewMsg") {
                EXPECT_EQ(l.function, "CPushMsgReceiver::OnRecvPushNewMsg");
            }
    }
}

// The failure report carries the two login numbers, the customer as uin, and the text unchanged,
// including its bar character. No sound follows.
TEST_F(PushReceiverTest, AFailedAppendQueuesAFailureReportAndPlaysNothing) {
    host.answers["es_appendMsgs"] = {0, CVariant(LONG(1))};
    Deliver(0x0101, 1, NewMsgBody(4242, 41, 9, "还在吗?|x"));
    MainLoop::RunTopLevelTasks();
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{
                  "es_appendMsgs(ui4:41,bstr:还在吗?|x,ui4:0,ui4:9)",
                  "AppendCgiInfo 200 200 [] type:client|bossId:12345|workerId:3|err_code:0|err_msg:调用JS失败|msg_body:uin:4242,还在吗?|x"}));
}

// Per the rows, the note is logged only at level text 2. The push is acknowledged in every row.
TEST_F(PushReceiverTest, TradeTipsWithShowTipsOffAreOnlyLoggedAndStillAcknowledged) {
    struct Row {
        bool showTips;
        const char16_t* level;
        bool popup;
        bool logged;
    };
    const Row rows[] = {{false, u"2", false, true}, {false, u"1", false, false}, {false, u"", false, false},
                        {true, u"2", true, false}};
    DWORD seq = 1900;
    for (const Row& row : rows) {
        SCOPED_TRACE(TextConv::ToUtf8(row.level) + (row.showTips ? " shown" : " hidden"));
        host.calls.clear();
        logs.clear();
        rig.udp->sent.clear();
        host.showTips = row.showTips;
        ZRLog::SetClientLevelText(row.level);
        Deliver(0x010B, ++seq, TipsBody("提醒", "内容", ""));
        MainLoop::RunTopLevelTasks();
        EXPECT_EQ(Acks().size(), 1u);
        EXPECT_EQ(host.calls, row.popup ? std::vector<std::string>{"ShowNotifyMsg 提醒|内容|"} : std::vector<std::string>{});
        EXPECT_EQ(LogsOf("Tips Log"),
                  row.logged ? std::vector<std::string>{"Tips Log:: 收到交易提醒，但是设置了不显示"} : std::vector<std::string>{});
    }
}

TEST_F(PushReceiverTest, PushedTextsEndAtTheirFirstZeroByteAndBadUtf8NeverBreaksThePageCall) {
    // The message text stops at its zero byte, so the page gets hi.
    Deliver(0x0101, 1, NewMsgBody(5, 41, 9, std::string("hi\0tail", 7)));
    // The url begins with a zero byte and arrives empty. The malformed title and content bytes
    // come out as the replacement bytes the expectation lists, not as a failed call.
    Deliver(0x010B, 2, TipsBody("\xE4\xB8", "ok\xFF", std::string("\0u", 2)));
    MainLoop::RunTopLevelTasks();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"es_appendMsgs(ui4:41,bstr:hi,ui4:0,ui4:9)",
                                                    "ShowNotifyMsg \xEF\xBF\xBD|ok\xEF\xBF\xBD|"}));
}

// Destroying the receiver drops its queued step for the first message and unregisters it. The
// second push therefore gets no acknowledgement.
TEST_F(PushReceiverTest, AGoneReceiverHearsNothingAndItsWaitingStepsAreDropped) {
    Deliver(0x0101, 1, NewMsgBody(5, 41, 9, "hi"));
    ASSERT_EQ(Acks().size(), 1u);
    receiver.reset();
    MainLoop::RunTopLevelTasks();
    Deliver(0x0101, 2, NewMsgBody(5, 41, 10, "again"));
    MainLoop::RunTopLevelTasks();
    EXPECT_EQ(Acks().size(), 1u);  // unregistered: the dispatcher drops it unacknowledged
    EXPECT_TRUE(host.calls.empty());
}

// A dispatcher that records registrations and refuses one command.
class RegistrationCenter final : public ComObject<ICsCenter> {
public:
    // With nullopt every registration succeeds; otherwise only the given command is refused.
    explicit RegistrationCenter(std::optional<WORD> refuse) : m_refuse(refuse) {}
    HRESULT SetAccount(DWORD, DWORD) override { return S_OK; }
    HRESULT SetSessionKey(DWORD, const BYTE*) override { return S_OK; }
    HRESULT GetSessionKey(DWORD*, BYTE*) override { return E_NOTIMPL; }
    HRESULT SetDataSender(IUDPDataSender*) override { return S_OK; }
    // The attempt is logged even when it is refused, so the log shows how far Initialise got.
    HRESULT RegisterPushSink(WORD cmd, ICsRegisterEventSink* sink) override {
        if (!sink) return E_INVALIDARG;
        log.push_back("+" + std::to_string(cmd));
        return m_refuse == cmd ? E_FAIL : S_OK;
    }
    HRESULT UnregisterPushSink(WORD cmd, ICsRegisterEventSink*) override {
        log.push_back("-" + std::to_string(cmd));
        return S_OK;
    }
    HRESULT SendData(IZRData*, ICsSendEventSink*) override { return E_FAIL; }
    HRESULT Reserved1(DWORD) override { return S_OK; }
    HRESULT Reserved2(DWORD) override { return S_OK; }
    HRESULT SetOffline(BOOL) override { return S_OK; }
    HRESULT SetAcceptedPeers(DWORD, const tagCsPeer*) override { return S_OK; }
    std::vector<std::string> log;

private:
    std::optional<WORD> m_refuse;
};

// In decimal, 257 to 267 are 0x0101 to 0x010B. 0x0105 is registered after 0x0109, and a refusal
// stops the sequence. Both receivers unregister all six, in registration order, when they are
// destroyed.
TEST(PushReceiverRegistration, RegistersTheSixPushesInOrderStopsAtARefusalAndUnregistersAllSixWhenGone) {
    auto all = MakeComObject<RegistrationCenter>(std::nullopt);
    auto refusing = MakeComObject<RegistrationCenter>(WORD(0x0109));
    {
        CPushMsgReceiver receiver;
        EXPECT_TRUE(receiver.Initialise(all.Get()));
        EXPECT_EQ(all->log, (std::vector<std::string>{"+257", "+259", "+263", "+265", "+261", "+267"}));
        all->log.clear();
        CPushMsgReceiver refused;
        EXPECT_FALSE(refused.Initialise(refusing.Get()));
        EXPECT_EQ(refusing->log, (std::vector<std::string>{"+257", "+259", "+263", "+265"}));
        refusing->log.clear();
    }
    const std::vector<std::string> gone = {"-257", "-259", "-263", "-265", "-261", "-267"};
    EXPECT_EQ(all->log, gone);
    EXPECT_EQ(refusing->log, gone);
}

}  // namespace
