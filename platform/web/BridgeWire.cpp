/*
 * Encodes and decodes length-prefixed frames and moves them over a non-blocking socket. Encode
 * writes a 4-byte payload length, then type, id, parent and page, then one tagged value after
 * another. Decode reverses this and reports NeedMore until a whole frame is buffered. Channel owns
 * the descriptor: Send queues encoded bytes and flushes what the socket accepts, and ReadAvailable
 * drains the socket into m_in and decodes whole frames into a queue that Pop empties. Once
 * m_broken is set it stays set: queued output is dropped and reads report Closed.
 */
#include "platform/web/BridgeWire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace WebWire {
namespace {

template <class T>
void Put(std::string& out, T v) {
    // Raw bytes in host byte order and native width, so both ends must share that layout.
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

// A bounded cursor: each read fails without moving when too few bytes remain, and m_pos never
// passes the end, so the subtraction cannot wrap.
class Reader {
public:
    explicit Reader(std::string_view s) : m_s(s) {}
    template <class T>
    bool Get(T& v) {
        if (m_s.size() - m_pos < sizeof(T)) return false;
        std::memcpy(&v, m_s.data() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }
    bool GetBytes(std::string& v, std::uint32_t n) {
        // n comes from the wire; checking it against the remaining bytes makes an oversized length
        // fail instead of reading past the buffer.
        if (m_s.size() - m_pos < n) return false;
        v.assign(m_s.data() + m_pos, n);
        m_pos += n;
        return true;
    }
    bool AtEnd() const { return m_pos == m_s.size(); }

private:
    std::string_view m_s;
    std::size_t m_pos = 0;
};

void PutValue(std::string& out, const Value& v) {
    Put(out, static_cast<std::uint8_t>(v.tag));
    switch (v.tag) {
    case Tag::Empty:
    case Tag::Null: break;
    case Tag::Bool: Put(out, static_cast<std::uint8_t>(v.i != 0)); break;
    case Tag::I2:
    case Tag::I4:
    // I2, I4 and I8 all send the whole of v.i, so the width tag does not shrink the encoding; the
    // unsigned tags do the same with v.u.
    case Tag::I8: Put(out, v.i); break;
    case Tag::UI2:
    case Tag::UI4:
    case Tag::UI8: Put(out, v.u); break;
    case Tag::R8: Put(out, v.d); break;
    case Tag::String:
    case Tag::BigInt:
        // A 32-bit length, then the bytes with no terminator.
        Put(out, static_cast<std::uint32_t>(v.s.size()));
        out += v.s;
        break;
    }
}

bool GetValue(Reader& r, Value& v) {
    std::uint8_t tag = 0;
    // Any tag byte above BigInt is refused before it is cast to Tag.
    if (!r.Get(tag) || tag > static_cast<std::uint8_t>(Tag::BigInt)) return false;
    // Reset so that fields of an earlier value cannot carry over into this one.
    v = Value{};
    v.tag = static_cast<Tag>(tag);
    switch (v.tag) {
    case Tag::Empty:
    case Tag::Null: return true;
    case Tag::Bool: {
        std::uint8_t b = 0;
        // A Bool byte other than 0 or 1 counts as corruption.
        if (!r.Get(b) || b > 1) return false;
        v.i = b;
        return true;
    }
    case Tag::I2:
    case Tag::I4:
    case Tag::I8: return r.Get(v.i);
    case Tag::UI2:
    case Tag::UI4:
    case Tag::UI8: return r.Get(v.u);
    case Tag::R8: return r.Get(v.d);
    case Tag::String:
    case Tag::BigInt: {
        std::uint32_t n = 0;
        return r.Get(n) && r.GetBytes(v.s, n);
    }
    }
    return false;
}

}  // namespace

std::string Encode(const Frame& frame) {
    // Four zero bytes hold the place of the length, which is written at the end once the payload
    // size is known.
    std::string out(4, '\0');
    Put(out, static_cast<std::uint8_t>(frame.type));
    Put(out, frame.id);
    Put(out, frame.parent);
    Put(out, frame.page);
    for (const Value& v : frame.values) PutValue(out, v);
    // The payload is everything after the fixed header; for example, a frame with one Null value
    // has a payload of 1, just its tag byte.
    const auto payload = static_cast<std::uint32_t>(out.size() - kHeaderBytes);
    std::memcpy(out.data(), &payload, 4);
    return out;
}

DecodeStatus Decode(std::string_view buf, Frame& out, std::size_t& consumed) {
    if (buf.size() < kHeaderBytes) return DecodeStatus::NeedMore;
    std::uint32_t payload = 0;
    std::memcpy(&payload, buf.data(), 4);
    // The length is checked before waiting for more data, so a huge bogus length fails at once
    // instead of buffering without end.
    if (payload > kMaxPayload) return DecodeStatus::Corrupt;
    if (buf.size() - kHeaderBytes < payload) return DecodeStatus::NeedMore;
    // These header reads cannot fail because the buffer already holds kHeaderBytes; only frame
    // types from Hello to Hotkey are accepted.
    Reader head(buf.substr(4, kHeaderBytes - 4));
    std::uint8_t type = 0;
    Frame f;
    head.Get(type);
    head.Get(f.id);
    head.Get(f.parent);
    head.Get(f.page);
    if (type < static_cast<std::uint8_t>(FrameType::Hello) || type > static_cast<std::uint8_t>(FrameType::Hotkey))
        return DecodeStatus::Corrupt;
    f.type = static_cast<FrameType>(type);
    Reader body(buf.substr(kHeaderBytes, payload));
    // The values must use up the body exactly; a partial value at its end makes the whole frame
    // Corrupt.
    while (!body.AtEnd()) {
        Value v;
        if (!GetValue(body, v)) return DecodeStatus::Corrupt;
        f.values.push_back(std::move(v));
    }
    // out and consumed are written only on Ok.
    out = std::move(f);
    consumed = kHeaderBytes + payload;
    return DecodeStatus::Ok;
}

Channel::Channel(int fd) : m_fd(fd) {
    if (m_fd >= 0) {
        // Takes ownership of fd, which the destructor closes; if O_NONBLOCK cannot be set, the
        // channel starts broken and every Send or read fails.
        const int flags = fcntl(m_fd, F_GETFL);
        if (flags < 0 || fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) != 0) m_broken = true;
    }
}

Channel::~Channel() {
    if (m_fd >= 0) close(m_fd);
}

bool Channel::Send(const Frame& frame) {
    if (m_broken) return false;
    Outgoing out;
    out.bytes = Encode(frame);
    // Only requests record their id, so Withdraw never matches a Reply or Hello.
    if (frame.type != FrameType::Reply && frame.type != FrameType::Hello) out.requestId = frame.id;
    m_out.push_back(std::move(out));
    return Flush();
}

bool Channel::Flush() {
    while (!m_out.empty() && !m_broken) {
        const std::string& bytes = m_out.front().bytes;
        // MSG_NOSIGNAL turns a closed peer into an error here instead of SIGPIPE; m_outPos counts
        // how much of the front entry has already gone out.
        const ssize_t n = send(m_fd, bytes.data() + m_outPos, bytes.size() - m_outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_outPos += static_cast<std::size_t>(n);
            if (m_outPos == bytes.size()) {
                m_out.pop_front();
                m_outPos = 0;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket is full: the rest stays queued for a later Flush, such as the one
            // WaitReadable makes on POLLOUT.
            return true;
        } else {
            m_broken = true;
        }
    }
    // A broken channel drops all queued output, including partly sent bytes.
    if (m_broken) {
        m_out.clear();
        m_outPos = 0;
        return false;
    }
    return true;
}

bool Channel::Withdraw(std::uint32_t requestId) {
    if (requestId == 0) return false;
    for (auto it = m_out.begin(); it != m_out.end(); ++it) {
        if (it->requestId != requestId) continue;
        // A frame already partly sent cannot be removed, since that would leave a truncated frame
        // on the wire.
        if (it == m_out.begin() && m_outPos > 0) return false;
        m_out.erase(it);
        return true;
    }
    return false;
}

Channel::ReadStatus Channel::ReadAvailable() {
    if (m_broken) return ReadStatus::Closed;
    bool progress = false;
    char buf[65536];
    for (;;) {
        // Loops until EAGAIN, so one call drains everything available in 64 KiB chunks.
        ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            m_in.append(buf, static_cast<std::size_t>(n));
            progress = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // A return of 0 means the peer closed the connection.
        m_broken = true;  // orderly close or a hard error
        break;
    }
    std::size_t pos = 0;
    for (;;) {
        Frame f;
        std::size_t used = 0;
        // Frames that arrived before a close are still decoded and queued, so Pop can deliver
        // them.
        DecodeStatus st = Decode(std::string_view(m_in).substr(pos), f, used);
        if (st == DecodeStatus::NeedMore) break;
        if (st == DecodeStatus::Corrupt) {
            m_broken = true;
            m_in.clear();
            return ReadStatus::Corrupt;
        }
        pos += used;
        m_queue.push_back(std::move(f));
    }
    // Bytes of a trailing partial frame stay buffered for the next call.
    m_in.erase(0, pos);
    if (m_broken) return ReadStatus::Closed;
    return progress ? ReadStatus::Progress : ReadStatus::WouldBlock;
}

// True means readable, hung up, in error or broken; false means timeout or a poll failure. The
// caller still has to call ReadAvailable, and a negative timeout waits without limit.
bool Channel::WaitReadable(int timeoutMs) {
    // The peer may itself be blocked writing to us; keep draining our queue while we wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = timeoutMs;
        if (timeoutMs >= 0) {
            // Rounding up makes a remaining 0.3 ms wait 1 ms instead of 0, so the loop does not
            // spin; the value is clamped at zero.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd p{m_fd, static_cast<short>(POLLIN | (WantsWrite() ? POLLOUT : 0)), 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (p.revents & POLLOUT) Flush();
        // A Flush that broke the channel also ends the wait, so the caller's next ReadAvailable
        // reports Closed.
        if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL) || m_broken) return true;
    }
}

