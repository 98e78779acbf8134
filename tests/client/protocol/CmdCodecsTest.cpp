/*
 * Tests the command codec factory and the codec it returns for each command. The tests check which
 * command numbers NewCmdCodec accepts and the exact big-endian layouts that requests and
 * acknowledgements build from named bag keys. They also check how pushes and replies decode into
 * keys and how every failure leaves no output. The Encode and Decode helpers make a fresh codec
 * for each call and report the HRESULT next to the result. Pushes decode with no context. Replies
 * other than logout need a request bag as context. Truncated bodies and oversized counted lengths
 * must give E_FAIL and a null result.
 */
#include "client/protocol/CmdCodecs.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Makes an empty data bag and lets the caller's lambda fill it, so each case can build its input
// in one expression.
ComPtr<IZRData> Bag(const std::function<void(IZRData*)>& fill) {
    auto bag = Util::Data::NewData();
    fill(bag.Get());
    return bag;
}

struct EncodeResult {
    HRESULT hr;
    Bytes body;
    bool outIsNull;
};

// The out pointer starts non-null so that outIsNull proves Encode itself wrote null on failure.
// The buffer is adopted so its reference is released when the helper returns.
EncodeResult Encode(WORD cmd, IZRData* bag) {
    auto codec = NewCmdCodec(cmd);
    EXPECT_TRUE(codec) << cmd;
    IZRBuffer* out = reinterpret_cast<IZRBuffer*>(0x1);  // must be cleared even on failure
    HRESULT hr = codec->Encode(bag, &out);
    ComPtr<IZRBuffer> owned = ComPtr<IZRBuffer>::Adopt(out);
    return {hr, BufferBytes(out), out == nullptr};
}

// The context argument goes straight to Decode as the request bag. The result is returned and the
// HRESULT is written through hr.
ComPtr<IZRData> Decode(WORD cmd, const Bytes& body, IZRData* context, HRESULT* hr) {
    auto codec = NewCmdCodec(cmd);
    EXPECT_TRUE(codec) << cmd;
    ComPtr<IZRData> out;
    *hr = codec->Decode(MakeBuffer(body).Get(), out.Put(), context);
    return out;
}

// Each odd number is a push or request and the next even number is its acknowledgement or reply:
// 0x101 to 0x10C and 0x202 to 0x209. Neighbours such as 0x100, 0x10D, 0x201 and 0x20A must give no
// codec.
TEST(CmdCodecs, FactoryKnowsBothNumbersOfEveryPairAndNothingElse) {
    for (WORD cmd : {0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A, 0x10B, 0x10C, 0x202, 0x203,
                     0x204, 0x205, 0x206, 0x207, 0x208, 0x209}) {
        SCOPED_TRACE(cmd);
        EXPECT_TRUE(NewCmdCodec(cmd));
    }
    for (WORD cmd : {0x000, 0x100, 0x10D, 0x110, 0x200, 0x201, 0x20A, 0x301, 0xFFFF}) {
        SCOPED_TRACE(cmd);
        EXPECT_FALSE(NewCmdCodec(cmd));
    }
}

// Even IID_IUnknown gets E_NOTIMPL, and the out pointer is set to null rather than left holding
// the caller's value.
TEST(CmdCodecs, CodecAnswersNoInterface) {
    auto codec = NewCmdCodec(0x206);
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(codec->QueryInterface(IID_IUnknown, &p), E_NOTIMPL);
    EXPECT_EQ(p, nullptr);
}

