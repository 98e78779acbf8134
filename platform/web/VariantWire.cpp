/*
 * Converts between VARIANTs and bridge values. ToWire unwraps one level of by-reference variant
 * and widens small types to the next tag (I1 to I2, UI1 to UI2, R4 to R8). It turns any other type
 * into text when COM can convert it. FromWire rebuilds the matching VARIANT, allocating a BSTR for
 * text and parsing BigInt decimal text into I8, UI8 or a string.
 */
#include "platform/web/VariantWire.h"

#include "common/TextConv.h"

#include <cerrno>
#include <cstdlib>

using WebWire::Tag;
using WebWire::Value;

namespace VariantWire {

Value ToWire(const VARIANT& in) {
    const VARIANT* v = &in;
    // Only VT_BYREF|VT_VARIANT is followed, and only one level deep; other by-reference types fall
    // through to the text conversion in the default case.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    switch (v->vt) {
    case VT_EMPTY: return Value::Empty();
    case VT_NULL: return Value::Null();
    case VT_BOOL: return Value::Bool(v->boolVal != VARIANT_FALSE);
    case VT_I1: return Value::Int(Tag::I2, v->cVal);
    case VT_I2: return Value::Int(Tag::I2, v->iVal);
    case VT_I4:
    case VT_INT: return Value::Int(Tag::I4, v->lVal);
    case VT_I8: return Value::Int(Tag::I8, v->llVal);
    case VT_UI1: return Value::UInt(Tag::UI2, v->bVal);
    case VT_UI2: return Value::UInt(Tag::UI2, v->uiVal);
    case VT_UI4:
    case VT_UINT: return Value::UInt(Tag::UI4, v->ulVal);
    case VT_UI8: return Value::UInt(Tag::UI8, v->ullVal);
    case VT_R4: return Value::Double(v->fltVal);
    case VT_R8: return Value::Double(v->dblVal);
    case VT_BSTR:
        return Value::Text(TextConv::ToUtf8(v->bstrVal ? std::u16string_view(v->bstrVal, SysStringLen(v->bstrVal))
                                                      : std::u16string_view()));
    default: {
        // Anything else the page can only see as text, when it has a text form at all.
        CVariant text;
        // VARIANT_ALPHABOOL asks for booleans as words rather than digits; the recursive call then
        // takes the VT_BSTR case, and a failed conversion sends Empty.
        if (SUCCEEDED(VariantChangeType(&text, v, VARIANT_ALPHABOOL, VT_BSTR))) return ToWire(text);
        return Value::Empty();
    }
    }
}

void FromWire(const Value& v, VARIANT* out) {
    VariantInit(out);
    switch (v.tag) {
    case Tag::Empty: break;
    case Tag::Null: out->vt = VT_NULL; break;
    case Tag::Bool:
        out->vt = VT_BOOL;
        out->boolVal = v.i ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case Tag::I2:
        out->vt = VT_I2;
        // These casts keep only the low bits when the carried value is wider than its tag: an I2
        // with i = 70000 becomes 4464.
        out->iVal = static_cast<SHORT>(v.i);
        break;
    case Tag::I4:
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(v.i);
        break;
    case Tag::I8:
        out->vt = VT_I8;
        out->llVal = v.i;
        break;
    case Tag::UI2:
        out->vt = VT_UI2;
        out->uiVal = static_cast<USHORT>(v.u);
        break;
    case Tag::UI4:
        out->vt = VT_UI4;
        out->ulVal = static_cast<ULONG>(v.u);
        break;
    case Tag::UI8:
        out->vt = VT_UI8;
        out->ullVal = v.u;
        break;
    case Tag::R8:
        out->vt = VT_R8;
        out->dblVal = v.d;
        break;
    case Tag::String: {
        const std::u16string w = TextConv::FromUtf8(v.s);
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
        break;
    }
    case Tag::BigInt: {
        // A page BigInt: I8 when it fits, UI8 for large positives, else its text.
        errno = 0;
        char* end = nullptr;
        // Trace: "-5" parses here as I8 -5. "18446744073709551615" overflows strtoll with ERANGE
        // and becomes UI8. "-99999999999999999999" and "12x" fail both parses and stay text.
        long long s = std::strtoll(v.s.c_str(), &end, 10);
        if (errno == 0 && end && *end == '\0' && !v.s.empty()) {
            out->vt = VT_I8;
            out->llVal = s;
            break;
        }
        errno = 0;
        unsigned long long u = std::strtoull(v.s.c_str(), &end, 10);
        // The sign check rejects negatives, which strtoull would otherwise accept by wrapping them
        // to large positives.
        if (errno == 0 && end && *end == '\0' && !v.s.empty() && v.s[0] != '-') {
            out->vt = VT_UI8;
            out->ullVal = u;
            break;
        }
        const std::u16string w = TextConv::FromUtf8(v.s);
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
        break;
    }
    }
}

}  // namespace VariantWire
