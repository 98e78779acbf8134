/*
 * Tests VARIANT handling. It covers VariantChangeType between numbers, strings, booleans, empty,
 * null and objects, plus in-place change and reading through a by-reference variant. It also
 * covers copy and clear, with their ownership of strings, arrays and dispatch references. A table
 * of Coercion rows drives the conversion rules, with Describe and SameValue printing and comparing
 * results. Counted is a dispatch object whose default property and reference count make object
 * conversion, copy and clear observable.
 */
#include "com/Dispatch.h"
#include "com/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Renders a variant for failure messages as its type number and, when it converts, its text.
// VARIANT_NOVALUEPROP keeps objects from being asked for a default property, and VT_NULL is
// skipped because NULL does not convert to a string.
std::string Describe(const VARIANT& v) {
    std::string s = "vt=" + std::to_string(v.vt);
    CVariant text;
    if (v.vt != VT_NULL && SUCCEEDED(VariantChangeType(&text, &v, VARIANT_NOVALUEPROP, VT_BSTR))) {
        auto t = text.Text();
        s += " \"" + std::string(t.begin(), t.end()) + "\"";
    }
    return s;
}

CVariant Bool(bool b) { return CVariant(b); }
// A VT_NULL variant needs only its type set; no value field is read for it.
CVariant Null() {
    CVariant v;
    v.vt = VT_NULL;
    return v;
}
CVariant Real(double d) { return CVariant(d); }

// Same type and same value (strings by content).
bool SameValue(const VARIANT& a, const VARIANT& b) {
    // Signed and unsigned types of one width are compared through one unsigned member, since only
    // the bits matter; any other type is compared as its full 64-bit value.
    if (a.vt != b.vt) return false;
    switch (a.vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_BSTR: return static_cast<const CVariant&>(a).Text() == static_cast<const CVariant&>(b).Text();
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_BOOL: return a.boolVal == b.boolVal;
    case VT_I2: case VT_UI2: return a.uiVal == b.uiVal;
    case VT_I4: case VT_UI4: return a.ulVal == b.ulVal;
    default: return a.ullVal == b.ullVal;
    }
}

// One row of the coercion table: source value, target type, expected HRESULT, expected value and
// the flags passed to VariantChangeType.
struct Coercion {
    const char* name;
    CVariant from;
    VARTYPE to;
    HRESULT hr;
    CVariant expected;  // ignored unless hr is S_OK
    USHORT flags = 0;
};

