// lanyx-agent's reading of datagrams, its ranking and its output forms.
#include "tools/agent/AgentCommands.h"
#include "tools/agent/AgentOutput.h"
#include "tools/agent/AgentPushHost.h"
#include "tools/agent/PacketDecoder.h"
#include "tools/agent/ProbeWatch.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"
#include "client/protocol/CmdCodecs.h"
#include "client/protocol/Tea.h"
#include "client/session/PushMsgReceiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a datagram from a header and a body; the length field is the body's size unless
// `bodyLength` is given, which lets a test make the two disagree. Boss 12345 and worker 3 are
// fixed, and the JSON expectations below rely on them.
std::vector<BYTE> Packet(WORD cmd, DWORD seq, const std::vector<BYTE>& body, DWORD bodyLength = 0xFFFFFFFF) {
    tagCsHeader h;
    h.wCmd = cmd;
    h.dwMsgSeq = seq;
    h.dwBossId = 12345;
    h.dwWorkerId = 3;
    h.dwBodyLength = bodyLength == 0xFFFFFFFF ? DWORD(body.size()) : bodyLength;
    std::vector<BYTE> out(kCsHeaderSize);
    WriteCsHeader(h, out.data());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Runs the client's own codec for `cmd`, so the decoder is checked against the bytes the client
// would send; no buffer or an empty one gives an empty body.
std::vector<BYTE> Encode(WORD cmd, IZRData* bag) {
    ComPtr<IZRBuffer> body;
    EXPECT_EQ(NewCmdCodec(cmd)->Encode(bag, body.Put()), S_OK);
    return body && body->GetSize() ? std::vector<BYTE>(body->GetData(), body->GetData() + body->GetSize())
                                   : std::vector<BYTE>();
}

// The JSON record of the datagram as the first of a run.
std::string Json(const DecodedDatagram& d) { return DatagramRecord(d, 1).ToJson(); }

TEST(AgentDecode, DatagramsThatAreNotPacketsSayWhy) {
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        const char* reason;
    };
    std::vector<BYTE> wrongMagic = Packet(0x0202, 1, {0, 0, 0, 1});
    // Changing only the first byte breaks the magic while the rest of the header stays well
    // formed.
    wrongMagic[0] = 0x85;
    std::vector<BYTE> big(kCsHeaderSize + 5120, 0);
    tagCsHeader h;
    h.dwBodyLength = 5120;
    // Only the body length is set in this header; the 5120 zero bytes after it are one more than
    // the decoder's limit.
    WriteCsHeader(h, big.data());
    const Case cases[] = {
        {"19 bytes", std::vector<BYTE>(19, 0x36), "shorter than the 20-byte header (19 bytes)"},
        {"wrong magic", wrongMagic, "wrong magic 8585"},
        {"length says more", Packet(0x0202, 1, {0, 0, 0, 1}, 5), "body length field says 5 but 4 bytes follow"},
        {"5120-byte body", big, "over the 5119-byte limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No session key is given: each of these fails before any body is read.
        DecodedDatagram d = DecodeDatagram(c.bytes.data(), c.bytes.size(), nullptr);
        EXPECT_FALSE(d.isPacket);
        EXPECT_NE(d.notPacketReason.find(c.reason), std::string::npos) << d.notPacketReason;
        EXPECT_NE(DatagramText(d, 1).find("not a packet"), std::string::npos);
    }
    // The largest body is still a packet.
    std::vector<BYTE> largest = Packet(0x0202, 1, std::vector<BYTE>(5119, 0));
    EXPECT_TRUE(DecodeDatagram(largest.data(), largest.size(), nullptr).isPacket);
}

TEST(AgentDecode, EachDirectionReadsItsOwnLayout) {
    auto chat = Util::Data::NewData();
    chat->SetDWord(u"dwWorkerId", 3);
    chat->SetDWord(u"dwCaseId", 99);
    chat->SetWord(u"wMsgId", 30000);
    chat->SetString(u"strMsgData", u"你好 abc");
    auto logout = Util::Data::NewData();
    logout->SetDWord(u"dwClientLocalTime", 1767225600);
    logout->SetDWord(u"dwLogoutReson", 1);
    // Only the first key byte is set, so the expected hex shows both where the key starts and that
    // its trailing zeros are kept.
    std::vector<BYTE> key(32, 0);
    key[0] = 'k';
    logout->SetBuffer(u"32byteKEY", Util::Data::NewBuffer(key.data(), key.size()).Get());
    // The acknowledgement body comes from the receiver's own MakeAck, so the decoder's ack layout
    // is checked against it.
    auto ack = CPushMsgReceiver::MakeAck(0x0103, 1767225600);

    struct Case {
        const char* name;
        std::vector<BYTE> datagram;
        const char* expected;  // part of the JSON record
    };
    const Case cases[] = {
        {"echo reply answers the echo request",
         Packet(0x0203, 7, {0, 0, 0, 7, 0, 0, 0, 0, 0x7F, 0, 0, 1, 0x1F, 0x90, 0, 0, 0, 100}),
         R"("cmd":515,"cmd_hex":"0x0203","request_cmd":514,"name":"echo","direction":"reply","seq":7,"boss":12345,"worker":3,"version":4295,"body_length":18,"encrypted":false,"fields":{"dwServerId":7,"dwLoginStatus":0,"dwLoginIP":2130706433,"wLoginPort":8080,"dwPingTime":100})"},
        {"chat request, written by the client's codec", Packet(0x0204, 8, Encode(0x0204, chat.Get())),
         R"("direction":"request","seq":8,"boss":12345,"worker":3,"version":4295,"body_length":24,"encrypted":false,"fields":{"dwWorkerId":3,"dwCaseId":99,"wMsgId":30000,"strMsgData":"你好 abc"})"},
        {"logout request with its key bytes", Packet(0x0208, 9, Encode(0x0208, logout.Get())),
         R"("fields":{"dwClientLocalTime":1767225600,"dwLogoutReson":1,"32byteKEY":{"hex":"6B00000000000000000000000000000000000000000000000000000000000000"}})"},
        {"push acknowledgement", Packet(0x0104, 10, Encode(0x0104, ack.Get())),
         R"("name":"new case","direction":"ack","seq":10,"boss":12345,"worker":3,"version":4295,"body_length":4,"encrypted":false,"fields":{"dwClientUTCTime":1767225600})"},
        {"new message push",
         Packet(0x0101, 11, {0, 0, 0, 1, 0, 0, 0, 41, 0, 0, 0, 9, 0, 0, 0, 2, 'h', 'i'}),
         R"("direction":"push",)"},
        {"logout reply has no fields", Packet(0x0209, 12, {1, 2, 3}), R"("request_cmd":520,"name":"logout","direction":"reply","seq":12,"boss":12345,"worker":3,"version":4295,"body_length":3,"encrypted":false,"fields":{})"},
        {"a push cut short", Packet(0x0101, 13, {0, 0, 0, 1, 0, 0, 0, 41, 0, 0, 0, 9, 0, 0, 0, 10, 'h', 'i'}),
         R"("body_hex":"0000000100000029000000090000000A6869","problem":"body does not fit)"},
        {"an unknown command", Packet(0x0301, 14, {0xAB}), R"("name":null,"direction":"unknown")"},
    };
    // Each case is a well-formed packet; the expected text is only a part of the JSON, so each
    // case checks just the fields it names.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedDatagram d = DecodeDatagram(c.datagram.data(), c.datagram.size(), nullptr);
        EXPECT_TRUE(d.isPacket);
        EXPECT_NE(Json(d).find(c.expected), std::string::npos) << Json(d);
    }
}

