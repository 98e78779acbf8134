#pragma once
// The 20-byte service-center packet header, its receipt rules and the command-number
// convention.
#include "com/WinTypes.h"

#include <cstddef>

constexpr std::size_t kCsHeaderSize = 20;
/// Bodies are below this many bytes.
constexpr std::size_t kCsBodyLimit = 5120;
constexpr WORD kCsMagicBegin = 0x3685;
constexpr WORD kCsVersion = 0x10C7;

struct tagCsHeader {
    WORD wMagicBegin = kCsMagicBegin;
    WORD wVersion = kCsVersion;
    DWORD dwMsgSeq = 0;
    WORD wCmd = 0;
    DWORD dwBossId = 0;
    WORD dwWorkerId = 0;  // 16 bits on the wire despite the name
    DWORD dwBodyLength = 0;
};

/// Writes the header big-endian into 20 bytes.
void WriteCsHeader(const tagCsHeader& header, BYTE* out);

/// Reads the header of a received datagram. False when the datagram is not a packet: shorter
/// than 20 bytes, a wrong magic, a body length other than the bytes that follow, or a body of
/// 5120 bytes or more. The version is not checked. The command is returned as received.
[[nodiscard]] bool ReadCsHeader(const BYTE* data, std::size_t length, tagCsHeader* out);

/// Reply numbers (0x02xx, odd low byte) become the request's number; others stay as they are.
constexpr WORD MapReceivedCmd(WORD cmd) { return ((cmd >> 8) == 0x02 && (cmd & 1)) ? WORD(cmd - 1) : cmd; }
