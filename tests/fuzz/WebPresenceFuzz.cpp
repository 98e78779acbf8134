// libFuzzer target: a web-presence request ("uin=N&service=N&sigt=HEX&sigu=HEX") as the API
// module receives it, once as the UTF-8 text the platform's bus carries and once as raw UTF-16
// units. Signatures read are never longer than the text they came from.
#include "api/WebPresenceRequest.h"

#include "common/TextConv.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Read(std::u16string_view text) {
    WebPresenceRequest request;
    const bool found = request.Parse(text);
    if (!found && request.uin != 0) __builtin_trap();
    for (const CZRBuffer* sig : {&request.sigt, &request.sigu})
        if (sig->Get() && sig->Get()->GetSize() > text.size() / 2) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Read(TextConv::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size)));
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    Read(units);
    return 0;
}