TEST(AgentDecode, AnEncryptedBodyNeedsTheSessionKey) {
    std::vector<BYTE> plain = {0, 0, 0, 20};  // heartbeat reply: next beat in 20 s
    std::vector<BYTE> key = SessionKeyFromText(u"session-key-text");
    // The first eleven key bytes are the text's first ten characters followed by a zero byte.
    EXPECT_EQ(std::string(key.begin(), key.begin() + 11), std::string("session-ke") + '\0');
    // The buffer has 18 bytes of room beyond the plain text; `n` reports the real cipher length
    // and the vector is cut to it.
    std::vector<BYTE> cipher(plain.size() + 18);
    std::size_t n = 0;
    TeaChainEncrypt(plain.data(), plain.size(), key.data(), cipher.data(), &n);
    cipher.resize(n);
    std::vector<BYTE> datagram = Packet(0x0207, 5, cipher);

    // With the right key the body decrypts to the four plain bytes, so the interval reads 20.
    DecodedDatagram withKey = DecodeDatagram(datagram.data(), datagram.size(), &key);
    EXPECT_TRUE(withKey.encrypted);
    EXPECT_NE(Json(withKey).find(R"("fields":{"dwNextHeartBeatSec":20})"), std::string::npos) << Json(withKey);

    // Without the right key the cipher text fits the plain layout all the same: it is shown as
    // such (the first four bytes as the interval), not as decrypted.
    DWORD asPlain = DWORD(cipher[0]) << 24 | DWORD(cipher[1]) << 16 | DWORD(cipher[2]) << 8 | cipher[3];
    // A key made from different text serves as the wrong key, tried alongside having no key at
    // all.
    std::vector<BYTE> wrong = SessionKeyFromText(u"another-key");
    const std::vector<BYTE>* keys[] = {nullptr, &wrong};
    for (const std::vector<BYTE>* k : keys) {
        SCOPED_TRACE(k ? "wrong key" : "no key");
        DecodedDatagram d = DecodeDatagram(datagram.data(), datagram.size(), k);
        // In both runs `encrypted` is false and the interval is the cipher's first four bytes read
        // big-endian, as `asPlain` computes them.
        EXPECT_FALSE(d.encrypted);
        EXPECT_NE(Json(d).find(R"("fields":{"dwNextHeartBeatSec":)" + std::to_string(asPlain) + "}"), std::string::npos)
            << Json(d);
    }
    // A body that fits no layout either way says so, and suggests the key when none was given.
    std::vector<BYTE> shortPush = Packet(0x0101, 6, cipher);
    // Decoded without a key, so the problem text is expected to point to --key.
    DecodedDatagram push = DecodeDatagram(shortPush.data(), shortPush.size(), nullptr);
    EXPECT_FALSE(push.bodyDecoded);
    EXPECT_NE(push.bodyProblem.find("give --key"), std::string::npos);
}

