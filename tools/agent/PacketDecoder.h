#pragma once
// Reading service-center datagrams for people: frame fields, command names, the reply mapping,
// and body fields by the command's layout (decrypting the body with a session key if needed).
#include "tools/agent/AgentOutput.h"

#include "common/ZRData.h"
#include "client/protocol/CsPacket.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class CsDirection { Push, Acknowledgement, Request, Reply, Unknown };

/// What the high byte and the parity of a command number say it is.
CsDirection DirectionOf(WORD cmd);
const char* DirectionName(CsDirection direction);
/// "echo", "new message", ...; empty for a number outside the command table.
std::string CommandName(WORD cmd);

/// The 32 key bytes a session key text stands for: its first 10 bytes in the ANSI code page,
/// zeros after, as the session installs it.
std::vector<BYTE> SessionKeyFromText(std::u16string_view text);

/// "3685 10C7 ..." or "0x3685..." -> bytes; spaces, colons and dashes between digits are
/// allowed. None for an odd digit count or a character that is not a hex digit.
std::optional<std::vector<BYTE>> ParseHex(std::string_view text);

struct DecodedDatagram {
    std::size_t length = 0;
    bool isPacket = false;
    std::string notPacketReason;  // why it is not a packet

    tagCsHeader header;
    WORD cmd = 0;  // after the reply mapping
    CsDirection direction = CsDirection::Unknown;

    bool encrypted = false;      // the body needed the key
    bool bodyDecoded = false;
    std::string bodyProblem;     // why the body has no fields
    std::vector<BYTE> body;      // plain body bytes
    ComPtr<IZRData> fields;      // in wire order
};

/// Never fails: anything that is not a packet says why in notPacketReason. `key` (32 bytes) is
/// tried on bodies that do not read as plain.
DecodedDatagram DecodeDatagram(const BYTE* data, std::size_t length, const std::vector<BYTE>* key);

/// How byte buffers show: as UTF-8 text when they are readable text, else {"hex": ...}; or,
/// as the client shows pushed texts, decoded as UTF-8 up to the first zero byte.
enum class BufferStyle { TextOrHex, PushText };
/// The bag's entries as record fields, in the bag's order.
AgentRecord FieldsRecord(IZRData* bag, BufferStyle buffers = BufferStyle::TextOrHex);
/// The datagram as a "datagram" record (index from 1).
AgentRecord DatagramRecord(const DecodedDatagram& d, std::size_t index);
/// Several lines: a header line and one per body field.
std::string DatagramText(const DecodedDatagram& d, std::size_t index);