TEST(VariantTest, CoercionsFollowTheAutomationRules) {
    const ULONG uint32Max = 0xFFFFFFFFu;
    // Rounding from R8 and from text goes to the nearest even value: 2.5 gives 2, 3.5 gives 4,
    // -2.5 gives -2, while "2.50001" gives 3. Limits are checked after rounding: 4294967295.4
    // rounds to the UI4 maximum and fits, 2^32 overflows, and -0.4 rounds to 0, so it fits UI4.
    // True is -1, so unsigned targets get all ones: 0xFFFFFFFF for UI4, 0xFFFF for UI2. EMPTY
    // becomes zero, "" or false, while NULL converts only to NULL.
    const Coercion cases[] = {
        {"I4 to UI4", CVariant(5), VT_UI4, S_OK, CVariant(5u)},
        {"negative I4 to UI4", CVariant(-1), VT_UI4, DISP_E_OVERFLOW, {}},
        {"UI4 max to I4", CVariant(uint32Max), VT_I4, DISP_E_OVERFLOW, {}},
        {"UI4 65535 to UI2", CVariant(65535u), VT_UI2, S_OK, CVariant(USHORT{65535})},
        {"UI4 65536 to UI2", CVariant(65536u), VT_UI2, DISP_E_OVERFLOW, {}},
        {"I8 beyond I4", CVariant(LONGLONG{1} << 31), VT_I4, DISP_E_OVERFLOW, {}},
        {"UI2 to UI8", CVariant(USHORT{7}), VT_UI8, S_OK, CVariant(ULONGLONG{7})},
        {"R8 2.5 rounds to even", Real(2.5), VT_I4, S_OK, CVariant(2)},
        {"R8 3.5 rounds to even", Real(3.5), VT_I4, S_OK, CVariant(4)},
        {"R8 -2.5 rounds to even", Real(-2.5), VT_I4, S_OK, CVariant(-2)},
        {"R8 just below 2^32 to UI4", Real(4294967295.4), VT_UI4, S_OK, CVariant(uint32Max)},
        {"R8 2^32 to UI4", Real(4294967296.0), VT_UI4, DISP_E_OVERFLOW, {}},
        {"R8 NaN to I4", Real(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
        {"R8 1e300 to UI8", Real(1e300), VT_UI8, DISP_E_OVERFLOW, {}},
        {"R8 -0.4 to UI4", Real(-0.4), VT_UI4, S_OK, CVariant(0u)},
        {"text decimal to UI4", CVariant(u"123"), VT_UI4, S_OK, CVariant(123u)},
        {"text with blanks to I4", CVariant(u" 42\t"), VT_I4, S_OK, CVariant(42)},
        {"negative text to I4", CVariant(u"-7"), VT_I4, S_OK, CVariant(-7)},
        {"negative text to UI4", CVariant(u"-7"), VT_UI4, DISP_E_OVERFLOW, {}},
        {"text 2^32 to UI4", CVariant(u"4294967296"), VT_UI4, DISP_E_OVERFLOW, {}},
        {"text UI8 max", CVariant(u"18446744073709551615"), VT_UI8, S_OK, CVariant(~ULONGLONG{0})},
        {"text beyond UI8", CVariant(u"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, {}},
        {"text 1.5 to I4", CVariant(u"1.5"), VT_I4, S_OK, CVariant(2)},
        {"text 2.5 to I4", CVariant(u"2.5"), VT_I4, S_OK, CVariant(2)},
        {"text 2.50001 to I4", CVariant(u"2.50001"), VT_I4, S_OK, CVariant(3)},
        {"text with exponent", CVariant(u"1e3"), VT_UI4, S_OK, CVariant(1000u)},
        {"text tiny fraction", CVariant(u"0.0000001"), VT_I4, S_OK, CVariant(0)},
        {"text huge exponent", CVariant(u"1e99999999999"), VT_I4, DISP_E_OVERFLOW, {}},
        {"text hex", CVariant(u"&HFF"), VT_UI2, S_OK, CVariant(USHORT{255})},
        {"text to R8", CVariant(u"-2.25"), VT_R8, S_OK, Real(-2.25)},
        {"non-number text", CVariant(u"abc"), VT_UI4, DISP_E_TYPEMISMATCH, {}},
        {"empty text", CVariant(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"trailing garbage", CVariant(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"lone sign", CVariant(u"-"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"exponent without digits", CVariant(u"1e"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"text True", CVariant(u"True"), VT_BOOL, S_OK, Bool(true)},
        {"text false any case", CVariant(u"fALSE"), VT_BOOL, S_OK, Bool(false)},
        {"text 0 to BOOL", CVariant(u"0"), VT_BOOL, S_OK, Bool(false)},
        {"text 2 to BOOL", CVariant(u"2"), VT_BOOL, S_OK, Bool(true)},
        {"text yes to BOOL", CVariant(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
        {"I4 0 to BOOL", CVariant(0), VT_BOOL, S_OK, Bool(false)},
        {"I4 7 to BOOL", CVariant(7), VT_BOOL, S_OK, Bool(true)},
        {"R8 0.1 to BOOL", Real(0.1), VT_BOOL, S_OK, Bool(true)},
        {"BOOL true to I4", Bool(true), VT_I4, S_OK, CVariant(-1)},
        {"BOOL true to UI4", Bool(true), VT_UI4, S_OK, CVariant(uint32Max)},
        {"BOOL true to UI2", Bool(true), VT_UI2, S_OK, CVariant(USHORT{0xFFFF})},
        {"BOOL false to UI4", Bool(false), VT_UI4, S_OK, CVariant(0u)},
        {"BOOL true to BSTR", Bool(true), VT_BSTR, S_OK, CVariant(u"-1")},
        {"BOOL false to BSTR", Bool(false), VT_BSTR, S_OK, CVariant(u"0")},
        {"BOOL true to BSTR, alpha", Bool(true), VT_BSTR, S_OK, CVariant(u"True"), VARIANT_ALPHABOOL},
        {"BOOL false to BSTR, alpha", Bool(false), VT_BSTR, S_OK, CVariant(u"False"), VARIANT_ALPHABOOL},
        {"I4 to BSTR", CVariant(-12), VT_BSTR, S_OK, CVariant(u"-12")},
        {"UI8 max to BSTR", CVariant(~ULONGLONG{0}), VT_BSTR, S_OK, CVariant(u"18446744073709551615")},
        {"R8 to BSTR", Real(2.5), VT_BSTR, S_OK, CVariant(u"2.5")},
        {"R8 0.1 to BSTR", Real(0.1), VT_BSTR, S_OK, CVariant(u"0.1")},
        {"EMPTY to UI4", CVariant(), VT_UI4, S_OK, CVariant(0u)},
        {"EMPTY to BSTR", CVariant(), VT_BSTR, S_OK, CVariant(u"")},
        {"EMPTY to BOOL", CVariant(), VT_BOOL, S_OK, Bool(false)},
        {"NULL to I4", Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"NULL to BSTR", Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
        {"NULL to NULL", Null(), VT_NULL, S_OK, Null()},
        {"number to DISPATCH", CVariant(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
        {"to VARIANT", CVariant(1), VT_VARIANT, DISP_E_BADVARTYPE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The destination starts as a string, so success must release it and failure must leave it
        // readable as "stale".
        CVariant out(CVariant(u"stale"));
        HRESULT hr = VariantChangeType(&out, &c.from, c.flags, c.to);
        EXPECT_EQ(hr, c.hr);
        if (c.hr == S_OK) {
            EXPECT_TRUE(SameValue(out, c.expected)) << Describe(out) << " expected " << Describe(c.expected);
        } else {
            EXPECT_EQ(out.Text(), u"stale") << "a failed conversion must leave the destination";
        }
    }
}

TEST(VariantTest, ChangeTypeInPlaceReplacesTheOldValue) {
    // 4000000000 is above the I4 range but fits UI4, so the in-place change must succeed for that
    // target.
    CVariant v(u"4000000000");
    ASSERT_EQ(v.ChangeType(VT_UI4), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 4000000000u);

    CVariant bad(u"x");
    // The failed change must keep the original string in place.
    EXPECT_EQ(bad.ChangeType(VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bad.Text(), u"x");
}

TEST(VariantTest, ByReferenceVariantIsReadThrough) {
    CVariant target(u"17");
    // A raw VARIANT, not a CVariant, so no destructor runs on it; it only points at target.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &target;
    CVariant out;
    // Conversion follows the reference to target's "17" and gives UI2 17; VariantCopyInd copies
    // the value pointed to, not the reference.
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_UI2), S_OK);
    EXPECT_EQ(out.uiVal, 17);
    CVariant copy;
    ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
    EXPECT_EQ(copy.Text(), u"17");
    EXPECT_EQ(VariantClear(&ref), S_OK);  // owns nothing: target stays intact
    EXPECT_EQ(target.Text(), u"17");
}

// Counts references so that copy and clear can be checked.
class Counted final : public DispatchObject<> {
public:
    // Registers a property getter under DISPID_VALUE that returns the I4 42; conversions of the
    // object read that default property.
    Counted() {
        Table().Add(u"Value", DISPID_VALUE, DispatchKind::PropertyGet, {}, [](DispatchCall& call) {
            call.result->vt = VT_I4;
            call.result->lVal = 42;
            return S_OK;
        });
    }
    // Exposes the reference count so the tests can follow each AddRef and Release.
    ULONG Refs() const { return RefCount(); }
};

TEST(VariantTest, CopyDuplicatesStringsAndReferencesAndClearFreesThem) {
    auto obj = MakeComObject<Counted>();
    {
        // MakeComObject holds one reference and the variant adds one, giving 2. The copy b makes
        // 3, clearing b drops back to 2, and leaving the scope drops to 1.
        CVariant a(static_cast<IDispatch*>(obj.Get()));
        EXPECT_EQ(obj->Refs(), 2u);
        CVariant b(a);
        EXPECT_EQ(obj->Refs(), 3u);
        EXPECT_EQ(b.pdispVal, a.pdispVal);
        EXPECT_EQ(b.Clear(), S_OK);
        EXPECT_EQ(b.vt, VT_EMPTY);
        EXPECT_EQ(obj->Refs(), 2u);
    }
    EXPECT_EQ(obj->Refs(), 1u);

    // The pointer constructor stops at the first NUL, so s holds only "text".
    CVariant s(u"text\0with nul");
    CVariant copy;
    ASSERT_EQ(VariantCopy(&copy, &s), S_OK);
    // VariantCopy allocates a new string, so the copy stays valid after s is replaced.
    EXPECT_NE(copy.bstrVal, s.bstrVal);
    s = CVariant(1);
    EXPECT_EQ(copy.Text(), u"text");  // the literal ends at its NUL; the copy outlives the source

    std::u16string withNul(u"a\0b", 3);
    // Built from a view that carries its length, the string keeps its embedded NUL, and the copy
    // keeps all three characters.
    CVariant n{std::u16string_view(withNul)};
    CVariant nCopy(n);
    EXPECT_EQ(nCopy.Text(), std::u16string_view(withNul));

    VARIANT unknownType;
    VariantInit(&unknownType);
    // A type code outside the known set: both clear and copy refuse it with DISP_E_BADVARTYPE.
    unknownType.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&unknownType), DISP_E_BADVARTYPE);
    CVariant dest;
    EXPECT_EQ(VariantCopy(&dest, &unknownType), DISP_E_BADVARTYPE);
}

TEST(VariantTest, StringArrayIsCopiedDeeply) {
    CVariant v;
    v.vt = VT_ARRAY | VT_BSTR;
    // The variant takes the new array as its own, so clearing it destroys the array.
    v.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG i = 0;
    CBstr item(u"one");
    ASSERT_EQ(SafeArrayPutElement(v.parray, &i, item.Get()), S_OK);
    // Copying a VT_ARRAY variant makes a new array with its own strings, so clearing v frees the
    // original without touching the copy.
    CVariant copy(v);
    ASSERT_NE(copy.parray, v.parray);
    v.Clear();
    CBstr back;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, back.Put()), S_OK);
    EXPECT_EQ(back.View(), u"one");
    CVariant asText;
    // An array has no string form, so the conversion is a type mismatch.
    EXPECT_EQ(VariantChangeType(&asText, &copy, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
}

TEST(VariantTest, ObjectConvertsThroughItsDefaultProperty) {
    auto obj = MakeComObject<Counted>();
    CVariant v(static_cast<IDispatch*>(obj.Get()));
    CVariant out;
    // Without flags the object converts through its default property, 42, giving "42";
    // VARIANT_NOVALUEPROP forbids that lookup, so the conversion fails.
    ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(out.Text(), u"42");
    EXPECT_EQ(VariantChangeType(&out, &v, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);

    CVariant asUnknown;
    // Converting to VT_UNKNOWN needs no property and yields a non-null interface pointer.
    ASSERT_EQ(VariantChangeType(&asUnknown, &v, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(asUnknown.vt, VT_UNKNOWN);
    EXPECT_NE(asUnknown.punkVal, nullptr);
}

TEST(VariantTest, StringLiteralMakesAString) {
    // A char16_t literal makes a VT_BSTR, true maps to VARIANT_TRUE, and an unsigned int becomes
    // VT_UI4.
    CVariant v(u"abc");
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(v.Text(), u"abc");
    EXPECT_EQ(CVariant(true).boolVal, VARIANT_TRUE);
    EXPECT_EQ(CVariant(7u).vt, VT_UI4);
}

}  // namespace
