/*
 * Checks the marketplace's wire code byte by byte: the 20-byte big-endian frame header and its
 * acceptance rules, the encoders for push bodies, the bounds-checked readers for request bodies,
 * the split between push and acknowledgement commands, the seeded fault pattern and the parser for
 * failure reports. The expected byte arrays fix the field order and width, so a change in Wire's
 * layout has to change them too. A seeded random run feeds arbitrary bytes to every body reader to
 * show they stay inside the datagram.
 */
#include "tools/marketplace/HttpSide.h"
#include "tools/marketplace/Faults.h"
#include "tools/marketplace/Wire.h"

#include <gtest/gtest.h>

namespace {

using namespace market;

// A valid frame with bodyBytes zero bytes whose length field (bytes 16 to 19, big-endian) is then
// overwritten with claimed, so the stated and actual body sizes can differ.
Bytes Datagram(std::uint32_t claimed, std::size_t bodyBytes) {
    Bytes d = Frame(Header{5, cmd::kHeartBeat, 12345, 3}, Bytes(bodyBytes, 0));
    d[16] = std::uint8_t(claimed >> 24);
    d[17] = std::uint8_t(claimed >> 16);
    d[18] = std::uint8_t(claimed >> 8);
    d[19] = std::uint8_t(claimed);
    return d;
}

TEST(MarketWire, OnlyDatagramsThatKeepTheFrameRulesArePackets) {
    struct Case {
        const char* name;
        Bytes datagram;
        bool packet;
    };
    // wrongMagic alters byte 1 and otherVersion byte 2; only the first change makes the datagram
    // invalid.
    Bytes wrongMagic = Datagram(4, 4);
    wrongMagic[1] = 0x86;
    Bytes otherVersion = Datagram(4, 4);
    otherVersion[2] = 0;
    // A packet needs the full 20-byte header and a length equal to the bytes that follow, and the
    // body must be shorter than 5120 bytes.
    const Case cases[] = {
        {"19 bytes", Bytes(19, 0x36), false},
        {"header only", Datagram(0, 0), true},
        {"wrong magic", wrongMagic, false},
        {"version is not checked", otherVersion, true},
        {"length says more", Datagram(5, 4), false},
        {"length says less", Datagram(3, 4), false},
        {"5119-byte body", Datagram(5119, 5119), true},
        {"5120-byte body", Datagram(5120, 5120), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParsePacket(c.datagram.data(), c.datagram.size()).has_value(), c.packet);
    }
    // A null pointer with a nonzero size must be refused without being read.
    EXPECT_FALSE(ParsePacket(nullptr, 40));
}

TEST(MarketWire, FramesAndReadsBackTheHeaderBigEndian) {
    // Every header field has different bytes, so a swapped or little-endian field would show in
    // the comparison.
    Bytes d = Frame(Header{0x01020304, 0x0207, 0xA0B0C0D0, 0xBEEF}, HeartBeatReplyBody(20));
    // The layout is four constant bytes, seq (4), command (2), bossId (4), workerId (2) and body
    // length (4), then the body, here the 4-byte value 20.
    const Bytes expected = {0x36, 0x85, 0x10, 0xC7, 1, 2, 3, 4, 0x02, 0x07, 0xA0, 0xB0, 0xC0, 0xD0,
                            0xBE, 0xEF, 0, 0, 0, 4, 0, 0, 0, 20};
    EXPECT_EQ(d, expected);
    auto p = ParsePacket(d.data(), d.size());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->header.seq, 0x01020304u);
    EXPECT_EQ(p->header.command, 0x0207);
    EXPECT_EQ(p->header.bossId, 0xA0B0C0D0u);
    EXPECT_EQ(p->header.workerId, 0xBEEF);
}

