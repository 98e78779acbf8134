/*
 * Decodes captured datagrams for the agent. DecodeDatagram checks the header and names the command
 * and its direction from the number. It then decodes the body, decrypted with the session key when
 * one is given and the size allows, and otherwise plain. Pushes and replies use the protocol's own
 * codecs; requests and acknowledgements use a reader built on the same field engine.
 * DatagramRecord and DatagramText render the result, and FieldsRecord converts any field bag into
 * a record.
 */
#include "tools/agent/PacketDecoder.h"

#include "common/TextConv.h"
#include "client/protocol/CmdCodecs.h"
#include "client/protocol/Tea.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kSessionKeyBytes = 32;
// At most this many bytes of the key text reach the key; the rest of the key stays zero.
constexpr std::size_t kKeyTextBytes = 10;

// The client only ever encodes requests and acknowledgements, so the protocol's codecs decode
// the other side of each pair. This reads the sent side with the same field engine.
class CSentBodyReader final : public CCmdCodecBase {
public:
    explicit CSentBodyReader(WORD cmd) : m_cmd(cmd) {}

protected:
    bool EncodeBody() override { return false; }  // a reader only
    // Acknowledgements carry only the client's time. Requests read their fields in wire order, and
    // any command not listed fails.
    bool DecodeBody(IZRData*) override {
        if (DirectionOf(m_cmd) == CsDirection::Acknowledgement) return GetU32(u"dwClientUTCTime");
        switch (m_cmd) {
        case 0x0202: return GetU32(u"dwPingTime");
        case 0x0204:
            if (!GetU32(u"dwWorkerId") || !GetU32(u"dwCaseId") || !GetU16(u"wMsgId")) return false;
            // Set only for the send-message body, before its counted text field is read.
            m_utf8 = true;
            return DecodeField(Field(FieldKind::CountedText, 4), u"strMsgData");
        case 0x0206: return GetU32(u"dwClientUTCTime");
        case 0x0208: return GetU32(u"dwClientLocalTime") && GetU32(u"dwLogoutReson") && GetBuf32(u"32byteKEY");
        default: return false;
        }
    }

private:
    WORD m_cmd;
};

// Requests and acknowledgements of a named command get the reader above. An unknown direction or
// an unnamed sent command gives no reader, and DecodeBody then returns empty.
ComPtr<IZRCmdCodec> ReaderFor(WORD cmd) {
    switch (DirectionOf(cmd)) {
    case CsDirection::Push:
    case CsDirection::Reply: return NewCmdCodec(cmd);
    case CsDirection::Acknowledgement:
    case CsDirection::Request:
        if (CommandName(cmd).empty()) return {};
        return ComPtr<IZRCmdCodec>::Adopt(new CSentBodyReader(cmd));
    case CsDirection::Unknown: break;
    }
    return {};
}

// Empty when there is no reader or the bytes do not fit the layout; callers test the result to
// tell success from failure.
ComPtr<IZRData> DecodeBody(WORD cmd, const std::vector<BYTE>& body) {
    ComPtr<IZRCmdCodec> codec = ReaderFor(cmd);
    if (!codec) return {};
    auto buffer = Util::Data::NewBuffer(body.data(), body.size());
    auto context = Util::Data::NewData();  // replies decode only against a request
    ComPtr<IZRData> out;
    if (FAILED(codec->Decode(buffer.Get(), out.Put(), context.Get()))) return {};
    return out;
}

// Called only after the header check failed. It reports, in order: too few bytes, wrong magic, or
// a big-endian length field at bytes 16-19 that disagrees with the bytes present. If none of these
// apply, it reports an oversized body.
std::string NotPacketReason(const BYTE* data, std::size_t length) {
    char text[128];
    if (length < kCsHeaderSize) {
        std::snprintf(text, sizeof text, "shorter than the %zu-byte header (%zu bytes)", kCsHeaderSize, length);
        return text;
    }
    if (data[0] != 0x36 || data[1] != 0x85) {
        std::snprintf(text, sizeof text, "wrong magic %02X%02X (expected 3685)", data[0], data[1]);
        return text;
    }
    DWORD bodyLength = (DWORD(data[16]) << 24) | (DWORD(data[17]) << 16) | (DWORD(data[18]) << 8) | data[19];
    if (bodyLength != length - kCsHeaderSize) {
        std::snprintf(text, sizeof text, "body length field says %u but %zu bytes follow the header", bodyLength,
                      length - kCsHeaderSize);
        return text;
    }
    std::snprintf(text, sizeof text, "body of %u bytes is over the %zu-byte limit", bodyLength, kCsBodyLimit - 1);
    return text;
}

// Valid UTF-8 with no control characters other than newline, carriage return and tab, and no DEL,
// so such a buffer can be printed as text.
bool IsReadableText(std::string_view bytes) {
    if (!IsValidUtf8(bytes)) return false;
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\n' && u != '\r' && u != '\t') || u == 0x7F;
    });
}

std::string Hex4(WORD cmd) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", cmd);
    return text;
}

