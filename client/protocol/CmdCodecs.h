#pragma once
// The codecs of the ten command pairs and the factory that picks one by command number.
#include "client/protocol/CmdCodecBase.h"

/// A new codec with one reference for either number of a command pair, none otherwise.
[[nodiscard]] IZRCmdCodec* CreateCmdCodec(WORD cmd);
[[nodiscard]] inline ComPtr<IZRCmdCodec> NewCmdCodec(WORD cmd) { return ComPtr<IZRCmdCodec>::Adopt(CreateCmdCodec(cmd)); }

/// Pushes decode their own layout; what they encode is the acknowledgement.
class CPushCodecBase : public CCmdCodecBase {
protected:
    bool EncodeBody() override;
};

class CPushNewMsgCodec final : public CPushCodecBase {
protected:
    bool DecodeBody(IZRData* context) override;
};
class CPushNewCaseCodec final : public CPushCodecBase {
protected:
    bool DecodeBody(IZRData* context) override;
};
class CPushStatChangeCodec final : public CPushCodecBase {
protected:
    bool DecodeBody(IZRData* context) override;
};
class CPushForceLogoutCodec final : public CPushCodecBase {
protected:
    bool DecodeBody(IZRData* context) override;
};
class CPushWorkerChangeCodec final : public CPushCodecBase {
protected:
    bool DecodeBody(IZRData* context) override;
};
class CPushBZTipsMsgCodec final : public CPushCodecBase {
protected:
    bool DecodeBody(IZRData* context) override;
};

/// Requests encode their own layout and decode the reply's.
class CEchoCodec final : public CCmdCodecBase {
protected:
    bool EncodeBody() override;
    bool DecodeBody(IZRData* context) override;
};
class CSendMsgCodec final : public CCmdCodecBase {
protected:
    bool EncodeBody() override;
    bool DecodeBody(IZRData* context) override;
};
class CHeartBeatCodec final : public CCmdCodecBase {
protected:
    bool EncodeBody() override;
    bool DecodeBody(IZRData* context) override;
};
class CLogoutCodec final : public CCmdCodecBase {
protected:
    bool EncodeBody() override;
    bool DecodeBody(IZRData* context) override;
};
