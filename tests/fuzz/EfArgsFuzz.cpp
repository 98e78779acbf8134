// libFuzzer target: a page's call of one of window.external's ef_ methods, as its frame
// arrives from the web process. The view's own serving code reads the frame into VARIANTs
// and invokes a dispatch table with the ef_ methods' names and parameter types, which coerces
// the arguments; each method body here only checks what it was handed. The first input byte
// picks the method (or, past the table, leaves the name to the frame's first value); the rest
// is the values after the name.
#include "client/web/ExternalMethods.h"
#include "platform/web/BridgeWire.h"
#include "platform/web/HostCalls.h"
#include "platform/web/VariantWire.h"

#include "com/Dispatch.h"
#include "common/TextConv.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace WebWire;

namespace {


__int128 IntegerOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_I4: case VT_INT: return v.lVal;
    case VT_I8: return v.llVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    default: return static_cast<__int128>(v.ullVal);
    }
}

// The arguments as the page sent them (page order), for the method bodies to compare with.
const std::vector<CVariant>* g_sent = nullptr;

class EfSignatures final : public DispatchObject<IDispatch> {
public:
    EfSignatures() {
        const std::vector<ExternalMethod>& methods = ExternalMethods();
        for (std::size_t i = 0; i < methods.size(); ++i) {
            const ExternalMethod* m = &methods[i];
            Table().Method(m->name, static_cast<DISPID>(i + 1), m->params, [m](DispatchCall& c) -> HRESULT {
                if (c.args.size() != m->params.size() || !g_sent || g_sent->size() != c.args.size()) __builtin_trap();
                for (std::size_t a = 0; a < c.args.size(); ++a) {
                    const VARIANT& got = c.args[a];
                    if (got.vt != m->params[a]) __builtin_trap();
                    if (got.vt == VT_BSTR) (void)TextConv::ToUtf8(c.args[a].Text());  // every unit readable
                    // A whole number coerced to another whole-number type keeps its value or is refused.
                    const VARIANT& sent = (*g_sent)[a];
                    if (IsIntegerVarType(sent.vt) && IsIntegerVarType(got.vt) && IntegerOf(sent) != IntegerOf(got))
                        __builtin_trap();
                }
                CVariant(LONG{1}).Detach(c.result);
                return S_OK;
            });
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static ComPtr<EfSignatures> external = MakeComObject<EfSignatures>();
    const std::vector<ExternalMethod>& methods = ExternalMethods();
    const std::size_t pick = data[0] % (methods.size() + 1);

    Frame head;
    head.type = FrameType::CallExternal;
    head.id = 5;
    head.page = 1;
    if (pick < methods.size()) head.values.push_back(Value::Text(TextConv::ToUtf8(methods[pick].name)));
    std::string bytes = Encode(head);
    const auto payload = static_cast<std::uint32_t>(bytes.size() - kHeaderBytes + size - 1);
    std::memcpy(bytes.data(), &payload, sizeof payload);
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);

    Frame call;
    std::size_t used = 0;
    if (Decode(bytes, call, used) != DecodeStatus::Ok) return 0;
    std::vector<CVariant> sent(call.values.size() > 1 ? call.values.size() - 1 : 0);
    for (std::size_t i = 0; i < sent.size(); ++i) VariantWire::FromWire(call.values[i + 1], &sent[i]);
    g_sent = &sent;
    const Frame reply = HostCalls::ServeCallExternal(external.Get(), call);
    g_sent = nullptr;

    if (reply.type != FrameType::Reply || reply.id != call.id || reply.page != call.page) __builtin_trap();
    const std::int32_t status = ReplyStatus(reply);
    if (status == kStatusOk) {
        const Value& v = ReplyValue(reply);
        if (v.tag != Tag::I4 || v.i != 1) __builtin_trap();
    } else if (status >= 0) {
        __builtin_trap();  // a refusal is a failure code
    }
    (void)Encode(reply);
    return 0;
}