// Gives the name and direction, plus "(answers 0x....)" with the mapped number when MapReceivedCmd
// changed it.
std::string Describe(const DecodedDatagram& d) {
    std::string name = CommandName(d.cmd);
    if (name.empty()) return "unknown command";
    std::string text = name + " " + DirectionName(d.direction);
    if (d.cmd != d.header.wCmd) text += " (answers " + Hex4(d.cmd) + ")";
    return text;
}

}  // namespace

// The high byte picks the family and the low bit picks the side. 0x0101 is a push and 0x0102 its
// acknowledgement; 0x0202 is a request and 0x0203 its reply. Any other high byte is unknown.
CsDirection DirectionOf(WORD cmd) {
    bool odd = cmd & 1;
    switch (cmd >> 8) {
    case 0x01: return odd ? CsDirection::Push : CsDirection::Acknowledgement;
    case 0x02: return odd ? CsDirection::Reply : CsDirection::Request;
    default: return CsDirection::Unknown;
    }
}

const char* DirectionName(CsDirection direction) {
    switch (direction) {
    case CsDirection::Push: return "push";
    case CsDirection::Acknowledgement: return "ack";
    case CsDirection::Request: return "request";
    case CsDirection::Reply: return "reply";
    case CsDirection::Unknown: break;
    }
    return "unknown";
}

std::string CommandName(WORD cmd) {
    // Both numbers of a pair share the name: a push and its acknowledgement (push + 1), a
    // request and its reply (request + 1).
    WORD first = (cmd >> 8) == 0x01 ? WORD((cmd & 1) ? cmd : cmd - 1) : WORD(cmd & ~1u);
    switch (first) {
    case 0x0101: return "new message";
    case 0x0103: return "new case";
    case 0x0105: return "case status";
    case 0x0107: return "forced logout";
    case 0x0109: return "worker change";
    case 0x010B: return "trade tips";
    case 0x0202: return "echo";
    case 0x0204: return "send message";
    case 0x0206: return "heartbeat";
    case 0x0208: return "logout";
    default: return {};
    }
}

// The text is converted to GBK, and at most its first ten bytes are copied into a 32-byte zeroed
// key; a 12-byte text loses its last two bytes.
std::vector<BYTE> SessionKeyFromText(std::u16string_view text) {
    std::string ansi = TextConv::WideToGbk(text);
    std::vector<BYTE> key(kSessionKeyBytes, 0);
    std::memcpy(key.data(), ansi.data(), std::min(ansi.size(), kKeyTextBytes));
    return key;
}

// Separators (space, colon, hyphen, tab, newline) are skipped, so "0x1A:2b" gives 1A 2B. Any other
// character, or an odd number of digits, gives nullopt; an empty text gives an empty vector.
std::optional<std::vector<BYTE>> ParseHex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::vector<BYTE> out;
    int pending = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-' || c == '\t' || c == '\n') continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(BYTE(pending << 4 | v));
            pending = -1;
        }
    }
    if (pending >= 0) return std::nullopt;
    return out;
}

// d.cmd comes from MapReceivedCmd, while the direction and the name come from the header's own
// number.
DecodedDatagram DecodeDatagram(const BYTE* data, std::size_t length, const std::vector<BYTE>* key) {
    DecodedDatagram d;
    d.length = length;
    if (!data || !ReadCsHeader(data, length, &d.header)) {
        d.notPacketReason = data ? NotPacketReason(data, length) : "no bytes";
        return d;
    }
    d.isPacket = true;
    d.cmd = MapReceivedCmd(d.header.wCmd);
    d.direction = DirectionOf(d.header.wCmd);
    std::vector<BYTE> raw(data + kCsHeaderSize, data + length);

    // An unnamed command keeps its raw body with the problem set, and no decryption is tried.
    if (CommandName(d.header.wCmd).empty()) {
        d.body = raw;
        d.bodyProblem = "no layout for an unknown command";
        return d;
    }
    // Bodies normally travel plain; a body that decrypts under the key (seven zero bytes at its
    // end make a false match unlikely) was encrypted.
    if (key && key->size() >= 16 && raw.size() >= 16 && raw.size() % 8 == 0) {
        std::vector<BYTE> plain(raw.size());
        std::size_t plainLength = plain.size();
        if (TeaChainDecrypt(raw.data(), raw.size(), key->data(), plain.data(), &plainLength)) {
            plain.resize(plainLength);
            if (auto fields = DecodeBody(d.header.wCmd, plain)) {
                d.encrypted = true;
                d.bodyDecoded = true;
                d.body = std::move(plain);
                d.fields = fields;
                return d;
            }
        }
    }
    d.body = raw;
    d.fields = DecodeBody(d.header.wCmd, raw);
    d.bodyDecoded = static_cast<bool>(d.fields);
    if (!d.bodyDecoded)
        d.bodyProblem = key ? "body does not fit the command's layout, plain or decrypted with the key"
                            : "body does not fit the command's layout (encrypted? give --key)";
    return d;
}

