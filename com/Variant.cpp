/*
 * Manages the VARIANT lifecycle (init, clear, copy) and converts values between variant types.
 * VariantChangeType unwraps one VT_BYREF|VT_VARIANT level and validates both types. It then
 * copies, resolves an object through QueryInterface or its default property, or passes plain
 * values to Convert. Convert parses text into a DecimalText and turns it into an integer or a
 * double. Every numeric result goes through StoreInteger or StoreReal, which check the range
 * before narrowing. Results are built in a local variant, and dest is cleared only after success,
 * so a failed conversion leaves dest as it was.
 */
#include "com/Variant.h"

#include "com/Dispatch.h"
#include "com/TextCase.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using Int128 = __int128;

// These are the scalar tags that VariantClear and VariantCopy accept; any other tag makes them
// return DISP_E_BADVARTYPE.
bool IsKnownScalar(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_BOOL: case VT_BSTR:
    case VT_DISPATCH: case VT_UNKNOWN: case VT_ERROR:
        return true;
    default:
        return false;
    }
}

bool IsKnown(VARTYPE vt) {
    // A by-reference variant owns nothing, so any base type passes as long as no flag other than
    // VT_ARRAY is set; for example, VT_BYREF|VT_VARIANT passes.
    if (vt & VT_BYREF) return ((vt & ~VT_BYREF) & ~VT_ARRAY & ~VT_TYPEMASK) == 0;
    // A vector of BSTR is the only array type held by value.
    if (vt == (VT_ARRAY | VT_BSTR)) return true;
    return IsKnownScalar(vt);
}


bool IsUnsigned(VARTYPE vt) { return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT; }

// Range of an integer type as 128-bit bounds.
void RangeOf(VARTYPE vt, Int128* lo, Int128* hi) {
    switch (vt) {
    case VT_I1: *lo = INT8_MIN; *hi = INT8_MAX; break;
    case VT_I2: *lo = INT16_MIN; *hi = INT16_MAX; break;
    case VT_I4: case VT_INT: *lo = INT32_MIN; *hi = INT32_MAX; break;
    case VT_I8: *lo = INT64_MIN; *hi = INT64_MAX; break;
    case VT_UI1: *lo = 0; *hi = UINT8_MAX; break;
    case VT_UI2: *lo = 0; *hi = UINT16_MAX; break;
    case VT_UI4: case VT_UINT: *lo = 0; *hi = UINT32_MAX; break;
    default: *lo = 0; *hi = UINT64_MAX; break;
    }
}

HRESULT StoreInteger(Int128 v, VARTYPE vt, VARIANT* out) {
    Int128 lo, hi;
    RangeOf(vt, &lo, &hi);
    // The range test runs in 128 bits, so every cast below is exact. For example, 300 into VT_UI1
    // exceeds 255 and returns DISP_E_OVERFLOW with out untouched.
    if (v < lo || v > hi) return DISP_E_OVERFLOW;
    out->vt = vt;
    switch (vt) {
    case VT_I1: out->cVal = static_cast<CHAR>(v); break;
    case VT_I2: out->iVal = static_cast<SHORT>(v); break;
    case VT_I4: out->lVal = static_cast<LONG>(v); break;
    case VT_INT: out->intVal = static_cast<INT>(v); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(v); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(v); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(v); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(v); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(v); break;
    default: out->ullVal = static_cast<ULONGLONG>(v); break;
    }
    return S_OK;
}

// Rounds half to even and checks the range before converting, so that NaN and huge values
// never reach an undefined cast.
HRESULT StoreReal(double d, VARTYPE vt, VARIANT* out) {
    if (vt == VT_R8) {
        out->vt = VT_R8;
        out->dblVal = d;
        return S_OK;
    }
    if (vt == VT_R4) {
        // Only finite values beyond float's range overflow; NaN and infinities pass through to the
        // float unchanged.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(d);
        return S_OK;
    }
    // Integer targets start here. Infinity needs no separate test because it fails the bound check
    // below.
    if (std::isnan(d)) return DISP_E_OVERFLOW;
    // In the default rounding mode this rounds half to even: 2.5 gives 2, 3.5 gives 4 and -1.5
    // gives -2.
    double r = std::nearbyint(d);
    constexpr double kTwoTo64 = 18446744073709551616.0;
    // Within ±2^64 the magnitude fits ULONGLONG for the cast below; StoreInteger then applies the
    // target's own range.
    if (r <= -kTwoTo64 || r >= kTwoTo64) return DISP_E_OVERFLOW;
    Int128 v = r < 0 ? -static_cast<Int128>(static_cast<ULONGLONG>(-r)) : static_cast<Int128>(static_cast<ULONGLONG>(r));
    return StoreInteger(v, vt, out);
}

