/*
 * Converts the 20-byte service-center header between its struct and big-endian wire bytes, and
 * checks a received datagram before its header is used.
 */
#include "client/protocol/CsPacket.h"

namespace {

void PutBe16(BYTE* p, WORD v) {
    p[0] = BYTE(v >> 8);
    p[1] = BYTE(v);
}
void PutBe32(BYTE* p, DWORD v) {
    p[0] = BYTE(v >> 24);
    p[1] = BYTE(v >> 16);
    p[2] = BYTE(v >> 8);
    p[3] = BYTE(v);
}
WORD GetBe16(const BYTE* p) { return WORD((p[0] << 8) | p[1]); }
DWORD GetBe32(const BYTE* p) { return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3]; }

}  // namespace

// Fixed offsets: magic 0, version 2, sequence 4, command 8, boss id 10, worker id 14 as 16 bits,
// body length 16. `out` must hold 20 bytes.
void WriteCsHeader(const tagCsHeader& h, BYTE* out) {
    PutBe16(out + 0, h.wMagicBegin);
    PutBe16(out + 2, h.wVersion);
    PutBe32(out + 4, h.dwMsgSeq);
    PutBe16(out + 8, h.wCmd);
    PutBe32(out + 10, h.dwBossId);
    PutBe16(out + 14, h.dwWorkerId);
    PutBe32(out + 16, h.dwBodyLength);
}

bool ReadCsHeader(const BYTE* data, std::size_t length, tagCsHeader* out) {
    if (!data || length < kCsHeaderSize) return false;
    tagCsHeader h;
    h.wMagicBegin = GetBe16(data + 0);
    h.wVersion = GetBe16(data + 2);
    h.dwMsgSeq = GetBe32(data + 4);
    h.wCmd = GetBe16(data + 8);
    h.dwBossId = GetBe32(data + 10);
    h.dwWorkerId = GetBe16(data + 14);
    h.dwBodyLength = GetBe32(data + 16);
    if (h.wMagicBegin != kCsMagicBegin) return false;
    // The subtraction cannot wrap because length is at least 20 here, and a 25-byte datagram must
    // declare a body of exactly 5. `out` is written only when every check passes.
    if (h.dwBodyLength != length - kCsHeaderSize || h.dwBodyLength >= kCsBodyLimit) return false;
    *out = h;
    return true;
}
