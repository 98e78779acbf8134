/*
 * Checks the client-server packet header: WriteCsHeader lays a tagCsHeader out as 20 big-endian
 * bytes, ReadCsHeader accepts a datagram only when its framing is consistent, and MapReceivedCmd
 * turns reply command numbers into the request numbers they answer. Packet and Truncated build the
 * byte strings that the table-driven cases feed to ReadCsHeader.
 */
#include "client/protocol/CsPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Writes a header declaring `declared` body bytes but appends `bodyLength` filler bytes, so the
// declared and actual lengths can be made to disagree.
std::vector<BYTE> Packet(std::size_t bodyLength, DWORD declared, WORD magic = kCsMagicBegin) {
    tagCsHeader h;
    h.wMagicBegin = magic;
    h.dwBodyLength = declared;
    std::vector<BYTE> p(kCsHeaderSize + bodyLength, 0x5A);
    WriteCsHeader(h, p.data());
    return p;
}

std::vector<BYTE> Truncated(std::vector<BYTE> p, std::size_t n) {
    p.resize(n);
    return p;
}

TEST(CsPacket, HeaderIsWrittenBigEndianWithASixteenBitWorkerId) {
    tagCsHeader h;
    h.dwMsgSeq = 0x01020304;
    h.wCmd = 0x0206;
    h.dwBossId = 0xA1B2C3D4;
    h.dwWorkerId = 0x0708;
    h.dwBodyLength = 4;
    BYTE out[20];
    WriteCsHeader(h, out);
    // Bytes 4-7 hold the sequence, 8-9 the command, 10-13 the boss id, 14-15 only the low 16 bits
    // of the worker id, and 16-19 the body length.
    const BYTE expected[20] = {0x36, 0x85, 0x10, 0xC7, 0x01, 0x02, 0x03, 0x04, 0x02, 0x06,
                               0xA1, 0xB2, 0xC3, 0xD4, 0x07, 0x08, 0x00, 0x00, 0x00, 0x04};
    EXPECT_EQ(std::vector<BYTE>(out, out + 20), std::vector<BYTE>(expected, expected + 20));

    tagCsHeader back;
    std::vector<BYTE> packet(out, out + 20);
    // ReadCsHeader needs the body to match the declared length of 4, so four zero bytes follow the
    // 20-byte header.
    packet.resize(24);
    ASSERT_TRUE(ReadCsHeader(packet.data(), packet.size(), &back));
    EXPECT_EQ(back.dwMsgSeq, h.dwMsgSeq);
    EXPECT_EQ(back.wCmd, h.wCmd);
    EXPECT_EQ(back.dwBossId, h.dwBossId);
    EXPECT_EQ(back.dwWorkerId, h.dwWorkerId);
}

// Fewer than 20 bytes fails, the actual body must equal the declared length exactly, a body of
// 5120 bytes is refused while 5119 passes, and a declared length near 2^32 is refused.
TEST(CsPacket, ReceiptRulesAcceptOnlyWellFramedPackets) {
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        bool accepted;
    } cases[] = {
        {"19 bytes", Truncated(Packet(0, 0), 19), false},
        {"header only", Packet(0, 0), true},
        {"wrong magic", Packet(4, 4, 0x3686), false},
        {"byte-swapped magic", Packet(4, 4, 0x8536), false},
        {"body shorter than declared", Packet(3, 4), false},
        {"body longer than declared", Packet(5, 4), false},
        {"5140 bytes declaring 5120", Packet(5120, 5120), false},
        {"5139 bytes declaring 5119", Packet(5119, 5119), true},
        {"declared length near 2^32", Packet(4, 0xFFFFFFFF), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tagCsHeader h;
        EXPECT_EQ(ReadCsHeader(c.bytes.data(), c.bytes.size(), &h), c.accepted);
    }
}

TEST(CsPacket, VersionIsNotCheckedOnReceipt) {
    auto p = Packet(2, 2);
    p[2] = 0xFF;
    p[3] = 0x01;
    tagCsHeader h;
    ASSERT_TRUE(ReadCsHeader(p.data(), p.size(), &h));
    EXPECT_EQ(h.wVersion, 0xFF01);
}

// In the 0x02xx range an odd command maps to the even one below it, so 0x02FF gives 0x02FE; even
// numbers and other ranges pass through unchanged.
TEST(CsPacket, RepliesMapToTheirRequestNumber) {
    struct Case {
        WORD in, out;
    } cases[] = {{0x0203, 0x0202}, {0x0205, 0x0204}, {0x0207, 0x0206}, {0x0209, 0x0208}, {0x0202, 0x0202},
                 {0x0101, 0x0101}, {0x0103, 0x0103}, {0x0102, 0x0102}, {0x0301, 0x0301}, {0x02FF, 0x02FE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(MapReceivedCmd(c.in), c.out);
    }
}

}  // namespace