TEST(MarketWire, PushBodiesFollowTheFieldTables) {
    // Integers are big-endian 32-bit and the text is a 32-bit length followed by its bytes, with
    // no terminator.
    EXPECT_EQ(NewMsgBody({1, 2, 3, "ab"}), (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 2, 'a', 'b'}));
    // The third field is 16 bits wide, and an empty string is written as a zero length with no
    // bytes after it.
    EXPECT_EQ(NewCaseBody({1, 2, 0x0304, 5, "t", ""}),
              (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 3, 4, 0, 0, 0, 5, 0, 0, 0, 1, 't', 0, 0, 0, 0}));
    // Two 32-bit fields are followed by four 16-bit fields.
    EXPECT_EQ(StatChangeBody({1, 2, 3, 4, 5, 6}), (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}));
    EXPECT_EQ(ForceLogoutBody(4), (Bytes{0, 0, 0, 4}));
    // The new state comes before the old one here, unlike the status change.
    EXPECT_EQ(WorkerChangeBody({1, 2, 3, 4, 5, 6, "x"}),
              (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 0, 1, 'x'}));
    Bytes tips = TipsBody({1, 2, 3, 300, 200, "T", "CC", "U"});
    // The first three values take one byte each, and 300 becomes 0x01 0x2C as a 16-bit big-endian
    // field.
    const Bytes expected = {1, 2, 3, 0, 0x01, 0x2C, 0, 200, 0, 4, 0, 1, 0, 2, 0, 1,
                            0, 0, 0, 0, 'T', 0, 0, 0, 0, 'C', 'C', 0, 0, 0, 0, 'U'};
    EXPECT_EQ(tips, expected);
}

TEST(MarketWire, RequestBodiesReadOnlyWhenEveryFieldIsThere) {
    // BodyWriter uses the same encodings to build a request; "你好" is six UTF-8 bytes behind a
    // 32-bit length.
    Bytes chat = BodyWriter().U32(3).U32(99).U16(7).Buf32("你好").Get();
    auto msg = ReadSendMsg(chat);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->workerId, 3u);
    EXPECT_EQ(msg->caseId, 99u);
    EXPECT_EQ(msg->msgId, 7);
    EXPECT_EQ(msg->text, "你好");
    Bytes cut = chat;
    cut.pop_back();
    EXPECT_FALSE(ReadSendMsg(cut));  // text length says more than follows
    // A length of 0xFFFFFFFF must be refused rather than overflow the bounds check.
    Bytes huge = BodyWriter().U32(3).U32(99).U16(7).U32(0xFFFFFFFF).Get();
    EXPECT_FALSE(ReadSendMsg(huge));

    // The logout request holds two 32-bit fields and a 32-byte key behind its length.
    Bytes logout = BodyWriter().U32(10).U32(1).Buf32(std::string(32, 'k')).Get();
    auto out = ReadLogout(logout);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->reason, 1u);
    EXPECT_EQ(out->key.size(), 32u);
    // Eight bytes end before the key's length.
    EXPECT_FALSE(ReadLogout(Bytes(8, 0)));
    EXPECT_FALSE(ReadTimeBody(Bytes(3, 0)));
    // The first four bytes 0, 0, 1, 0 read as 256 big-endian.
    EXPECT_EQ(ReadTimeBody(Bytes{0, 0, 1, 0, 9}), 256u);  // trailing bytes are ignored
    EXPECT_FALSE(ReadEcho({}));
}

