/*
 * Encodes and decodes the center's UDP datagrams: a fixed big-endian header (magic, version,
 * sequence, command, boss id, worker id, body length) followed by a body. BodyWriter appends
 * big-endian integers and 32-bit-length-prefixed strings. BodyReader reads them back and fails
 * without consuming bytes when input is short. The Read* and *Body helpers lay out each request,
 * reply and push body field by field on top of these two.
 */
#include "tools/marketplace/Wire.h"

#include <algorithm>

namespace market {

bool IsPush(std::uint16_t command) {
    return command == cmd::kNewMsg || command == cmd::kNewCase || command == cmd::kStatChange ||
           command == cmd::kForceLogout || command == cmd::kWorkerChange || command == cmd::kTips;
}

// An acknowledgement uses the push's command plus one. Only even commands whose predecessor is a
// push qualify.
bool IsPushAck(std::uint16_t command) { return (command & 1) == 0 && IsPush(std::uint16_t(command - 1)); }

std::optional<Packet> ParsePacket(const std::uint8_t* data, std::size_t length) {
    if (!data || length < kHeaderSize) return std::nullopt;
    auto u16 = [&](std::size_t at) { return std::uint16_t((data[at] << 8) | data[at + 1]); };
    auto u32 = [&](std::size_t at) { return (std::uint32_t(u16(at)) << 16) | u16(at + 2); };
    // Offsets match what Frame writes: magic at 0, version at 2 (not checked here), seq at 4,
    // command at 8, boss id at 10, worker id at 14 and body length at 16.
    if (u16(0) != kMagic) return std::nullopt;
    std::uint32_t bodyLength = u32(16);
    // The declared body length must equal the bytes actually received, so a truncated or padded
    // datagram is rejected. Bodies of kBodyLimit bytes or more are refused too.
    if (bodyLength != length - kHeaderSize || bodyLength >= kBodyLimit) return std::nullopt;
    Packet p;
    p.header.seq = u32(4);
    p.header.command = u16(8);
    p.header.bossId = u32(10);
    p.header.workerId = u16(14);
    p.body.assign(data + kHeaderSize, data + length);
    return p;
}

Bytes Frame(const Header& header, const Bytes& body) {
    BodyWriter w;
    w.U16(kMagic).U16(kVersion).U32(header.seq).U16(header.command).U32(header.bossId).U16(header.workerId);
    w.U32(std::uint32_t(body.size()));
    Bytes out = w.Get();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

BodyWriter& BodyWriter::U8(std::uint8_t v) {
    m_bytes.push_back(v);
    return *this;
}
BodyWriter& BodyWriter::U16(std::uint16_t v) { return U8(std::uint8_t(v >> 8)).U8(std::uint8_t(v)); }
BodyWriter& BodyWriter::U32(std::uint32_t v) { return U16(std::uint16_t(v >> 16)).U16(std::uint16_t(v)); }
BodyWriter& BodyWriter::Raw(const std::string& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}
BodyWriter& BodyWriter::Buf32(const std::string& bytes) { return U32(std::uint32_t(bytes.size())).Raw(bytes); }

bool BodyReader::U8(std::uint8_t* v) {
    if (m_body.size() - m_pos < 1) return false;
    *v = m_body[m_pos++];
    return true;
}
bool BodyReader::U16(std::uint16_t* v) {
    std::uint8_t hi, lo;
    // Checking the remaining size first means a failed read leaves m_pos unchanged instead of
    // consuming half a value.
    if (m_body.size() - m_pos < 2 || !U8(&hi) || !U8(&lo)) return false;
    *v = std::uint16_t((hi << 8) | lo);
    return true;
}
bool BodyReader::U32(std::uint32_t* v) {
    std::uint16_t hi, lo;
    if (m_body.size() - m_pos < 4 || !U16(&hi) || !U16(&lo)) return false;
    *v = (std::uint32_t(hi) << 16) | lo;
    return true;
}
bool BodyReader::Buf32(std::string* v) {
    std::size_t start = m_pos;
    std::uint32_t n;
    if (!U32(&n)) return false;
    // When the prefix promises more bytes than remain, m_pos is rewound to before the prefix so
    // the whole read consumes nothing. For example, a prefix of 10 followed by only 3 bytes leaves
    // the reader where it started.
    if (n > m_body.size() - m_pos) {
        m_pos = start;
        return false;
    }
    v->assign(m_body.begin() + std::ptrdiff_t(m_pos), m_body.begin() + std::ptrdiff_t(m_pos + n));
    m_pos += n;
    return true;
}

// Bytes after the expected fields are ignored; only a body too short for them is rejected.
std::optional<EchoRequest> ReadEcho(const Bytes& body) {
    EchoRequest r;
    if (!BodyReader(body).U32(&r.pingTime)) return std::nullopt;
    return r;
}

std::optional<SendMsgRequest> ReadSendMsg(const Bytes& body) {
    SendMsgRequest r;
    BodyReader in(body);
    if (!in.U32(&r.workerId) || !in.U32(&r.caseId) || !in.U16(&r.msgId) || !in.Buf32(&r.text)) return std::nullopt;
    return r;
}

std::optional<std::uint32_t> ReadTimeBody(const Bytes& body) {
    std::uint32_t t;
    if (!BodyReader(body).U32(&t)) return std::nullopt;
    return t;
}

std::optional<LogoutRequest> ReadLogout(const Bytes& body) {
    LogoutRequest r;
    BodyReader in(body);
    if (!in.U32(&r.localTime) || !in.U32(&r.reason) || !in.Buf32(&r.key)) return std::nullopt;
    return r;
}

Bytes EchoReplyBody(std::uint32_t serverId, std::uint32_t loginStatus, std::uint32_t loginIp, std::uint16_t loginPort,
                    std::uint32_t pingTime) {
    return BodyWriter().U32(serverId).U32(loginStatus).U32(loginIp).U16(loginPort).U32(pingTime).Get();
}
Bytes HeartBeatReplyBody(std::uint32_t nextHeartBeatSec) { return BodyWriter().U32(nextHeartBeatSec).Get(); }
Bytes SendMsgReplyBody(std::uint8_t result) { return BodyWriter().U8(result).Get(); }

Bytes NewMsgBody(const NewMsgPush& p) {
    return BodyWriter().U32(p.customerId).U32(p.caseId).U32(p.msgId).Buf32(p.content).Get();
}
Bytes NewCaseBody(const NewCasePush& p) {
    return BodyWriter()
        .U32(p.customerId)
        .U32(p.caseId)
        .U16(p.createBy)
        .U32(p.createTime)
        .Buf32(p.title)
        .Buf32(p.nickName)
        .Get();
}
Bytes StatChangeBody(const StatChangePush& p) {
    return BodyWriter()
        .U32(p.customerId)
        .U32(p.caseId)
        .U16(p.oldStat)
        .U16(p.newStat)
        .U16(p.switchSrcId)
        .U16(p.switchDestId)
        .Get();
}
Bytes ForceLogoutBody(std::uint32_t reason) { return BodyWriter().U32(reason).Get(); }
Bytes WorkerChangeBody(const WorkerChangePush& p) {
    // Writes newStat before oldStat, the reverse of the order StatChangeBody uses.
    return BodyWriter()
        .U32(p.customerId)
        .U32(p.caseId)
        .U16(p.newStat)
        .U16(p.oldStat)
        .U16(p.switchSrcId)
        .U16(p.switchDestId)
        .Buf32(p.title)
        .Get();
}
Bytes TipsBody(const TipsPush& p) {
    // Each text is cut to 65535 bytes so its 16-bit length field matches the bytes actually
    // written.
    auto len = [](const std::string& s) { return std::uint16_t(std::min<std::size_t>(s.size(), 0xFFFF)); };
    auto cut = [&](const std::string& s) { return s.substr(0, len(s)); };
    BodyWriter w;
    // Layout: three type bytes and a zero pad, width and height, the combined text length, each
    // text's own length, then each text preceded by four zero bytes. For example, title "Hi",
    // content "abc" and an empty url give a combined length of 5 and lengths 2, 3 and 0.
    w.U8(p.mainType).U8(p.subType).U8(p.openPageType).U8(0);
    w.U16(p.width).U16(p.height);
    w.U16(std::uint16_t(len(p.title) + len(p.content) + len(p.url)));  // whole text length
    w.U16(len(p.title)).U16(len(p.content)).U16(len(p.url));
    w.U8(0).U8(0).U8(0).U8(0).Raw(cut(p.title));
    w.U8(0).U8(0).U8(0).U8(0).Raw(cut(p.content));
    w.U8(0).U8(0).U8(0).U8(0).Raw(cut(p.url));
    return w.Get();
}

}  // namespace market