// A number read from text: sign, significant digits and a power of ten.
struct DecimalText {
    bool negative = false;
    std::string digits;  // no leading zeros; empty for zero
    // The value is digits × 10^exp10, so digits "750" with exp10 -2 is 7.5.
    long exp10 = 0;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xA0 || c == 0x3000; }

bool ParseDecimalText(std::u16string_view text, DecimalText* out) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    text = text.substr(b, e - b);
    if (text.empty()) return false;

    DecimalText d;
    // The size test demands at least one digit after the prefix. A bare "&H" falls through to the
    // decimal parser, which rejects it.
    if (text.size() > 2 && text[0] == u'&' && (text[1] == u'H' || text[1] == u'h' || text[1] == u'O' || text[1] == u'o')) {
        int base = (text[1] == u'H' || text[1] == u'h') ? 16 : 8;
        unsigned long long v = 0;
        for (std::size_t i = 2; i < text.size(); ++i) {
            char16_t c = text[i];
            int digit = (c >= u'0' && c <= u'9') ? c - u'0'
                        : (base == 16 && c >= u'a' && c <= u'f') ? c - u'a' + 10
                        : (base == 16 && c >= u'A' && c <= u'F') ? c - u'A' + 10
                                                                  : -1;
            if (digit < 0 || digit >= base) return false;
            // The check runs before multiplying, so v never wraps; text above 2^64 - 1 is
            // rejected.
            if (v > (std::numeric_limits<unsigned long long>::max() - digit) / base) return false;
            v = v * base + digit;
        }
        // Hex and octal values are never negative and become plain decimal digits. For example,
        // "&HFF" gives digits "255" with exp10 0, and "&HFFFF" gives 65535, not -1.
        d.digits = v ? std::to_string(v) : std::string();
        *out = d;
        return true;
    }

    std::size_t i = 0;
    if (text[i] == u'+' || text[i] == u'-') d.negative = text[i++] == u'-';
    bool anyDigit = false;
    bool seenPoint = false;
    long fractionDigits = 0;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            anyDigit = true;
            // Leading zeros are dropped but still counted as fraction digits after the point:
            // "007.50" gives digits "750" with fractionDigits 2.
            if (!(d.digits.empty() && c == u'0')) d.digits.push_back(static_cast<char>(c));
            if (seenPoint) ++fractionDigits;
        } else if (c == u'.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (!anyDigit) return false;
    long exponent = 0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) expNegative = text[i++] == u'-';
        // An exponent marker needs digits after it, so "1e" and "1e-" fail.
        if (i == text.size()) return false;
        for (; i < text.size(); ++i) {
            char16_t c = text[i];
            if (c < u'0' || c > u'9') return false;
            // Growth stops once the exponent reaches 100000, so long cannot overflow; the
            // remaining characters are still checked as digits.
            if (exponent < 100000) exponent = exponent * 10 + (c - u'0');
        }
        if (expNegative) exponent = -exponent;
    }
    if (i != text.size()) return false;
    // Leading zeros after the point were dropped from digits but still count as fraction.
    d.exp10 = exponent - fractionDigits;
    // Trailing zeros carry no value; keep digits short.
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
        ++d.exp10;
    }
    *out = d;
    return true;
}