std::optional<Frame> Channel::Pop() {
    if (m_queue.empty()) return std::nullopt;
    Frame f = std::move(m_queue.front());
    m_queue.pop_front();
    return f;
}

// A reply holds the status as I4 in values[0], the result in values[1] and the error text in
// values[2]; the Reply readers below depend on this order.
Frame MakeReply(std::uint32_t id, std::uint64_t page, std::int32_t status, Value value, std::string error) {
    Frame f;
    f.type = FrameType::Reply;
    f.id = id;
    f.page = page;
    f.values.push_back(Value::Int(Tag::I4, status));
    f.values.push_back(std::move(value));
    f.values.push_back(Value::Text(std::move(error)));
    return f;
}

std::int32_t ReplyStatus(const Frame& reply) {
    // A reply whose first value is not I4 yields this fixed failure status.
    if (reply.values.empty() || reply.values[0].tag != Tag::I4) return static_cast<std::int32_t>(0x80004005u);
    return static_cast<std::int32_t>(reply.values[0].i);
}

const Value& ReplyValue(const Frame& reply) {
    // A static empty Value, so the returned reference stays valid when the slot is missing.
    static const Value empty;
    return reply.values.size() > 1 ? reply.values[1] : empty;
}

std::string ReplyError(const Frame& reply) {
    // An error slot that is missing or not a String yields an empty string.
    return reply.values.size() > 2 && reply.values[2].tag == Tag::String ? reply.values[2].s : std::string();
}

}  // namespace WebWire
