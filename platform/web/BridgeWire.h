#pragma once
// The framed protocol between the browser view and its web-process extension. One frame is a
// fixed header followed by a list of typed values; requests carry an id that the reply repeats,
// so either side can serve nested requests while it waits for its own reply.
// Shared by both processes: no GTK, no COM.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace WebWire {

enum class FrameType : std::uint8_t {
    Hello = 1,         // extension -> view: token, pid
    PageOpened = 2,    // extension -> view (request): url; reply: bool external allowed
    Resolve = 3,       // extension -> view (request): name; reply: bool known
    CallExternal = 4,  // extension -> view (request): name, args first-first
    CallPage = 5,      // view -> extension (request): name, args first-first
    ScriptError = 6,   // extension -> view (request): message, url, line; reply: bool handled
    Ping = 7,          // view -> extension (request): no values; reply proves the page thread is free
    Reply = 8,         // status (I4 HRESULT), value, error text
    Hotkey = 9,        // extension -> view (request, not waited for): the letter of an Alt hotkey
};

enum class Tag : std::uint8_t { Empty = 0, Null, Bool, I2, I4, I8, UI2, UI4, UI8, R8, String, BigInt };

/// One value as it crosses the channel. BigInt carries decimal text for integers that fit
/// neither a JS number exactly nor 64 bits.
struct Value {
    Tag tag = Tag::Empty;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    std::string s;

    static Value Empty() { return {}; }
    static Value Null() { return Make(Tag::Null); }
    static Value Bool(bool b) {
        Value v = Make(Tag::Bool);
        v.i = b ? 1 : 0;
        return v;
    }
    static Value Int(Tag t, std::int64_t x) {
        Value v = Make(t);
        v.i = x;
        return v;
    }
    static Value UInt(Tag t, std::uint64_t x) {
        Value v = Make(t);
        v.u = x;
        return v;
    }
    static Value Double(double x) {
        Value v = Make(Tag::R8);
        v.d = x;
        return v;
    }
    static Value Text(std::string x, Tag t = Tag::String) {
        Value v = Make(t);
        v.s = std::move(x);
        return v;
    }
    static Value Make(Tag t) {
        Value v;
        v.tag = t;
        return v;
    }
    bool operator==(const Value&) const = default;
};

struct Frame {
    FrameType type = FrameType::Reply;
    std::uint32_t id = 0;
    std::uint32_t parent = 0;
    std::uint64_t page = 0;
    std::vector<Value> values;
};

constexpr std::size_t kHeaderBytes = 4 + 1 + 4 + 4 + 8;
/// Larger frames are refused as corrupt; page text never comes near it.
constexpr std::uint32_t kMaxPayload = 64u << 20;

/// Reply statuses (HRESULT values, so the view hands them on unchanged).
constexpr std::int32_t kStatusOk = 0;
constexpr std::int32_t kStatusUnknownName = static_cast<std::int32_t>(0x80020006u);  // DISP_E_UNKNOWNNAME
constexpr std::int32_t kStatusException = static_cast<std::int32_t>(0x80020009u);    // DISP_E_EXCEPTION
/// The page has no script context bound to the channel (not loaded yet, or gone).
constexpr std::int32_t kStatusNoScript = static_cast<std::int32_t>(0x8004E001u);
constexpr std::int32_t kStatusRefused = static_cast<std::int32_t>(0x80070005u);  // E_ACCESSDENIED

std::string Encode(const Frame& frame);

enum class DecodeStatus { Ok, NeedMore, Corrupt };
/// Decodes the first frame of `buf`; on Ok, `consumed` is its length.
DecodeStatus Decode(std::string_view buf, Frame& out, std::size_t& consumed);

/// A connected, non-blocking stream socket carrying frames. Reading fills a queue of whole
/// frames; frames are taken off the queue before they are handled, so a handler may read again
/// (nested waits) without losing order. Writing never blocks: what the socket does not take at
/// once stays in an outgoing queue, in order, until Flush() is called on writability.
class Channel {
public:
    /// Takes the socket and makes it non-blocking.
    explicit Channel(int fd);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int Fd() const { return m_fd; }
    /// Queues the frame and writes as much of the queue as the socket takes now. False when
    /// the peer is gone.
    bool Send(const Frame& frame);
    /// Writes queued bytes until the socket would block. False when the peer is gone.
    bool Flush();
    /// Bytes are waiting for the socket to become writable.
    bool WantsWrite() const { return !m_out.empty(); }
    /// Takes back a queued request (by id) that has not started to go out. A frame already
    /// partly written must be finished, or the stream would lose its framing.
    bool Withdraw(std::uint32_t requestId);
    enum class ReadStatus { Progress, WouldBlock, Closed, Corrupt };
    /// Reads what is available without blocking and queues the complete frames.
    ReadStatus ReadAvailable();
    /// Waits until readable, closed, or `timeoutMs` (-1: no limit) passes, writing queued
    /// bytes whenever the socket takes them meanwhile.
    bool WaitReadable(int timeoutMs);
    std::optional<Frame> Pop();
    bool HasQueued() const { return !m_queue.empty(); }
    bool Broken() const { return m_broken; }
    void MarkBroken() { m_broken = true; }

private:
    struct Outgoing {
        std::string bytes;
        std::uint32_t requestId = 0;  // 0 for replies and hellos: never withdrawn
    };
    int m_fd;
    bool m_broken = false;
    std::string m_in;
    std::deque<Frame> m_queue;
    std::deque<Outgoing> m_out;
    std::size_t m_outPos = 0;  // bytes of m_out.front() already written
};

/// Reply helpers shared by both sides.
Frame MakeReply(std::uint32_t id, std::uint64_t page, std::int32_t status, Value value = {}, std::string error = {});
std::int32_t ReplyStatus(const Frame& reply);
const Value& ReplyValue(const Frame& reply);
std::string ReplyError(const Frame& reply);

}  // namespace WebWire