TEST(MarketWire, RandomBytesNeverReadOutsideTheDatagram) {
    // A xorshift64 generator with a fixed seed gives the same bytes on every run, so a failure
    // repeats.
    std::uint64_t x = 88172645463325252ull;
    auto next = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // Small values now and then, so that length fields sometimes fit what follows.
        return std::uint8_t(x % 3 == 0 ? (x >> 8) % 8 : x >> 16);
    };
    for (int i = 0; i < 20000; ++i) {
        // Sizes run through 0 to 63 in turn, each tried about 312 times.
        std::size_t n = std::size_t(i % 64);
        Bytes d(n);
        for (auto& b : d) b = next();
        if (n >= 20) {  // a frame that passes, so the body readers get the bytes
            // The first two bytes are made valid and the length field is set to n - 20 (at most
            // 43); bytes 2 to 15 stay random, so only these bytes and the length decide whether
            // the frame passes.
            d[0] = 0x36, d[1] = 0x85, d[16] = d[17] = d[18] = 0, d[19] = std::uint8_t(n - 20);
        }
        auto p = ParsePacket(d.data(), d.size());
        // When the frame is refused, the whole datagram is handed to the body readers.
        Bytes body = p ? p->body : d;
        (void)ReadEcho(body);
        (void)ReadSendMsg(body);
        (void)ReadTimeBody(body);
        (void)ReadLogout(body);
        // The readers' results are ignored; the run only fails on a crash, a read outside the
        // bytes or a wrong frame decision.
        ASSERT_EQ(p.has_value(), n >= 20);
    }
}

TEST(MarketWire, PushesAndTheirAcknowledgementsAreToldApart) {
    // The push commands are the odd numbers 0x101 to 0x10B, and each acknowledgement is its push
    // plus one.
    for (std::uint16_t push : {0x101, 0x103, 0x105, 0x107, 0x109, 0x10B}) {
        SCOPED_TRACE(push);
        EXPECT_TRUE(IsPush(push));
        EXPECT_TRUE(IsPushAck(std::uint16_t(push + 1)));
        EXPECT_FALSE(IsPushAck(push));
    }
    // 0x10D is past the range, so neither it nor 0x10E counts.
    EXPECT_FALSE(IsPush(0x10D));
    EXPECT_FALSE(IsPushAck(0x10E));
    EXPECT_FALSE(IsPushAck(0x203));
}

TEST(MarketFaults, TheSameSeedGivesTheSamePatternAndFractionsHold) {
    // a and b share a seed and must agree on every decision; c has a different seed.
    FaultPattern a(7), b(7), c(8);
    int drops = 0, differs = 0;
    for (int i = 0; i < 10000; ++i) {
        FaultDecision x = a.Next(0.3, 0.3, 0.3), y = b.Next(0.3, 0.3, 0.3), z = c.Next(0.3, 0.3, 0.3);
        ASSERT_EQ(x.drop, y.drop);
        ASSERT_EQ(x.duplicate, y.duplicate);
        ASSERT_EQ(x.reorder, y.reorder);
        drops += x.drop;
        differs += x.drop != z.drop;
    }
    // A 0.3 drop chance over 10000 draws expects 3000 drops; 200 is the margin allowed.
    EXPECT_NEAR(drops, 3000, 200);
    // Two independent streams at 0.3 would disagree on about 2 × 0.3 × 0.7 = 42% of draws, well
    // over the 1000 required.
    EXPECT_GT(differs, 1000);
    FaultPattern none(1), all(1);
    // Probabilities 0 and 1 must never and always drop.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(none.Next(0, 0, 0).drop);
        EXPECT_TRUE(all.Next(1, 1, 1).drop);
    }
}

TEST(MarketFailureReports, OnlyTheClientsBodyShapeIsAccepted) {
    struct Case {
        std::string body;
        bool ok;
        long code;
        std::string message;
    };
    // e must come first and be a decimal number that fits a long; m takes the rest of the body,
    // '&' and '=' included, without a trailing newline; an empty or non-numeric e, or one with 20
    // digits, is refused.
    const Case cases[] = {
        {"e=200&m=type:client|x\n", true, 200, "type:client|x"},
        {"e=-5&m=a&b=c", true, -5, "a&b=c"},
        {"e=0&m=", true, 0, ""},
        {"e=&m=x", false, 0, ""},
        {"e=2x&m=x", false, 0, ""},
        {"m=x&e=1", false, 0, ""},
        {"e=99999999999999999999&m=x", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = ParseFailureReport(c.body);
        ASSERT_EQ(r.has_value(), c.ok);
        if (!r) continue;
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->message, c.message);
    }
}

}  // namespace
