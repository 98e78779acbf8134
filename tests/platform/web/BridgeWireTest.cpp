/*
 * Exercises the bridge wire format and the socket channel built on it. Encode and Decode must
 * round-trip a frame, report NeedMore on every truncated prefix and report Corrupt on damaged
 * fields. The channel tests run over a Unix socket pair. Only whole frames pop, and garbage or a
 * closed peer breaks the channel. Send queues in order whatever the socket cannot take, and lets a
 * request that has not started be withdrawn.
 */
#include "platform/web/BridgeWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

using namespace WebWire;

namespace {

// One frame carrying a value of each kind, including text with an embedded NUL and a page number
// that uses all 64 bits.
Frame Sample() {
    Frame f;
    f.type = FrameType::CallExternal;
    f.id = 7;
    f.parent = 3;
    f.page = 0x1122334455667788ull;
    // The std::string constructor with a length of 5 keeps the NUL: three bytes of UTF-8, the NUL,
    // then x.
    f.values = {Value::Text("ef_GetLoginInfo"), Value::Text(std::string("中\0x", 5)), Value::Int(Tag::I4, -2),
                Value::UInt(Tag::UI8, ~0ull), Value::Double(1.25), Value::Bool(true), Value::Null(), Value::Empty(),
                Value::Text("-123456789012345678901234567890", Tag::BigInt), Value::UInt(Tag::UI2, 65535)};
    return f;
}

TEST(BridgeWireTest, FramesSurviveEncodeAndDecode) {
    const Frame f = Sample();
    const std::string bytes = Encode(f);
    Frame out;
    std::size_t used = 0;
    ASSERT_EQ(Decode(bytes, out, used), DecodeStatus::Ok);
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(out.type, f.type);
    EXPECT_EQ(out.id, 7u);
    EXPECT_EQ(out.parent, 3u);
    EXPECT_EQ(out.page, f.page);
    EXPECT_EQ(out.values, f.values);
}

TEST(BridgeWireTest, EveryShorterPrefixNeedsMore) {
    const std::string bytes = Encode(Sample());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        Frame out;
        std::size_t used = 0;
        // Any cut short of the full frame, zero bytes included, must ask for more rather than
        // report corruption.
        ASSERT_EQ(Decode(std::string_view(bytes).substr(0, n), out, used), DecodeStatus::NeedMore) << n;
    }
}

TEST(BridgeWireTest, MalformedFramesAreRefused) {
    const std::string good = Encode(Sample());
    struct Case {
        const char* what;
        std::function<void(std::string&)> spoil;
    };
    // Each case damages one part of a valid frame. The bytes touched are the first 4 (written as
    // the length, in machine byte order), byte 4 (the frame type), byte kHeaderBytes (the first
    // value's tag) and the 4 bytes after that tag (the text's length).
    const Case cases[] = {
        {"huge length", [](std::string& b) { std::uint32_t n = kMaxPayload + 1; std::memcpy(b.data(), &n, 4); }},
        {"unknown frame type", [](std::string& b) { b[4] = 99; }},
        {"frame type zero", [](std::string& b) { b[4] = 0; }},
        {"unknown value tag", [](std::string& b) { b[kHeaderBytes] = 77; }},
        {"text longer than the frame",
         [](std::string& b) { std::uint32_t n = 1000; std::memcpy(b.data() + kHeaderBytes + 1, &n, 4); }},
        {"bool that is neither 0 nor 1", [](std::string& b) {
             Frame f;
             f.values = {Value::Bool(true)};
             b = Encode(f);
             // In a frame whose only value is a bool, the last byte is taken as that bool.
             b.back() = 2;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.spoil(bytes);
        Frame out;
        std::size_t used = 0;
        EXPECT_EQ(Decode(bytes, out, used), DecodeStatus::Corrupt);
    }
}

TEST(BridgeWireTest, ChannelQueuesFramesSplitAcrossWrites) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Channel reader(fds[0]);
    Channel writer(fds[1]);
    std::string two = Encode(Sample()) + Encode(MakeReply(9, 1, kStatusException, {}, "boom"));
    // The first frame and a piece of the second, then the rest: only whole frames are delivered.
    const std::size_t half = Encode(Sample()).size() + 5;
    ASSERT_EQ(write(fds[1], two.data(), half), static_cast<ssize_t>(half));
    reader.ReadAvailable();
    std::optional<Frame> first = reader.Pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 7u);
    EXPECT_FALSE(reader.Pop());
    ASSERT_EQ(write(fds[1], two.data() + half, two.size() - half), static_cast<ssize_t>(two.size() - half));
    reader.ReadAvailable();
    std::optional<Frame> second = reader.Pop();
    ASSERT_TRUE(second);
    EXPECT_EQ(ReplyStatus(*second), kStatusException);
    EXPECT_EQ(ReplyError(*second), "boom");
    EXPECT_FALSE(reader.Broken());

    ASSERT_TRUE(writer.Send(Sample()));
    ASSERT_TRUE(reader.WaitReadable(1000));
    reader.ReadAvailable();
    EXPECT_TRUE(reader.Pop());
}

