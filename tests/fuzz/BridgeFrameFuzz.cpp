// libFuzzer target: bytes as the web process writes them to the bridge's socket, cut into
// frames the way the channel does. A frame that decodes must encode back to exactly its own
// bytes (nothing read is lost or invented), and any shorter piece of it must ask for more.
#include "platform/web/BridgeWire.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace WebWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    for (;;) {
        Frame frame;
        std::size_t used = 0;
        if (Decode(in.substr(pos), frame, used) != DecodeStatus::Ok) break;
        if (used < kHeaderBytes || used > in.size() - pos) __builtin_trap();
        const std::string_view bytes = in.substr(pos, used);
        if (Encode(frame) != bytes) __builtin_trap();
        Frame partial;
        std::size_t partialUsed = 0;
        if (Decode(bytes.substr(0, used - 1), partial, partialUsed) != DecodeStatus::NeedMore) __builtin_trap();
        // What either side reads of a reply, whatever the frame holds.
        (void)ReplyStatus(frame);
        (void)ReplyValue(frame);
        (void)ReplyError(frame);
        pos += used;
    }
    return 0;
}