TEST(AgentDecode, HexInputAcceptsSeparatorsAndRefusesOddOrForeignDigits) {
    // The 0x prefix, spaces, colons and dashes are skipped and digits of either case are accepted:
    // 3685, 10, c7 and 00 give five bytes.
    EXPECT_EQ(ParseHex("0x3685 10:c7-00"), (std::vector<BYTE>{0x36, 0x85, 0x10, 0xC7, 0x00}));
    // Empty input is zero bytes, not a failure.
    EXPECT_EQ(ParseHex(""), std::vector<BYTE>());
    // An odd number of digits and non-hex digits both give no result.
    EXPECT_FALSE(ParseHex("368"));
    EXPECT_FALSE(ParseHex("36zz"));
}

TEST(AgentRanking, ScoresAsTheSessionDoesAndListsEveryServer) {
    const std::uint64_t f = 1000;  // ticks per second
    // Positions 0 to 4 in this list are the keys of the sample maps below; the rows report each
    // server's dwId, which here is one higher.
    std::vector<tagSrvAddr> servers = {
        {u"10.0.0.1", 1, 8000}, {u"10.0.0.2", 2, 8000}, {u"10.0.0.3", 3, 8000}, {u"10.0.0.4", 4, 8000},
        {u"10.0.0.5", 5, 8000}};
    std::map<DWORD, std::vector<std::uint64_t>> samples = {
        {0, {5000, 5000, 5000, 5000, 5000}},  // five time-outs: 25 s
        {1, {10, 10}},                        // two answers, three missing: 20 ms + 18 s
        {2, {100, 100, 100, 100, 100}},       // 500 ms
        {3, {100, 100, 100, 100, 100}},       // a tie: the earlier position stays ahead
    };
    // Replies count the answered samples: position 0 has five samples but no replies, so its row
    // shows 0 answered.
    std::map<DWORD, std::vector<std::uint64_t>> replies = {{1, {10, 10}}, {2, {100, 100, 100, 100, 100}},
                                                           {3, {100, 100, 100, 100, 100}}};
    // The expected scores add up a server's samples plus six seconds' worth of ticks for each
    // sample short of five: 10+10 plus 3×6000 gives 18020, five 100s give 500, and position 4,
    // with no samples, gets no score and comes last.
    auto rows = RankServers(servers, samples, replies, f);
    ASSERT_EQ(rows.size(), 5u);
    struct Expected {
        DWORD id;
        std::optional<std::uint64_t> score;
        DWORD samples, answered;
    };
    // Rows are ordered by score, lowest first, with equal scores kept in list order: ids 3 and 4
    // both score 500.
    const Expected expected[] = {{3, 500, 5, 5}, {4, 500, 5, 5}, {2, 18020, 2, 2}, {1, 25000, 5, 0}, {5, {}, 0, 0}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].rank, i + 1);
        EXPECT_EQ(rows[i].server.dwId, expected[i].id);
        EXPECT_EQ(rows[i].score, expected[i].score);
        EXPECT_EQ(rows[i].samples, expected[i].samples);
        EXPECT_EQ(rows[i].answered, expected[i].answered);
    }
    // Sums are 64-bit: nanosecond samples of five-second waits do not wrap.
    auto slow = RankServers({servers[0]}, {{0, {5'000'000'000ull, 5'000'000'000ull}}}, {}, 1'000'000'000ull);
    // Two 5-second samples at 10^9 ticks per second sum to 10^10, and three missing samples at
    // 6·10^9 each bring it to 2.8·10^10.
    EXPECT_EQ(slow[0].score, 28'000'000'000ull);
}

TEST(AgentOutput, JsonIsEscapedAndTextLinesStayOnOneLine) {
    AgentRecord r("message");
    // Nothing writes a field that has no value: null in JSON, a dash in text.
    r.Num("case", 41).Text("text", "a \"quote\"\n\ttab\x01 中文").Flag("ok", true).Nothing("score");
    r.Nested("fields", AgentRecord().Text("hex", "00FF"));
    EXPECT_EQ(r.ToJson(),
              R"({"event":"message","case":41,"text":"a \"quote\"\n\ttab\u0001 中文","ok":true,"score":null,"fields":{"hex":"00FF"}})");
    // The text form escapes characters the way JSON does, so newlines and tabs stay escaped and
    // each record stays on one line; a true flag reads yes.
    EXPECT_EQ(r.ToText(), R"(message case=41 text="a \"quote\"\n\ttab\u0001 中文" ok=yes score=- fields={hex=00FF})");
    // An empty text is still written, as a pair of quotes.
    EXPECT_EQ(AgentRecord("x").Text("empty", "").ToText(), R"(x empty="")");
}