TEST(BridgeWireTest, ChannelBreaksOnGarbageAndOnClose) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Channel reader(fds[0]);
    std::string junk(64, '\xff');
    ASSERT_EQ(write(fds[1], junk.data(), junk.size()), 64);
    // 64 bytes of 0xff must read as Corrupt, after which the channel stays broken and refuses
    // sends.
    EXPECT_EQ(reader.ReadAvailable(), Channel::ReadStatus::Corrupt);
    EXPECT_TRUE(reader.Broken());
    EXPECT_FALSE(reader.Send(Sample()));

    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    Channel alone(other[0]);
    // Only the peer of alone matters for the Closed check; closing fds[1] just releases the first
    // pair's other end.
    close(other[1]);
    close(fds[1]);
    EXPECT_EQ(alone.ReadAvailable(), Channel::ReadStatus::Closed);
    EXPECT_FALSE(alone.Send(Sample()));
}

// A peer that does not read never blocks the sender: frames wait in order, and a request that
// has not started to go out can be taken back (its caller gave up on it).
TEST(BridgeWireTest, SendQueuesWhatThePeerCannotTakeAndKeepsOrder) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 4096;
    // A small send buffer means the 1 MiB request cannot go out in one write, so the rest waits in
    // the channel's queue.
    ASSERT_EQ(setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    Channel reader(fds[0]);
    Channel writer(fds[1]);
    auto request = [](std::uint32_t id, std::size_t size) {
        Frame f;
        f.type = FrameType::CallPage;
        f.id = id;
        f.values = {Value::Text(std::string(size, 'a' + static_cast<char>(id)))};
        return f;
    };
    ASSERT_TRUE(writer.Send(request(1, 1 << 20)));
    EXPECT_TRUE(writer.WantsWrite());
    ASSERT_TRUE(writer.Send(request(2, 10)));
    ASSERT_TRUE(writer.Send(MakeReply(3, 0, kStatusOk, Value::Int(Tag::I4, 3))));
    ASSERT_TRUE(writer.Send(request(4, 1 << 16)));

    // Withdraw succeeds only for a request that has not started to go out: request 2 once, but
    // never the partly written 1, the reply 3, or an id never sent.
    EXPECT_FALSE(writer.Withdraw(1)) << "partly written: must be finished";
    EXPECT_TRUE(writer.Withdraw(2));
    EXPECT_FALSE(writer.Withdraw(2));
    EXPECT_FALSE(writer.Withdraw(3)) << "replies are owed to the peer";
    EXPECT_FALSE(writer.Withdraw(0));

    std::vector<Frame> got;
    // Alternates draining the reader and flushing the writer until nothing is queued and three
    // frames have arrived, for at most 100000 rounds.
    for (int round = 0; round < 100000 && (writer.WantsWrite() || got.size() < 3); ++round) {
        reader.ReadAvailable();
        while (std::optional<Frame> f = reader.Pop()) got.push_back(std::move(*f));
        ASSERT_TRUE(writer.Flush());
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, 1u);
    EXPECT_EQ(got[0].values[0].s.size(), 1u << 20);
    EXPECT_EQ(got[1].type, FrameType::Reply);
    EXPECT_EQ(got[2].id, 4u);
    EXPECT_EQ(got[2].values[0].s, std::string(1 << 16, 'e'));
    EXPECT_FALSE(reader.Broken());
}

TEST(BridgeWireTest, QueuedOutputToAVanishedPeerFailsInsteadOfWaiting) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Channel writer(fds[1]);
    Frame big;
    big.type = FrameType::CallPage;
    big.id = 1;
    big.values = {Value::Text(std::string(1 << 20, 'x'))};
    ASSERT_TRUE(writer.Send(big));
    ASSERT_TRUE(writer.WantsWrite());
    // Closing the reader end with output still queued makes the next Flush fail. The writer is
    // then broken, wants no more writes and refuses sends.
    close(fds[0]);
    EXPECT_FALSE(writer.Flush());
    EXPECT_TRUE(writer.Broken());
    EXPECT_FALSE(writer.WantsWrite());
    EXPECT_FALSE(writer.Send(Sample()));
}

TEST(BridgeWireTest, RepliesWithMissingPartsReadAsFailure) {
    Frame bare;
    bare.type = FrameType::Reply;
    // A reply with no values reads as a negative status, an Empty value and an empty error text.
    EXPECT_LT(ReplyStatus(bare), 0);
    EXPECT_EQ(ReplyValue(bare).tag, Tag::Empty);
    EXPECT_EQ(ReplyError(bare), "");
}

}  // namespace
