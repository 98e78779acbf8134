#pragma once
// The marketplace's own reading and writing of service-center packets. Kept apart from the
// client's protocol code on purpose: a misreading on either side then shows up as a failed
// exchange in the end-to-end tests instead of two copies agreeing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace market {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kBodyLimit = 5120;  // bodies are shorter than this
inline constexpr std::uint16_t kMagic = 0x3685;
inline constexpr std::uint16_t kVersion = 0x10C7;

namespace cmd {
inline constexpr std::uint16_t kNewMsg = 0x101, kNewCase = 0x103, kStatChange = 0x105, kForceLogout = 0x107,
                               kWorkerChange = 0x109, kTips = 0x10B;
inline constexpr std::uint16_t kEcho = 0x202, kSendMsg = 0x204, kHeartBeat = 0x206, kLogout = 0x208;
}  // namespace cmd

/// True for the six pushes the service center sends.
bool IsPush(std::uint16_t command);
/// True for the acknowledgement of one of them (push number + 1, never 0x108 in practice).
bool IsPushAck(std::uint16_t command);

struct Header {
    std::uint32_t seq = 0;
    std::uint16_t command = 0;
    std::uint32_t bossId = 0;
    std::uint16_t workerId = 0;  // 16 bits on the wire
};

struct Packet {
    Header header;
    Bytes body;
};

/// A received datagram as a packet, or nothing when it breaks the frame rules (short, wrong
/// magic, body length not matching the bytes that follow, or body of 5120 bytes or more).
std::optional<Packet> ParsePacket(const std::uint8_t* data, std::size_t length);
/// Header (with magic and version) followed by the body.
Bytes Frame(const Header& header, const Bytes& body);

/// Big-endian body writer.
class BodyWriter {
public:
    BodyWriter& U8(std::uint8_t v);
    BodyWriter& U16(std::uint16_t v);
    BodyWriter& U32(std::uint32_t v);
    BodyWriter& Raw(const std::string& bytes);
    /// 4-byte length, then the bytes.
    BodyWriter& Buf32(const std::string& bytes);
    const Bytes& Get() const { return m_bytes; }

private:
    Bytes m_bytes;
};

/// Big-endian body reader; every read reports whether the bytes were there.
class BodyReader {
public:
    explicit BodyReader(const Bytes& body) : m_body(body) {}
    bool U8(std::uint8_t* v);
    bool U16(std::uint16_t* v);
    bool U32(std::uint32_t* v);
    /// 4-byte length, then that many bytes.
    bool Buf32(std::string* v);

private:
    const Bytes& m_body;
    std::size_t m_pos = 0;
};

// Requests and acknowledgements the service center reads.
struct EchoRequest { std::uint32_t pingTime = 0; };
struct SendMsgRequest {
    std::uint32_t workerId = 0, caseId = 0;
    std::uint16_t msgId = 0;
    std::string text;  // UTF-8
};
struct LogoutRequest {
    std::uint32_t localTime = 0, reason = 0;
    std::string key;
};
std::optional<EchoRequest> ReadEcho(const Bytes& body);
std::optional<SendMsgRequest> ReadSendMsg(const Bytes& body);
/// The heartbeat and every acknowledgement carry one 32-bit time.
std::optional<std::uint32_t> ReadTimeBody(const Bytes& body);
std::optional<LogoutRequest> ReadLogout(const Bytes& body);

// Reply bodies.
Bytes EchoReplyBody(std::uint32_t serverId, std::uint32_t loginStatus, std::uint32_t loginIp, std::uint16_t loginPort,
                    std::uint32_t pingTime);
Bytes HeartBeatReplyBody(std::uint32_t nextHeartBeatSec);
Bytes SendMsgReplyBody(std::uint8_t result);

// Push bodies. Texts are UTF-8 bytes.
struct NewMsgPush { std::uint32_t customerId = 0, caseId = 0, msgId = 0; std::string content; };
struct NewCasePush {
    std::uint32_t customerId = 0, caseId = 0;
    std::uint16_t createBy = 0;
    std::uint32_t createTime = 0;
    std::string title, nickName;
};
struct StatChangePush {
    std::uint32_t customerId = 0, caseId = 0;
    std::uint16_t oldStat = 0, newStat = 0, switchSrcId = 0, switchDestId = 0;
};
struct WorkerChangePush {
    std::uint32_t customerId = 0, caseId = 0;
    std::uint16_t newStat = 0, oldStat = 0, switchSrcId = 0, switchDestId = 0;
    std::string title;
};
struct TipsPush {
    std::uint8_t mainType = 0, subType = 0, openPageType = 0;
    std::uint16_t width = 0, height = 0;
    std::string title, content, url;
};
Bytes NewMsgBody(const NewMsgPush& p);
Bytes NewCaseBody(const NewCasePush& p);
Bytes StatChangeBody(const StatChangePush& p);
Bytes ForceLogoutBody(std::uint32_t reason);
Bytes WorkerChangeBody(const WorkerChangePush& p);
/// Lengths of title, content and address are taken from the texts (each must fit 16 bits).
Bytes TipsBody(const TipsPush& p);

}  // namespace market