// Fields come out in the bag's index order, and a key that cannot be read or typed is skipped. In
// PushText style, buffers are cut at the first zero byte and taken as text. Otherwise readable
// text is kept as it is, and other bytes become a nested record holding their hex.
AgentRecord FieldsRecord(IZRData* bag, BufferStyle buffers) {
    AgentRecord record;
    if (!bag) return record;
    for (DWORD i = 0, n = bag->GetCount(); i < n; ++i) {
        CBstr key;
        DWORD type = ZRDT_NONE;
        if (FAILED(bag->GetKeyAt(i, key.Put())) || !key.Get()) continue;
        LPCWSTR k = key.Get();
        std::string name = TextConv::ToUtf8(std::u16string_view(k, key.Length()));
        if (FAILED(bag->GetType(k, &type))) continue;
        switch (type) {
        case ZRDT_BOOL: {
            BOOL v = FALSE;
            bag->GetBool(k, &v);
            record.Flag(name, v != FALSE);
            break;
        }
        case ZRDT_BYTE: {
            BYTE v = 0;
            bag->GetByte(k, &v);
            record.Num(name, v);
            break;
        }
        case ZRDT_WORD: {
            WORD v = 0;
            bag->GetWord(k, &v);
            record.Num(name, v);
            break;
        }
        case ZRDT_DWORD: {
            DWORD v = 0;
            bag->GetDWord(k, &v);
            record.Num(name, v);
            break;
        }
        case ZRDT_STRING: {
            std::u16string text;
            Util::Data::GetText(bag, k, &text);
            record.Text(name, TextConv::ToUtf8(text));
            break;
        }
        case ZRDT_BUFFER: {
            ComPtr<IZRBuffer> buffer;
            std::string bytes;
            if (SUCCEEDED(bag->GetBuffer(k, buffer.Put())) && buffer && buffer->GetSize())
                bytes.assign(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
            if (buffers == BufferStyle::PushText) {
                bytes = bytes.substr(0, bytes.find('\0'));
                record.Text(name, TextConv::WideToUtf8(TextConv::Utf8ToWide(bytes)));
            } else if (IsReadableText(bytes)) {
                record.Text(name, bytes);
            } else {
                record.Nested(name, AgentRecord().Text("hex", HexOf(bytes)));
            }
            break;
        }
        default: record.Nothing(name); break;  // codecs write none of the other types
        }
    }
    return record;
}

// A non-packet stops after its problem. For a packet, request_cmd appears only when MapReceivedCmd
// changed the number, followed by either the decoded fields or the raw body in hex with the
// problem.
AgentRecord DatagramRecord(const DecodedDatagram& d, std::size_t index) {
    AgentRecord r("datagram");
    r.Num("index", static_cast<std::int64_t>(index)).Num("length", static_cast<std::int64_t>(d.length));
    r.Flag("packet", d.isPacket);
    if (!d.isPacket) return r.Text("problem", d.notPacketReason);
    const tagCsHeader& h = d.header;
    r.Num("cmd", h.wCmd).Text("cmd_hex", Hex4(h.wCmd));
    if (d.cmd != h.wCmd) r.Num("request_cmd", d.cmd);
    std::string name = CommandName(h.wCmd);
    if (name.empty()) r.Nothing("name");
    else r.Text("name", name);
    r.Text("direction", DirectionName(d.direction));
    r.Num("seq", h.dwMsgSeq).Num("boss", h.dwBossId).Num("worker", h.dwWorkerId).Num("version", h.wVersion);
    r.Num("body_length", h.dwBodyLength).Flag("encrypted", d.encrypted);
    if (d.bodyDecoded) {
        r.Nested("fields", FieldsRecord(d.fields.Get()));
    } else {
        r.Text("body_hex", HexOf(std::string_view(reinterpret_cast<const char*>(d.body.data()), d.body.size())));
        r.Text("problem", d.bodyProblem);
    }
    return r;
}

std::string DatagramText(const DecodedDatagram& d, std::size_t index) {
    char line[256];
    if (!d.isPacket) {
        std::snprintf(line, sizeof line, "#%zu  not a packet: %s", index, d.notPacketReason.c_str());
        return line;
    }
    const tagCsHeader& h = d.header;
    // snprintf cuts the header line at 255 characters.
    std::snprintf(line, sizeof line, "#%zu  %s %s  seq=%u boss=%u worker=%u version=%04X body=%u bytes%s", index,
                  Hex4(h.wCmd).c_str(), Describe(d).c_str(), h.dwMsgSeq, h.dwBossId, unsigned(h.dwWorkerId),
                  h.wVersion, h.dwBodyLength, d.encrypted ? " (encrypted)" : "");
    std::string text = line;
    if (!d.bodyDecoded) {
        text += "\n    " + d.bodyProblem;
        if (!d.body.empty())
            text += "\n    body: " + HexOf(std::string_view(reinterpret_cast<const char*>(d.body.data()), d.body.size()));
        return text;
    }
    AgentRecord fields = FieldsRecord(d.fields.Get());
    for (const auto& [key, value] : fields.Fields()) {
        // Texts always quoted here, so that spaces and empty texts read unambiguously.
        std::string rendered = value.kind == AgentRecord::Value::Kind::Text ? JsonQuote(value.text)
                                                                             : AgentRecord().Copy("v", value).ToText().substr(2);
        text += "\n    " + key + " = " + rendered;
    }
    return text;
}
