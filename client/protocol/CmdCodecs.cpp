/*
 * Maps command numbers to codec classes and gives each class its body layout as a chain of field
 * reads or writes that stops at the first failure. Both numbers of a pair share one codec class.
 * The same kind of object therefore encodes the outgoing request or acknowledgement and decodes
 * the matching reply or push. Every push codec encodes the same acknowledgement body. The request
 * codecs that read fields from a reply refuse to decode it without the request as context. The key
 * strings are the bag keys callers read and write.
 */
#include "client/protocol/CmdCodecs.h"

#include <new>

namespace {

template <class T>
IZRCmdCodec* Make() {
    // Allocation failure returns null instead of throwing, which callers cannot tell apart from an
    // unknown command.
    return new (std::nothrow) T();
}

}  // namespace

IZRCmdCodec* CreateCmdCodec(WORD cmd) {
    // Each case lists both numbers of a command pair; any number not listed gets null.
    switch (cmd) {
    case 0x0101: case 0x0102: return Make<CPushNewMsgCodec>();
    case 0x0103: case 0x0104: return Make<CPushNewCaseCodec>();
    case 0x0105: case 0x0106: return Make<CPushStatChangeCodec>();
    case 0x0107: case 0x0108: return Make<CPushForceLogoutCodec>();
    case 0x0109: case 0x010A: return Make<CPushWorkerChangeCodec>();
    case 0x010B: case 0x010C: return Make<CPushBZTipsMsgCodec>();
    case 0x0202: case 0x0203: return Make<CEchoCodec>();
    case 0x0204: case 0x0205: return Make<CSendMsgCodec>();
    case 0x0206: case 0x0207: return Make<CHeartBeatCodec>();
    case 0x0208: case 0x0209: return Make<CLogoutCodec>();
    default: return nullptr;
    }
}

// Every push acknowledgement carries only the client's time as one 32-bit field.
bool CPushCodecBase::EncodeBody() { return PutU32(u"dwClientUTCTime"); }

bool CPushNewMsgCodec::DecodeBody(IZRData*) {
    // Fields are read in wire order, and the message content stays a length-prefixed byte buffer
    // rather than text.
    return GetU32(u"dwCustomerId") && GetU32(u"dwCaseId") && GetU32(u"dwNewMsgId") && GetBuf32(u"strMsgContent");
}

bool CPushNewCaseCodec::DecodeBody(IZRData*) {
    return GetU32(u"dwCustomerId") && GetU32(u"dwCaseId") && GetU16(u"wCreateBy") && GetU32(u"dwCreateTime") &&
           GetBuf32(u"strCaseTitle") && GetBuf32(u"strNickName");
}

bool CPushStatChangeCodec::DecodeBody(IZRData*) {
    return GetU32(u"dwCustomerId") && GetU32(u"dwCaseId") && GetU16(u"wOldStat") && GetU16(u"wNewStat") &&
           GetU16(u"wSwitchSrcId") && GetU16(u"wSwitchDestId");
}

bool CPushForceLogoutCodec::DecodeBody(IZRData*) { return GetU32(u"dwLogoutReson"); }

bool CPushWorkerChangeCodec::DecodeBody(IZRData*) {
    return GetU32(u"dwCustomerId") && GetU32(u"dwCaseId") && GetU16(u"wNewStat") && GetU16(u"wOldStat") &&
           GetU16(u"wSwitchSrcId") && GetU16(u"wSwitchDestId") && GetBuf32(u"strCaseTitle");
}

bool CPushBZTipsMsgCodec::DecodeBody(IZRData*) {
    // Each text's byte count is a field decoded earlier in the same body.
    auto counted = [this](LPCWSTR countKey, LPCWSTR key) {
        // The count is read back from the bag the earlier GetU16 filled, so a title length of 12
        // makes the title field exactly 12 bytes.
        WORD count = 0;
        if (FAILED(m_decodeBag->GetWord(countKey, &count))) return false;
        return DecodeField(Field(FieldKind::FixedBytes, count), key);
    };
    // The reserved bytes must be read so each counted text starts at its offset; dropping one read
    // would shift every field after it.
    return GetU8(u"BZM_cMainType") && GetU8(u"BZM_cSubType") && GetU8(u"BZM_cOpenPageType") && GetU8(u"BZM_cReserved") &&
           GetU16(u"BZM_wBrowerWidth") && GetU16(u"BZM_wBrowerHight") && GetU16(u"BZM_wMsgLength") &&
           GetU16(u"BZM_wTitleLen") && GetU16(u"BZM_wContentLen") && GetU16(u"BZM_wUrlLen") &&
           GetU8(u"BZM_cReserved0") && GetU8(u"BZM_cReserved1") && GetU8(u"BZM_cReserved2") && GetU8(u"BZM_cReserved3") &&
           counted(u"BZM_wTitleLen", u"BZM_byteTitleGbk") &&
           GetU8(u"BZM_cReserved4") && GetU8(u"BZM_cReserved5") && GetU8(u"BZM_cReserved6") && GetU8(u"BZM_cReserved7") &&
           counted(u"BZM_wContentLen", u"BZM_byteContentGbk") &&
           GetU8(u"BZM_cReserved8") && GetU8(u"BZM_cReserved9") && GetU8(u"BZM_cReserved10") && GetU8(u"BZM_cReserved11") &&
           counted(u"BZM_wUrlLen", u"BZM_byteUrlGbk");
}

bool CEchoCodec::EncodeBody() { return PutU32(u"dwPingTime"); }

bool CEchoCodec::DecodeBody(IZRData* context) {
    // A reply decoded without its request is refused before any byte is read.
    return context && GetU32(u"dwServerId") && GetU32(u"dwLoginStatus") && GetU32(u"dwLoginIP") &&
           GetU16(u"wLoginPort") && GetU32(u"dwPingTime");
}

bool CSendMsgCodec::EncodeBody() {
    if (!PutU32(u"dwWorkerId") || !PutU32(u"dwCaseId") || !PutU16(u"wMsgId")) return false;
    m_utf8 = true;  // the chat text travels as UTF-8, unlike every other text
    // The UTF-8 flag was set after the numeric fields and lasts only for this pass, since the next
    // Encode resets it.
    return PutTxt32(u"strMsgData");
}

bool CSendMsgCodec::DecodeBody(IZRData* context) { return context && GetU8(u"cResult"); }

bool CHeartBeatCodec::EncodeBody() { return PutU32(u"dwClientUTCTime"); }

bool CHeartBeatCodec::DecodeBody(IZRData* context) { return context && GetU32(u"dwNextHeartBeatSec"); }

bool CLogoutCodec::EncodeBody() {
    // The last field is length-prefixed, so it takes four bytes plus the buffer's size on the
    // wire.
    return PutU32(u"dwClientLocalTime") && PutU32(u"dwLogoutReson") && PutBuf32(u"32byteKEY");
}

// The logout reply has no fields; decoding succeeds with an empty bag.
bool CLogoutCodec::DecodeBody(IZRData*) { return true; }