// Rounds half to even to a 128-bit integer; false when it does not fit.
bool DecimalToInteger(const DecimalText& d, Int128* out) {
    if (d.digits.empty()) {
        *out = 0;
        return true;
    }
    // This is the count of digits before the decimal point. Digits "12" with exp10 2 give 4, and
    // the loop pads with zeros to produce 1200.
    long intDigits = static_cast<long>(d.digits.size()) + d.exp10;
    // A 38-digit number is below 10^38, which fits unsigned 128 bits; longer integer parts are
    // rejected.
    if (intDigits > 38) return false;
    unsigned __int128 mag = 0;
    for (long i = 0; i < intDigits; ++i) {
        int digit = i < static_cast<long>(d.digits.size()) ? d.digits[i] - '0' : 0;
        mag = mag * 10 + digit;
    }
    // First dropped digit and whether anything non-zero follows it.
    int first = 0;
    bool rest = false;
    // The first dropped digit sits at index intDigits. Because digits ends in a non-zero digit,
    // any digit after it means a non-zero remainder.
    if (intDigits >= 0) {
        if (intDigits < static_cast<long>(d.digits.size())) {
            first = d.digits[intDigits] - '0';
            rest = intDigits + 1 < static_cast<long>(d.digits.size());  // digits end in non-zero
        }
    } else {
        // For a value below 0.1, first stays 0, so the result rounds to 0.
        rest = true;  // 0.0…0ddd: below one half
    }
    // Rounding is half to even. For 0.5, first is 5 with no rest and mag 0 is even, so the result
    // stays 0; 0.51 has a rest and gives 1; 3.5 gives 4.
    if (first > 5 || (first == 5 && rest) || (first == 5 && !rest && (mag & 1))) ++mag;
    // This keeps the magnitude inside the signed 128-bit range so the negation cannot overflow;
    // StoreInteger applies the target's actual range later.
    if (mag > (static_cast<unsigned __int128>(1) << 126)) return false;
    *out = d.negative ? -static_cast<Int128>(mag) : static_cast<Int128>(mag);
    return true;
}

bool DecimalToDouble(const DecimalText& d, double* out) {
    if (d.digits.empty()) {
        *out = d.negative ? -0.0 : 0.0;
        return true;
    }
    // The number is rebuilt as "digits e exp10", for example "75e-1". from_chars accepts a leading
    // minus but not a plus, so only "-" is ever prefixed.
    std::string s = (d.negative ? "-" : "") + d.digits + "e" + std::to_string(d.exp10);
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    // Any from_chars error, such as a value outside double's range, gives false, and Convert
    // reports it as DISP_E_OVERFLOW.
    return ec == std::errc() && ptr == s.data() + s.size();
}

HRESULT NewBstr(std::u16string_view text, VARIANT* out) {
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = b;
    return S_OK;
}

HRESULT NewBstrAscii(const std::string& text, VARIANT* out) {
    // Widens each byte to one code unit, which works only for the ASCII text from IntegerText and
    // RealText.
    std::u16string w(text.begin(), text.end());
    return NewBstr(w, out);
}

std::u16string_view TextOf(const VARIANT& v) {
    return v.bstrVal ? std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string_view();
}

// Integer value of an integer-typed or boolean variant.
Int128 IntegerOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_I8: return v.llVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    case VT_UI8: return v.ullVal;
    // True reads as -1, matching VARIANT_TRUE.
    case VT_BOOL: return v.boolVal ? -1 : 0;
    default: return 0;
    }
}

std::string IntegerText(Int128 v) {
    // Values come from IntegerOf and fit 64 bits. Negating INT64_MIN in 128 bits gives 2^63, which
    // fits unsigned long long.
    if (v < 0) return "-" + std::to_string(static_cast<unsigned long long>(-v));
    return std::to_string(static_cast<unsigned long long>(v));
}

std::string RealText(double d, int digits) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
    char buf[64];
    // %G with the caller's 7 digits for VT_R4 or 15 for VT_R8 drops trailing zeros and switches to
    // exponent form for extreme values; for example, 1e20 gives "1E+20".
    std::snprintf(buf, sizeof buf, "%.*G", digits, d);
    return buf;
}

