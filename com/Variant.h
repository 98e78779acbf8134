#pragma once
// VARIANT: the automation value. Holds the types that cross our automation interfaces
// (numbers, booleans, BSTR, interface pointers, BSTR vectors) and converts between them by the
// automation rules.
#include "com/Bstr.h"
#include "com/SafeArray.h"

#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

struct IDispatch;

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
constexpr VARTYPE VT_ARRAY = 0x2000;
constexpr VARTYPE VT_BYREF = 0x4000;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

/// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;  // do not read an object's default property
constexpr USHORT VARIANT_ALPHABOOL = 0x02;    // VT_BOOL -> VT_BSTR gives "True"/"False", not "-1"/"0"

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        CHAR cVal;
        BYTE bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* v);
/// Frees what v owns (string, interface reference, array) and leaves it VT_EMPTY. A by-reference
/// variant owns nothing. DISP_E_BADVARTYPE for a type this layer does not know (v is untouched).
HRESULT VariantClear(VARIANT* v);
/// Clears dest, then makes it an independent copy of src (strings and arrays duplicated,
/// interfaces AddRef'ed). dest may equal src.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
/// As VariantCopy, but a VT_BYREF|VT_VARIANT source is copied as the variant it points to.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
/// Converts src to type vt into dest (which may equal src; dest is cleared first, and left
/// unchanged on failure). Rules:
///  - numbers to numbers keep the value; fractions round half to even; a value outside the
///    target's range gives DISP_E_OVERFLOW;
///  - text to number parses decimal (sign, fraction and exponent allowed, surrounding blanks
///    ignored; "&H" hex and "&O" octal as in automation); anything else is DISP_E_TYPEMISMATCH;
///  - to VT_BOOL: a number is true when non-zero; text may also be "True"/"False";
///  - VT_BOOL to a number is -1 / 0 (all bits set for unsigned targets); to text "-1"/"0",
///    or "True"/"False" with VARIANT_ALPHABOOL;
///  - VT_EMPTY gives 0, false or ""; VT_NULL converts to nothing but VT_NULL/VT_EMPTY;
///  - an object gives its default property (DISPID_VALUE) unless VARIANT_NOVALUEPROP.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
/// The signed and unsigned integer types, 1 to 8 bytes, INT and UINT.
bool IsIntegerVarType(VARTYPE vt);

/// Owning VARIANT. Constructors pick the automation type from the C++ type.
class CVariant : public VARIANT {
public:
    CVariant() { VariantInit(this); }
    CVariant(const CVariant& o) : CVariant() { VariantCopy(this, &o); }
    CVariant(CVariant&& o) noexcept : VARIANT(o) { VariantInit(&o); }
    explicit CVariant(const VARIANT& o) : CVariant() { VariantCopy(this, &o); }
    CVariant(LONG v) : CVariant() { Set(VT_I4, v); }
    CVariant(ULONG v) : CVariant() { Set(VT_UI4, v); }
    CVariant(SHORT v) : CVariant() { Set(VT_I2, v); }
    CVariant(USHORT v) : CVariant() { Set(VT_UI2, v); }
    CVariant(LONGLONG v) : CVariant() { Set(VT_I8, v); }
    CVariant(ULONGLONG v) : CVariant() { Set(VT_UI8, v); }
    CVariant(double v) : CVariant() { Set(VT_R8, v); }
    CVariant(bool v) : CVariant() {
        vt = VT_BOOL;
        boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    }
    CVariant(std::u16string_view text);
    /// Without this a string literal would pick the bool constructor.
    CVariant(const char16_t* text) : CVariant(std::u16string_view(text ? text : u"")) {}
    CVariant(IDispatch* disp);
    CVariant(IUnknown* unk);
    ~CVariant() { VariantClear(this); }

    CVariant& operator=(const CVariant& o) {
        if (this != &o) VariantCopy(this, &o);
        return *this;
    }
    CVariant& operator=(CVariant&& o) noexcept {
        if (this != &o) {
            VariantClear(this);
            static_cast<VARIANT&>(*this) = o;
            VariantInit(&o);
        }
        return *this;
    }

    HRESULT Clear() { return VariantClear(this); }
    HRESULT ChangeType(VARTYPE type, USHORT flags = 0) { return VariantChangeType(this, this, flags, type); }
    /// Moves the value into *dest (which must hold nothing that needs freeing) and empties this.
    void Detach(VARIANT* dest) {
        *dest = *this;
        VariantInit(this);
    }
    /// Takes over v's value; v is left VT_EMPTY.
    void Attach(VARIANT* v) {
        VariantClear(this);
        static_cast<VARIANT&>(*this) = *v;
        VariantInit(v);
    }
    /// The text of a VT_BSTR value (empty for a null BSTR or any other type).
    std::u16string_view Text() const {
        return (vt == VT_BSTR && bstrVal) ? std::u16string_view(bstrVal, SysStringLen(bstrVal)) : std::u16string_view();
    }

private:
    template <class T>
    void Set(VARTYPE type, T value) {
        vt = type;
        if constexpr (std::is_same_v<T, LONG>) lVal = value;
        else if constexpr (std::is_same_v<T, ULONG>) ulVal = value;
        else if constexpr (std::is_same_v<T, SHORT>) iVal = value;
        else if constexpr (std::is_same_v<T, USHORT>) uiVal = value;
        else if constexpr (std::is_same_v<T, LONGLONG>) llVal = value;
        else if constexpr (std::is_same_v<T, ULONGLONG>) ullVal = value;
        else dblVal = value;
    }
};

// A CVariant is a VARIANT with methods: arrays of them pass where VARIANT arrays are wanted.
static_assert(sizeof(CVariant) == sizeof(VARIANT));
/// The values of `v` as a VARIANT array, borrowed (`v` keeps ownership).
inline std::span<const VARIANT> AsVariants(const std::vector<CVariant>& v) {
    return {static_cast<const VARIANT*>(v.data()), v.size()};
}
inline std::span<const VARIANT> AsVariants(const CVariant& one) { return {static_cast<const VARIANT*>(&one), 1}; }
