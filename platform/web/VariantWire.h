#pragma once
// VARIANT <-> bridge values. Numbers keep their automation type on the way out; on the way
// in, a page's number becomes I4 when it is a 32-bit integer, I8 when it is a larger exact
// integer, else R8.
#include "com/Variant.h"
#include "platform/web/BridgeWire.h"

namespace VariantWire {
WebWire::Value ToWire(const VARIANT& v);
/// Fills a cleared `out`.
void FromWire(const WebWire::Value& v, VARIANT* out);
}  // namespace VariantWire