// Converts a plain (not by-reference, not object) value; out is a cleared variant.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
    // A VT_EMPTY target leaves out as the cleared VT_EMPTY, whatever the source.
    if (vt == VT_EMPTY) return S_OK;
    if (src.vt == VT_NULL) {
        if (vt != VT_NULL) return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    // Errors and arrays never convert here. A copy from one array type to the same type is handled
    // by the caller.
    if (vt == VT_NULL || vt == VT_ERROR || src.vt == VT_ERROR || (src.vt & VT_ARRAY) || (vt & VT_ARRAY)) {
        return DISP_E_TYPEMISMATCH;
    }

    const bool srcIsText = src.vt == VT_BSTR;
    const bool srcIsReal = src.vt == VT_R4 || src.vt == VT_R8;
    const double real = src.vt == VT_R4 ? src.fltVal : src.dblVal;

    if (vt == VT_BSTR) {
        if (src.vt == VT_EMPTY) return NewBstr(u"", out);
        if (srcIsText) return NewBstr(TextOf(src), out);
        // Without VARIANT_ALPHABOOL, a boolean falls through to IntegerText and gives "-1" or "0".
        if (src.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL)) return NewBstr(src.boolVal ? u"True" : u"False", out);
        if (srcIsReal) return NewBstrAscii(RealText(real, src.vt == VT_R4 ? 7 : 15), out);
        return NewBstrAscii(IntegerText(IntegerOf(src)), out);
    }

    if (vt == VT_BOOL) {
        bool value;
        if (src.vt == VT_EMPTY) {
            value = false;
        } else if (srcIsText) {
            std::u16string_view text = TextOf(src);
            DecimalText d;
            if (TextCase::EqualsNoCase(text, u"True")) value = true;
            else if (TextCase::EqualsNoCase(text, u"False")) value = false;
            else if (ParseDecimalText(text, &d)) value = !d.digits.empty();
            else return DISP_E_TYPEMISMATCH;
        } else if (srcIsReal) {
            value = real != 0;
        } else {
            value = IntegerOf(src) != 0;
        }
        out->vt = VT_BOOL;
        out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    if (vt == VT_R4 || vt == VT_R8) {
        double value;
        if (src.vt == VT_EMPTY) {
            value = 0;
        } else if (srcIsText) {
            DecimalText d;
            if (!ParseDecimalText(TextOf(src), &d)) return DISP_E_TYPEMISMATCH;
            if (!DecimalToDouble(d, &value)) return DISP_E_OVERFLOW;
        } else if (srcIsReal) {
            value = real;
        } else {
            // The result is exact up to 2^53; larger 64-bit values round to the nearest double.
            value = static_cast<double>(IntegerOf(src));
        }
        return StoreReal(value, vt, out);
    }

    if (IsIntegerVarType(vt)) {
        if (src.vt == VT_EMPTY) return StoreInteger(0, vt, out);
        // A real source converts to an integer through StoreReal's rounding and range check.
        if (srcIsReal) return StoreReal(real, vt, out);
        if (srcIsText) {
            DecimalText d;
            Int128 value;
            if (!ParseDecimalText(TextOf(src), &d)) return DISP_E_TYPEMISMATCH;
            if (!DecimalToInteger(d, &value)) return DISP_E_OVERFLOW;
            return StoreInteger(value, vt, out);
        }
        // True converted to an unsigned target takes the top of its range, for example 65535 for
        // VT_UI2. False falls through to 0.
        if (src.vt == VT_BOOL && IsUnsigned(vt) && src.boolVal) {
            Int128 lo, hi;
            RangeOf(vt, &lo, &hi);
            return StoreInteger(hi, vt, out);  // all bits set, as the boolean's -1 reads unsigned
        }
        return StoreInteger(IntegerOf(src), vt, out);
    }
    return DISP_E_BADVARTYPE;
}

// A null source yields a null interface of the target type rather than an error. A successful
// QueryInterface gives out its own reference, which VariantClear later releases.
HRESULT QueryInto(IUnknown* from, REFIID iid, VARTYPE vt, VARIANT* out) {
    void* p = nullptr;
    if (from) {
        HRESULT hr = from->QueryInterface(iid, &p);
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    }
    out->vt = vt;
    out->byref = p;
    return S_OK;
}

}  // namespace

bool IsIntegerVarType(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
        return true;
    default:
        return false;
    }
}

