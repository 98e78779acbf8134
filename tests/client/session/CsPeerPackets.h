/*
 * Turns request datagrams into a header and a body, and builds reply datagrams whose header echoes
 * the request's sequence, boss and worker with the command number plus one. Reply bodies are
 * assembled big-endian with Body and read back with ReadU16 and ReadU32.
 */
#pragma once
// The service center's side of the wire, as far as the session tests need it: read a request
// datagram, write reply bodies and frame them.
#include "client/protocol/CsPacket.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CsPeer {

struct Packet {
    tagCsHeader header;
    std::vector<BYTE> body;
};

// Returns nothing when the header cannot be read; everything after the fixed-size header is the
// body.
inline std::optional<Packet> Parse(const BYTE* data, std::size_t length) {
    Packet p;
    if (!ReadCsHeader(data, length, &p.header)) return std::nullopt;
    p.body.assign(data + kCsHeaderSize, data + length);
    return p;
}

/// Big-endian body fields.
class Body {
public:
    // Each method returns the Body itself so that fields chain, as the reply builders below do.
    Body& U8(BYTE v) {
        m_bytes.push_back(v);
        return *this;
    }
    Body& U16(WORD v) { return U8(BYTE(v >> 8)).U8(BYTE(v)); }
    Body& U32(DWORD v) { return U16(WORD(v >> 16)).U16(WORD(v)); }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};

inline DWORD ReadU32(const std::vector<BYTE>& b, std::size_t at) {
    // A read past the end returns a marker value instead of failing, so the comparison in the
    // calling test fails.
    if (at + 4 > b.size()) return 0xDEADBEEF;
    return (DWORD(b[at]) << 24) | (DWORD(b[at + 1]) << 16) | (DWORD(b[at + 2]) << 8) | b[at + 3];
}
inline WORD ReadU16(const std::vector<BYTE>& b, std::size_t at) {
    if (at + 2 > b.size()) return 0xBEEF;
    return WORD((b[at] << 8) | b[at + 1]);
}

/// The reply datagram to the request `request` (reply number = request number + 1).
inline std::vector<BYTE> Reply(const tagCsHeader& request, const std::vector<BYTE>& body) {
    tagCsHeader h;
    h.dwMsgSeq = request.dwMsgSeq;
    h.wCmd = WORD(request.wCmd + 1);
    h.dwBossId = request.dwBossId;
    h.dwWorkerId = request.dwWorkerId;
    h.dwBodyLength = DWORD(body.size());
    std::vector<BYTE> out(kCsHeaderSize);
    WriteCsHeader(h, out.data());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Fields in order of 4, 4, 4, 2 and 4 bytes, 18 bytes in all.
inline std::vector<BYTE> EchoReplyBody(DWORD serverId, DWORD loginStatus, DWORD loginIp, WORD loginPort,
                                       DWORD pingTime) {
    return Body().U32(serverId).U32(loginStatus).U32(loginIp).U16(loginPort).U32(pingTime).Bytes();
}
inline std::vector<BYTE> HeartBeatReplyBody(DWORD nextSec) { return Body().U32(nextSec).Bytes(); }
inline std::vector<BYTE> SendMsgReplyBody(BYTE result) { return Body().U8(result).Bytes(); }

}  // namespace CsPeer
