/*
 * Checks that VariantWire round trips keep each automation type. ToWire must give the expected
 * tagged value, and FromWire must restore the same vt. Values are then compared as text after
 * ChangeType to BSTR, so one check covers every type. Further cases cover text with an embedded
 * NUL, VT_NULL, by-reference variants, and how BigInt text from pages is narrowed.
 */
#include "platform/web/VariantWire.h"

#include <gtest/gtest.h>

using WebWire::Tag;
using WebWire::Value;

namespace {

TEST(VariantWireTest, AutomationTypesKeepTheirKindOnTheWire) {
    struct Case {
        const char* what;
        CVariant in;
        Value wire;
    };
    const Case cases[] = {
        {"UI4", CVariant(ULONG{4294967295u}), Value::UInt(Tag::UI4, 4294967295u)},
        {"I4", CVariant(LONG{-7}), Value::Int(Tag::I4, -7)},
        {"UI2", CVariant(USHORT{80}), Value::UInt(Tag::UI2, 80)},
        {"I2", CVariant(SHORT{-3}), Value::Int(Tag::I2, -3)},
        {"UI8", CVariant(ULONGLONG{~0ull}), Value::UInt(Tag::UI8, ~0ull)},
        {"I8", CVariant(LONGLONG{-5}), Value::Int(Tag::I8, -5)},
        {"BOOL", CVariant(true), Value::Bool(true)},
        {"BSTR", CVariant(u"中文"), Value::Text("中文")},
        {"R8", CVariant(0.5), Value::Double(0.5)},
        {"EMPTY", CVariant(), Value::Empty()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Value wire = VariantWire::ToWire(c.in);
        EXPECT_EQ(wire, c.wire);
        CVariant back;
        VariantWire::FromWire(wire, &back);
        EXPECT_EQ(back.vt, c.in.vt);
        CVariant a(c.in), b(back);
        // EMPTY carries no value, so only its vt is compared.
        if (a.vt != VT_EMPTY) {
            ASSERT_TRUE(SUCCEEDED(a.ChangeType(VT_BSTR)));
            ASSERT_TRUE(SUCCEEDED(b.ChangeType(VT_BSTR)));
            EXPECT_EQ(a.Text(), b.Text());
        }
    }
}

TEST(VariantWireTest, TextWithNulAndOtherTypesCross) {
    // The explicit length keeps the NUL and the trailing "b", which a plain literal would cut off.
    const std::u16string withNul(u"a\0b", 3);
    CVariant text{std::u16string_view(withNul)};
    CVariant back;
    VariantWire::FromWire(VariantWire::ToWire(text), &back);
    EXPECT_EQ(back.Text(), withNul);

    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    EXPECT_EQ(VariantWire::ToWire(null).tag, Tag::Null);

    CVariant inner(LONG{12});
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &inner;
    // A by-reference variant is encoded as the value it points at.
    EXPECT_EQ(VariantWire::ToWire(ref), Value::Int(Tag::I4, 12));
}

// BigInt text becomes VT_I8 if it fits a signed 64-bit value and VT_UI8 if it fits only unsigned.
// Anything else stays text: one past either limit, an empty string, or trailing non-digits such as
// "12x".
TEST(VariantWireTest, PageBigIntsBecomeEightByteIntegersOrText) {
    struct Case {
        const char* digits;
        VARTYPE vt;
    };
    const Case cases[] = {
        {"-9223372036854775808", VT_I8},
        {"18446744073709551615", VT_UI8},
        {"18446744073709551616", VT_BSTR},
        {"-9223372036854775809", VT_BSTR},
        {"", VT_BSTR},
        {"12x", VT_BSTR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        CVariant out;
        VariantWire::FromWire(Value::Text(c.digits, Tag::BigInt), &out);
        EXPECT_EQ(out.vt, c.vt);
    }
}

}  // namespace
