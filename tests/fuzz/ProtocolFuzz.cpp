// libFuzzer target: one input is one received datagram. It goes through the dispatcher's
// receive path (frame checks, duplicate memory, reply matching, decoding, push sinks and
// their acknowledgements) with a request of every kind pending, and its bytes are also taken
// as a body: decrypted with a fixed key and decoded by every codec, with and without context.
#include "tests/support/ProtocolFakes.h"
#include "common/Random.h"
#include "client/protocol/CmdCodecs.h"
#include "client/protocol/Tea.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The seed corpus's replies are numbered 1000, the number every first request gets here.
struct Fixed {
    Fixed() { Random::Set(&random); }
    TestClock clock;
    FixedRandom random{{1000}};
};

const BYTE kKey[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

void DecodeWithEveryCodec(const BYTE* data, std::size_t size, IZRData* context) {
    ComPtr<IZRBuffer> body = Util::Data::NewBuffer(data, size);
    for (WORD cmd : {0x101, 0x103, 0x105, 0x107, 0x109, 0x10B, 0x203, 0x205, 0x207, 0x209}) {
        ComPtr<IZRCmdCodec> codec = NewCmdCodec(cmd);
        for (IZRData* ctx : {context, static_cast<IZRData*>(nullptr)}) {
            ComPtr<IZRData> out;
            if (SUCCEEDED(codec->Decode(body.Get(), out.Put(), ctx)) && !out) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixed fixed;
    {
        DispatcherRig rig;
        rig.udp->record = false;
        rig.SendRequests();
        BYTE handled = 0;
        rig.center->OnRecvData(DWORD(size), size ? data : nullptr, &handled, rig.udp.Get(), "127.0.0.1", 8000);
    }

    auto context = Util::Data::NewData();
    DecodeWithEveryCodec(data, size, context.Get());
    std::vector<BYTE> plain(size);
    std::size_t n = plain.size();
    if (TeaChainDecrypt(data, size, kKey, plain.data(), &n)) {
        if (n > size) __builtin_trap();
        DecodeWithEveryCodec(plain.data(), n, context.Get());
    }
    return 0;
}