void VariantInit(VARIANT* v) {
    if (!v) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    // No union member is wider than 8 bytes, so zeroing this member makes every member, pointers
    // included, read as zero or null.
    v->ullVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // A type this layer does not know is returned with v untouched.
    if (!IsKnown(v->vt)) return DISP_E_BADVARTYPE;
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (v->punkVal) v->punkVal->Release();
            break;
        case VT_ARRAY | VT_BSTR: {
            HRESULT hr = SafeArrayDestroy(v->parray);
            // A locked array returns the error without resetting v, which still owns the array.
            if (FAILED(hr)) return hr;
            break;
        }
        default: break;
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    if (!IsKnown(src->vt)) return DISP_E_BADVARTYPE;
    // The copy starts shallow; each owning type then gets its own string, reference or array.
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        switch (src->vt) {
        case VT_BSTR:
            if (src->bstrVal) {
                // The string is copied by byte length, so embedded nulls and odd byte counts
                // survive.
                copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
                if (!copy.bstrVal) return E_OUTOFMEMORY;
            }
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (src->punkVal) src->punkVal->AddRef();
            break;
        case VT_ARRAY | VT_BSTR: {
            HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
            if (FAILED(hr)) return hr;
            break;
        }
        default: break;
        }
    }
    // dest is cleared only after the copy exists. If clearing fails, the copy is released and dest
    // keeps its value.
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
    if (!src) return E_INVALIDARG;
    // Only one level is unwrapped; the variant it points to is copied as it stands.
    if (src->vt == (VT_BYREF | VT_VARIANT)) {
        if (!src->pvarVal) return E_INVALIDARG;
        return VariantCopy(dest, src->pvarVal);
    }
    return VariantCopy(dest, src);
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    const VARIANT* from = src;
    if (from->vt == (VT_BYREF | VT_VARIANT)) {
        if (!from->pvarVal) return E_INVALIDARG;
        from = from->pvarVal;
    }
    if (!IsKnown(from->vt) || (from->vt & VT_BYREF)) return DISP_E_BADVARTYPE;
    // The only array target allowed is a BSTR vector, and only the same-type copy below can
    // produce one, since Convert rejects arrays.
    if (!IsKnown(vt) || (vt & VT_BYREF) || (vt & VT_ARRAY && vt != (VT_ARRAY | VT_BSTR))) return DISP_E_BADVARTYPE;

    VARIANT result;
    VariantInit(&result);
    HRESULT hr;
    // A conversion to the same type, including objects and BSTR vectors, is a deep copy.
    if (from->vt == vt) {
        hr = VariantCopy(&result, from);
    } else if (from->vt == VT_DISPATCH || from->vt == VT_UNKNOWN) {
        if (vt == VT_UNKNOWN) {
            // Asks the object for the requested interface even when it is already an object, so
            // the result holds a reference of that exact type.
            hr = QueryInto(from->punkVal, IID_IUnknown, VT_UNKNOWN, &result);
        } else if (vt == VT_DISPATCH) {
            hr = QueryInto(from->punkVal, IidOf<IDispatch>(), VT_DISPATCH, &result);
        } else if ((flags & VARIANT_NOVALUEPROP) || !from->punkVal) {
            hr = DISP_E_TYPEMISMATCH;
        } else {
            ComPtr<IDispatch> disp;
            hr = QueryTo(from->punkVal, &disp);
            if (FAILED(hr)) {
                hr = DISP_E_TYPEMISMATCH;
            } else {
                CVariant value;
                hr = GetDispatchProperty(disp.Get(), DISPID_VALUE, &value);
                // The default value of an object is used once; an object inside it is an error.
                if (SUCCEEDED(hr)) hr = VariantChangeType(&result, &value, flags | VARIANT_NOVALUEPROP, vt);
            }
        }
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        hr = DISP_E_TYPEMISMATCH;
    } else {
        hr = Convert(*from, flags, vt, &result);
    }
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // src may be dest: it is cleared only now that the result is complete.
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *dest = result;
    return S_OK;
}

// If allocation fails, the variant stays VT_EMPTY.
CVariant::CVariant(std::u16string_view text) : CVariant() {
    bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (bstrVal) vt = VT_BSTR;
}

// The variant takes its own reference, which VariantClear releases when the destructor runs.
CVariant::CVariant(IDispatch* disp) : CVariant() {
    vt = VT_DISPATCH;
    pdispVal = disp;
    if (disp) disp->AddRef();
}

CVariant::CVariant(IUnknown* unk) : CVariant() {
    vt = VT_UNKNOWN;
    punkVal = unk;
    if (unk) unk->AddRef();
}