TEST(AgentOutput, Utf8CheckRefusesMalformedSequences) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The valid cases include the empty string and a four-byte sequence; the invalid ones are a
    // cut-off sequence, an overlong encoding, a UTF-16 surrogate, a byte never used in UTF-8, a
    // stray continuation byte and a code point above U+10FFFF.
    const Case cases[] = {
        {"", true},           {"abc", true},         {"中文", true},       {"\xF0\x9F\x98\x80", true},
        {"\xE4\xB8", false},  {"\xC0\xAF", false},   {"\xED\xA0\x80", false}, {"\xFF", false},
        {"a\x80", false},     {"\xF4\x90\x80\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexOf(c.bytes));
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
    }
}

TEST(AgentPushHost, PrintsEachPushOnceAsThePageWouldSeeItAndEndsAForcedLogoutWithTheLoginWindow) {
    CAgentPushHost host;
    std::vector<std::string> events;
    host.SetEventHandler([&](const AgentRecord& e) { events.push_back(e.ToJson()); });
    std::vector<std::string> login;
    host.SetLoginWindowHandler([&](const std::u16string& url) {
        login.push_back(TextConv::ToUtf8(url));
        events.push_back("login window");
    });
    CPushMsgReceiver receiver;
    // The receiver hands what it accepts to the host, which turns it into agent records and
    // login-window requests.
    receiver.SetHost(&host);

    auto push = Util::Data::NewData();
    // The command number key, trailing colon included, tells the receiver which push this is.
    push->SetWord(u"CsCmdNo:", 0x0101);
    push->SetDWord(u"CsSenderSeq", 77);
    push->SetDWord(u"dwCustomerId", 5);
    push->SetDWord(u"dwCaseId", 41);
    push->SetDWord(u"dwNewMsgId", 9);
    const char text[] = "hi\0tail";
    // The buffer holds all seven bytes, the zero and "tail" included, so the cut at the zero byte
    // can be seen.
    push->SetBuffer(u"strMsgContent", Util::Data::NewBuffer(text, sizeof text - 1).Get());
    ComPtr<IZRData> ack;
    // A new-message push is answered with an acknowledgement of command 0x0102 that carries the
    // client's UTC time.
    EXPECT_EQ(receiver.OnPush(push.Get(), FALSE, ack.Put()), 0);
    ASSERT_TRUE(ack);
    WORD ackCmd = 0;
    EXPECT_EQ(ack->GetWord(u"CsCmdNo:", &ackCmd), S_OK);
    EXPECT_EQ(ackCmd, 0x0102);
    EXPECT_EQ(ack->HasKey(u"dwClientUTCTime"), S_OK);
    EXPECT_TRUE(events.empty());  // the page hears of it from the loop's top level
    MainLoop::RunTopLevelTasks();
    ASSERT_EQ(events.size(), 1u);
    // Pushed texts end at the first zero byte, as the client shows them.
    EXPECT_EQ(events[0], R"({"event":"message","dwCaseId":41,"strMsgContent":"hi","dwNewMsgId":9})");

    ComPtr<IZRData> again;
    // The same push is handed in again, this time with TRUE.
    EXPECT_EQ(receiver.OnPush(push.Get(), TRUE, again.Put()), 0);
    EXPECT_TRUE(again);  // acknowledged again
    MainLoop::RunTopLevelTasks();
    EXPECT_EQ(events.size(), 1u);  // but not reported again

    auto forced = Util::Data::NewData();
    forced->SetWord(u"CsCmdNo:", 0x0107);
    forced->SetDWord(u"dwLogoutReson", 4);
    ComPtr<IZRData> none;
    // A forced logout gets no acknowledgement.
    EXPECT_EQ(receiver.OnPush(forced.Get(), FALSE, none.Put()), 0);
    EXPECT_FALSE(none);
    MainLoop::RunTopLevelTasks();
    // One top-level run gives two events in order: the forced-logout record, then the login
    // window.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], R"({"event":"forced-logout","dwLogoutReson":4})");
    EXPECT_EQ(events[2], "login window");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_NE(login[0].find("logout_desk_byyomi"), std::string::npos) << login[0];
}

