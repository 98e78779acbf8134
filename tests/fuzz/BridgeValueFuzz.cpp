// libFuzzer target: the values of one bridge frame (the bytes after its header), decoded and
// turned into VARIANTs as the view does with a page's arguments and answers. Reading a value
// back from the VARIANT it became and converting again must give the same VARIANT: the
// conversions may narrow once, never drift.
#include "platform/web/BridgeWire.h"
#include "platform/web/VariantWire.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace WebWire;

namespace {

bool SameVariant(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_BSTR:
        return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
               std::memcmp(a.bstrVal ? a.bstrVal : u"", b.bstrVal ? b.bstrVal : u"",
                           SysStringLen(a.bstrVal) * sizeof(char16_t)) == 0;
    case VT_R8: return std::memcmp(&a.dblVal, &b.dblVal, sizeof(double)) == 0;
    default: return a.ullVal == b.ullVal;  // the integer and boolean members share these bytes
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Frame head;
    head.type = FrameType::CallExternal;
    head.id = 1;
    head.page = 1;
    std::string bytes = Encode(head);
    const auto payload = static_cast<std::uint32_t>(size);
    std::memcpy(bytes.data(), &payload, sizeof payload);
    bytes.append(reinterpret_cast<const char*>(data), size);

    Frame frame;
    std::size_t used = 0;
    if (Decode(bytes, frame, used) != DecodeStatus::Ok) return 0;
    for (const Value& value : frame.values) {
        CVariant once;
        VariantWire::FromWire(value, &once);
        CVariant twice;
        VariantWire::FromWire(VariantWire::ToWire(once), &twice);
        if (!SameVariant(once, twice)) __builtin_trap();
    }
    return 0;
}