// Only the keys in a layout reach the wire. The heartbeat sends just dwClientUTCTime, and
// CsCmdNo:, dwDropCount and CsSenderCount are dropped. Every acknowledgement, including one from
// the 0x101 codec, is dwClientUTCTime in 4 bytes. The echo sends only dwPingTime. A sent message
// is worker, case and msg id, then a 4-byte length and the text in UTF-8, so "你好" counts 6. Logout
// puts a 4-byte length of 32 before the key.
TEST(CmdCodecs, RequestsAndAcknowledgementsEncodeTheirLayouts) {
    auto heartbeat = Bag([](IZRData* b) {
        b->SetWord(u"CsCmdNo:", 0x206);
        b->SetDWord(u"dwClientUTCTime", 0x01020304);
        b->SetDWord(u"dwDropCount", 9);  // bookkeeping: not on the wire
        b->SetWord(u"CsSenderCount", 2);
    });
    auto ack = Bag([](IZRData* b) { b->SetDWord(u"dwClientUTCTime", 0xA0B0C0D0); });
    auto echo = Bag([](IZRData* b) {
        b->SetDWord(u"dwPingTime", 77);
        b->SetString(u"CsSenderDestIP", u"127.0.0.1");
    });
    auto sendAbc = Bag([](IZRData* b) {
        b->SetDWord(u"dwWorkerId", 5);
        b->SetDWord(u"dwCaseId", 0x01000002);
        b->SetWord(u"wMsgId", 0x0304);
        b->SetString(u"strMsgData", u"abc");
    });
    auto sendChinese = Bag([](IZRData* b) {
        b->SetDWord(u"dwWorkerId", 1);
        b->SetDWord(u"dwCaseId", 2);
        b->SetWord(u"wMsgId", 3);
        b->SetString(u"strMsgData", u"你好");
    });
    auto logout = Bag([](IZRData* b) {
        b->SetDWord(u"dwClientLocalTime", 1);
        b->SetDWord(u"dwLogoutReson", 2);
        b->SetBuffer(u"32byteKEY", MakeBuffer(Bytes(32, 0xAB)).Get());
    });

    struct Case {
        const char* name;
        WORD cmd;
        IZRData* bag;
        Bytes body;
    } cases[] = {
        {"heartbeat", 0x206, heartbeat.Get(), {0x01, 0x02, 0x03, 0x04}},
        {"new-message ack", 0x102, ack.Get(), Be32(0xA0B0C0D0)},
        {"push codec encodes the ack too", 0x101, ack.Get(), Be32(0xA0B0C0D0)},
        {"new-case ack", 0x104, ack.Get(), Be32(0xA0B0C0D0)},
        {"status ack", 0x106, ack.Get(), Be32(0xA0B0C0D0)},
        {"forced-logout ack", 0x108, ack.Get(), Be32(0xA0B0C0D0)},
        {"worker ack", 0x10A, ack.Get(), Be32(0xA0B0C0D0)},
        {"tips ack", 0x10C, ack.Get(), Be32(0xA0B0C0D0)},
        {"echo", 0x202, echo.Get(), Be32(77)},
        {"send message abc", 0x204, sendAbc.Get(),
         Cat({Be32(5), Be32(0x01000002), Be16(0x0304), {0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63}})},
        {"send message in UTF-8", 0x204, sendChinese.Get(),
         Cat({Be32(1), Be32(2), Be16(3), Be32(6), {0xE4, 0xBD, 0xA0, 0xE5, 0xA5, 0xBD}})},
        {"logout", 0x208, logout.Get(), Cat({Be32(1), Be32(2), Be32(32), Bytes(32, 0xAB)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Encode(c.cmd, c.bag);
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.body, c.body);
    }
}

// A single bad field fails the whole encode with E_FAIL and no buffer. The type must match
// exactly: a WORD where a DWORD is expected fails, and so does a buffer where text is expected. A
// null bag gives E_INVALIDARG instead.
TEST(CmdCodecs, EncodeFailsWholeWhenAFieldIsMissingOrMistyped) {
    auto empty = Util::Data::NewData();
    auto wrongWidth = Bag([](IZRData* b) { b->SetWord(u"dwClientUTCTime", 1); });
    auto textAsBuffer = Bag([](IZRData* b) {
        b->SetDWord(u"dwWorkerId", 1);
        b->SetDWord(u"dwCaseId", 2);
        b->SetWord(u"wMsgId", 3);
        b->SetBuffer(u"strMsgData", MakeBuffer(Text("abc")).Get());
    });
    auto noKey = Bag([](IZRData* b) {
        b->SetDWord(u"dwClientLocalTime", 1);
        b->SetDWord(u"dwLogoutReson", 2);
    });
    struct Case {
        const char* name;
        WORD cmd;
        IZRData* bag;
        HRESULT hr;
    } cases[] = {
        {"heartbeat without its time", 0x206, empty.Get(), E_FAIL},
        {"time stored as 16-bit", 0x206, wrongWidth.Get(), E_FAIL},
        {"chat text stored as bytes", 0x204, textAsBuffer.Get(), E_FAIL},
        {"logout without its key", 0x208, noKey.Get(), E_FAIL},
        {"no bag", 0x206, nullptr, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Encode(c.cmd, c.bag);
        EXPECT_EQ(r.hr, c.hr);
        EXPECT_TRUE(r.outIsNull);
    }
}

// Pushes store their texts as byte buffers, not strings, so they are read with GetBufferBytes. In
// 0x101 three DWORDs come before a 4-byte counted buffer. In 0x103 the title and nickname each
// carry their own 4-byte count.
TEST(CmdCodecs, PushesDecodeIntoTheirKeys) {
    HRESULT hr;
    auto msg = Decode(0x101, Cat({Be32(11), Be32(22), Be32(33), Be32(2), Text("hi")}), nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(GetDWord(msg.Get(), u"dwCustomerId"), 11u);
    EXPECT_EQ(GetDWord(msg.Get(), u"dwCaseId"), 22u);
    EXPECT_EQ(GetDWord(msg.Get(), u"dwNewMsgId"), 33u);
    EXPECT_EQ(GetBufferBytes(msg.Get(), u"strMsgContent"), Text("hi"));

    auto newCase =
        Decode(0x103, Cat({Be32(1), Be32(2), Be16(3), Be32(4), Be32(1), Text("T"), Be32(3), Text("Nik")}), nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(GetWord(newCase.Get(), u"wCreateBy"), 3);
    EXPECT_EQ(GetDWord(newCase.Get(), u"dwCreateTime"), 4u);
    EXPECT_EQ(GetBufferBytes(newCase.Get(), u"strCaseTitle"), Text("T"));
    EXPECT_EQ(GetBufferBytes(newCase.Get(), u"strNickName"), Text("Nik"));

    auto stat = Decode(0x105, Cat({Be32(1), Be32(2), Be16(3), Be16(4), Be16(5), Be16(6)}), nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(GetWord(stat.Get(), u"wOldStat"), 3);
    EXPECT_EQ(GetWord(stat.Get(), u"wNewStat"), 4);
    EXPECT_EQ(GetWord(stat.Get(), u"wSwitchSrcId"), 5);
    EXPECT_EQ(GetWord(stat.Get(), u"wSwitchDestId"), 6);

    auto force = Decode(0x107, Be32(0x12345678), nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(GetDWord(force.Get(), u"dwLogoutReson"), 0x12345678u);

    // The worker push lists the new status before the old one.
    auto worker = Decode(0x109, Cat({Be32(1), Be32(2), Be16(3), Be16(4), Be16(5), Be16(6), Be32(0)}), nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(GetWord(worker.Get(), u"wNewStat"), 3);
    EXPECT_EQ(GetWord(worker.Get(), u"wOldStat"), 4);
    EXPECT_EQ(GetBufferBytes(worker.Get(), u"strCaseTitle"), Bytes{});
}

// The first 4 bytes are the main type through cReserved, followed by width, height and message
// length. Next come three 16-bit lengths for title, content and url. The texts follow, each after
// its own 4 reserved bytes. A text's length is taken from these earlier fields, not from a prefix
// in front of it.
Bytes TipsBody(const std::string& title, const std::string& content, const std::string& url) {
    return Cat({{1, 2, 3, 4}, Be16(640), Be16(480), Be16(99), Be16(WORD(title.size())), Be16(WORD(content.size())),
                Be16(WORD(url.size())), {10, 11, 12, 13}, Text(title), {14, 15, 16, 17}, Text(content), {18, 19, 20, 21},
                Text(url)});
}

// With a zero title length, no bytes are read for the title, so the next byte, 14, lands in
// BZM_cReserved4. Cutting one byte from the url must make the whole decode fail.
TEST(CmdCodecs, TradeTipsTextsTakeTheirCountsFromEarlierFields) {
    HRESULT hr;
    auto tips = Decode(0x10B, TipsBody("", "body", "http://x"), nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(GetByte(tips.Get(), u"BZM_cMainType"), 1);
    EXPECT_EQ(GetByte(tips.Get(), u"BZM_cReserved"), 4);
    EXPECT_EQ(GetWord(tips.Get(), u"BZM_wBrowerWidth"), 640);
    EXPECT_EQ(GetWord(tips.Get(), u"BZM_wBrowerHight"), 480);
    EXPECT_EQ(GetWord(tips.Get(), u"BZM_wMsgLength"), 99);
    EXPECT_EQ(GetByte(tips.Get(), u"BZM_cReserved3"), 13);
    EXPECT_EQ(GetBufferBytes(tips.Get(), u"BZM_byteTitleGbk"), Bytes{});
    EXPECT_EQ(GetByte(tips.Get(), u"BZM_cReserved4"), 14);  // the empty title did not swallow it
    EXPECT_EQ(GetBufferBytes(tips.Get(), u"BZM_byteContentGbk"), Text("body"));
    EXPECT_EQ(GetByte(tips.Get(), u"BZM_cReserved11"), 21);
    EXPECT_EQ(GetBufferBytes(tips.Get(), u"BZM_byteUrlGbk"), Text("http://x"));

    Bytes shortUrl = TipsBody("t", "c", "http://x");
    shortUrl.pop_back();
    Decode(0x10B, shortUrl, nullptr, &hr);
    EXPECT_EQ(hr, E_FAIL);
}

// Replies 0x203, 0x205 and 0x207 fail with E_FAIL and a null bag when no request is given, but an
// empty request bag is enough. The logout reply decodes without one.
TEST(CmdCodecs, RepliesNeedTheRequestAsContext) {
    auto request = Util::Data::NewData();
    Bytes echoReply = Cat({Be32(7), Be32(1), Be32(0x7F000001), Be16(8000), Be32(1234)});
    struct Case {
        const char* name;
        WORD cmd;
        Bytes body;
        bool needsContext;
    } cases[] = {
        {"echo reply", 0x203, echoReply, true},
        {"send-message reply", 0x205, {0x01}, true},
        {"heartbeat reply", 0x207, Be32(30), true},
        {"logout reply", 0x209, {0x99, 0x98}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT hr;
        auto without = Decode(c.cmd, c.body, nullptr, &hr);
        EXPECT_EQ(hr, c.needsContext ? E_FAIL : S_OK);
        EXPECT_EQ(without == nullptr, c.needsContext);
        auto with = Decode(c.cmd, c.body, request.Get(), &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(with);
    }

    HRESULT hr;
    // The echo reply produces exactly the five keys read below and nothing else.
    auto echo = Decode(0x203, echoReply, request.Get(), &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(echo->GetCount(), 5u);
    EXPECT_EQ(GetDWord(echo.Get(), u"dwServerId"), 7u);
    EXPECT_EQ(GetDWord(echo.Get(), u"dwLoginStatus"), 1u);
    EXPECT_EQ(GetDWord(echo.Get(), u"dwLoginIP"), 0x7F000001u);
    EXPECT_EQ(GetWord(echo.Get(), u"wLoginPort"), 8000);
    EXPECT_EQ(GetDWord(echo.Get(), u"dwPingTime"), 1234u);

    // The logout reply decodes to an empty bag whatever its body holds; 100 bytes are accepted
    // here.
    auto logout = Decode(0x209, Bytes(100, 0x42), request.Get(), &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(logout->GetCount(), 0u);
    auto result = Decode(0x205, {0x02, 0xFF, 0xFF}, request.Get(), &hr);  // bytes after the last field are ignored
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(GetByte(result.Get(), u"cResult"), 2);
}

// The full body of each push must decode. Every strict prefix, from empty up to one byte short,
// must fail with E_FAIL and no bag. So every byte is required, including the last field of the
// status push.
TEST(CmdCodecs, EveryTruncatedPushBodyFailsCleanly) {
    struct Case {
        const char* name;
        WORD cmd;
        Bytes body;
    } cases[] = {
        {"new message", 0x101, Cat({Be32(1), Be32(2), Be32(3), Be32(4), Text("abcd")})},
        {"new case", 0x103, Cat({Be32(1), Be32(2), Be16(3), Be32(4), Be32(1), Text("T"), Be32(1), Text("N")})},
        {"status", 0x105, Cat({Be32(1), Be32(2), Be16(3), Be16(4), Be16(5), Be16(6)})},
        {"forced logout", 0x107, Be32(1)},
        {"worker", 0x109, Cat({Be32(1), Be32(2), Be16(3), Be16(4), Be16(5), Be16(6), Be32(1), Text("T")})},
        {"tips", 0x10B, TipsBody("t", "c", "u")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT hr;
        EXPECT_TRUE(Decode(c.cmd, c.body, nullptr, &hr));
        EXPECT_EQ(hr, S_OK);
        for (std::size_t n = 0; n < c.body.size(); ++n) {
            SCOPED_TRACE(n);
            Bytes cut(c.body.begin(), c.body.begin() + n);
            EXPECT_FALSE(Decode(c.cmd, cut, nullptr, &hr));
            EXPECT_EQ(hr, E_FAIL);
        }
    }
}

// Each body claims more bytes for the 0x101 content than the 6 that remain: 10, a count with the
// top bit set, and the largest 32-bit count. All three must fail with E_FAIL and no bag.
TEST(CmdCodecs, CountedBufferLengthsAreCheckedBeforeReading) {
    struct Case {
        const char* name;
        Bytes body;
    } cases[] = {
        {"says 10, 6 remain", Cat({Be32(1), Be32(2), Be32(3), Be32(10), Text("abcdef")})},
        {"negative length", Cat({Be32(1), Be32(2), Be32(3), Be32(0x80000000), Text("abcdef")})},
        {"length near 2^32", Cat({Be32(1), Be32(2), Be32(3), Be32(0xFFFFFFFF), Text("abcdef")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT hr;
        EXPECT_FALSE(Decode(0x101, c.body, nullptr, &hr));
        EXPECT_EQ(hr, E_FAIL);
    }
}

// A null input buffer and a null out pointer are both refused with E_INVALIDARG.
TEST(CmdCodecs, DecodeRefusesMissingArguments) {
    auto codec = NewCmdCodec(0x101);
    ComPtr<IZRData> out;
    EXPECT_EQ(codec->Decode(nullptr, out.Put(), nullptr), E_INVALIDARG);
    EXPECT_EQ(codec->Decode(MakeBuffer(Be32(1)).Get(), nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