TEST(AgentPushHost, NamesEachPageValueAfterThePushedFieldItCameFrom) {
    CAgentPushHost host;
    std::vector<std::string> events;
    host.SetEventHandler([&](const AgentRecord& e) { events.push_back(e.ToJson()); });
    CPushMsgReceiver receiver;
    receiver.SetHost(&host);
    auto tips = Util::Data::NewData();
    tips->SetWord(u"CsCmdNo:", 0x010B);
    // The type bytes and the length words are set only so that the push is complete; none of them
    // appears in the printed record.
    for (const char16_t* key : {u"BZM_cMainType", u"BZM_cSubType", u"BZM_cOpenPageType"}) tips->SetByte(key, 1);
    for (const char16_t* key : {u"BZM_wBrowerWidth", u"BZM_wBrowerHight", u"BZM_wTitleLen", u"BZM_wContentLen",
                                u"BZM_wUrlLen"})
        tips->SetWord(key, 0);
    const std::string title = "提醒", content = "<b>新订单</b>", url = "http://x/";
    tips->SetBuffer(u"BZM_byteTitleGbk", Util::Data::NewBuffer(title.data(), title.size()).Get());
    tips->SetBuffer(u"BZM_byteContentGbk", Util::Data::NewBuffer(content.data(), content.size()).Get());
    tips->SetBuffer(u"BZM_byteUrlGbk", Util::Data::NewBuffer(url.data(), url.size()).Get());
    auto worker = Util::Data::NewData();
    worker->SetWord(u"CsCmdNo:", 0x0109);
    worker->SetDWord(u"dwCustomerId", 5);
    worker->SetDWord(u"dwCaseId", 52);
    worker->SetWord(u"wNewStat", 3);
    worker->SetWord(u"wOldStat", 2);
    worker->SetWord(u"wSwitchSrcId", 3);
    worker->SetWord(u"wSwitchDestId", 4);
    const std::string caseTitle = "退货";
    worker->SetBuffer(u"strCaseTitle", Util::Data::NewBuffer(caseTitle.data(), caseTitle.size()).Get());
    // Both pushes go in before the loop runs, so one top-level run reports them in the order
    // given.
    for (IZRData* push : {tips.Get(), worker.Get()}) {
        ComPtr<IZRData> ack;
        EXPECT_EQ(receiver.OnPush(push, FALSE, ack.Put()), 0);
    }
    MainLoop::RunTopLevelTasks();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0],
              R"({"event":"trade-tips","BZM_byteTitleGbk":"提醒","BZM_byteContentGbk":"<b>新订单</b>","BZM_byteUrlGbk":"http://x/"})");
    // Without a session the group is 0; the old status the push does not carry is not printed.
    EXPECT_EQ(events[1],
              R"({"event":"worker-change","dwCaseId":52,"dwCustomerId":5,"wNewStat":3,"wSwitchSrcId":3,"wSwitchDestId":4,"dwGroupId":0,"strCaseTitle":"退货"})");
}

}  // namespace

namespace {

// Reading starts from the top because AgentMain leaves each file positioned after what it wrote.
std::string ReadAll(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    return text;
}

TEST(AgentCommandLine, UsageErrorsAndDecodeResultsGiveTheirExitCodes) {
    // One datagram as hex, split into two literals that the compiler joins.
    const std::string echoReply = "368510C7000000010203000030390003000000120000000700000000" "7F0000011F9000000064";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* out;  // part of standard output
        const char* err;  // part of standard error
    };
    // Each case gives the exit code and a part of each stream, where an empty part matches any
    // text. In "--key --help --help" the first --help is the key's value and the second asks for
    // usage, while "--key --help --boss" leaves --boss without a value. 4294967296 is one past the
    // largest 32-bit number.
    const Case cases[] = {
        {{}, kExitUsage, "", "no command"},
        {{"--bogus", "probe"}, kExitUsage, "", "unknown option --bogus"},
        {{"--cgi-host", "bad host!", "probe"}, kExitUsage, "", "not a host or host:port"},
        {{"probe", "extra"}, kExitUsage, "", "probe takes no arguments"},
        {{"session", "--key", "k", "--boss", "1"}, kExitUsage, "", "session needs --key, --boss, --worker and --group"},
        {{"session", "--key", "k", "--boss", "-1", "--worker", "3", "--group", "1"}, kExitUsage, "", "--boss: not a number"},
        {{"session", "--key", "k", "--boss", "4294967296", "--worker", "3", "--group", "1"}, kExitUsage, "", "not a number"},
        {{"decode"}, kExitUsage, "", "decode needs at least one datagram"},
        {{"fly"}, kExitUsage, "", "unknown command fly"},
        {{"--help"}, kExitOk, "Usage: lanyx-agent", ""},
        {{"session", "--key", "--help", "--help"}, kExitOk, "Usage: lanyx-agent", ""},
        {{"session", "--key", "--help", "--boss"}, kExitUsage, "", "--boss needs a value"},
        {{"decode", echoReply}, kExitOk, "echo reply (answers 0x0202)", ""},
        {{"decode", echoReply, "3685"}, kExitFailed, "#2  not a packet: shorter than the 20-byte header", ""},
        {{"--json", "decode", "zz"}, kExitFailed, R"({"event":"datagram","index":1,"packet":false,"problem":"not hex"})", ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::vector<std::string> storage = {"lanyx-agent"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // data() gives writable pointers into `storage`, which outlives the call, as AgentMain's
        // char** argument needs.
        for (auto& a : storage) argv.push_back(a.data());
        // Each stream goes to its own temporary file so that both can be read back after the call.
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        EXPECT_EQ(AgentMain(int(argv.size()), argv.data(), out, err), c.code);
        std::string outText = ReadAll(out), errText = ReadAll(err);
        EXPECT_NE(outText.find(c.out), std::string::npos) << outText;
        EXPECT_NE(errText.find(c.err), std::string::npos) << errText;
        std::fclose(out);
        std::fclose(err);
    }
    // Removes LANYX_CGI_HOST from this process's environment so that later tests start without it.
    unsetenv("LANYX_CGI_HOST");
}

}  // namespace
