/*
 * Exercises the keyed bag from CYomiParams::Create through put_Value, get_Value and get_Count, and
 * by name through InvokeByName. Keys match without regard to case, yet a write adds a new entry
 * instead of replacing an old one. An empty value deletes the first matching entry, and keys are
 * cut to 63 characters when written.
 */
#include "api/YomiParams.h"

#include <gtest/gtest.h>

namespace {
CVariant Key(std::u16string_view k) { return CVariant(k); }
}  // namespace

TEST(YomiParamsTest, KeysIgnoreCaseAndRepeat) {
    ComPtr<IYomiParams> bag = CYomiParams::Create();
    ASSERT_EQ(bag->put_Value(Key(u"A"), CVariant(LONG{1})), S_OK);
    ASSERT_EQ(bag->put_Value(Key(u"a"), CVariant(LONG{2})), S_OK);
    LONG count = 0;
    bag->get_Count(&count);
    // A second put under a key that differs only in case adds an entry, so there are two.
    EXPECT_EQ(count, 2);
    CVariant v;
    ASSERT_EQ(bag->get_Value(Key(u"A"), &v), S_OK);
    // A lookup returns the first matching entry, the one stored under "A".
    EXPECT_EQ(v.lVal, 1);

    // VT_EMPTY removes the first match only.
    ASSERT_EQ(bag->put_Value(Key(u"A"), CVariant()), S_OK);
    bag->get_Count(&count);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(bag->get_Value(Key(u"a"), &v), S_OK);
    EXPECT_EQ(v.lVal, 2);

    // VT_EMPTY for a key that is not there is stored like any value.
    ASSERT_EQ(bag->put_Value(Key(u"B"), CVariant()), S_OK);
    bag->get_Count(&count);
    // The count goes from 1 to 2 because "B" is added holding an empty value.
    EXPECT_EQ(count, 2);
}

TEST(YomiParamsTest, LongKeysAreCutAndReadBackOnlyByTheirFirst63Characters) {
    ComPtr<IYomiParams> bag = CYomiParams::Create();
    std::u16string key(70, u'k');
    // Index 62 is the last character kept, so the cut key ends in 'X'.
    key[62] = u'X';
    ASSERT_EQ(bag->put_Value(Key(key), CVariant(u"v")), S_OK);
    CVariant v;
    ASSERT_EQ(bag->get_Value(Key(key), &v), S_OK);
    // The full 70-character key matches nothing, so v comes back VT_EMPTY.
    EXPECT_EQ(v.vt, VT_EMPTY);
    ASSERT_EQ(bag->get_Value(Key(key.substr(0, 63)), &v), S_OK);
    EXPECT_EQ(v.Text(), u"v");
}

TEST(YomiParamsTest, ArgumentsAndMissingKeys) {
    ComPtr<IYomiParams> bag = CYomiParams::Create();
    bag->put_Value(Key(u"7"), CVariant(u"seven"));
    CVariant v(LONG{99});
    // A missing key leaves the out value as it was.
    ASSERT_EQ(bag->get_Value(Key(u"nothing"), &v), S_OK);
    EXPECT_EQ(v.lVal, 99);
    // Reading takes any key type as its text.
    ASSERT_EQ(bag->get_Value(CVariant(LONG{7}), &v), S_OK);
    EXPECT_EQ(v.Text(), u"seven");
    EXPECT_EQ(bag->get_Value(Key(u"7"), nullptr), E_INVALIDARG);
    // Writing needs text.
    EXPECT_EQ(bag->put_Value(CVariant(LONG{7}), CVariant(LONG{1})), E_INVALIDARG);
    VARIANT nullText;
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    EXPECT_EQ(bag->put_Value(nullText, CVariant(LONG{1})), E_INVALIDARG);
    IDispatch* out = reinterpret_cast<IDispatch*>(0x1);
    EXPECT_EQ(bag->get_Keys(&out), E_NOTIMPL);
    EXPECT_EQ(bag->get_Values(&out), E_NOTIMPL);
    EXPECT_EQ(bag->get_Count(nullptr), E_INVALIDARG);
}

TEST(YomiParamsTest, ValuesAreCopiesAndScriptsReachThemByName) {
    ComPtr<IYomiParams> bag = CYomiParams::Create();
    {
        CVariant text(u"hello");
        bag->put_Value(Key(u"T"), text);
    }  // the caller's value is gone; the bag's copy stays
    CVariant key(u"t");
    CVariant v;
    // The lower-case "t" reaches the value stored under "T".
    ASSERT_EQ(InvokeByName(bag.Get(), u"value", DISPATCH_PROPERTYGET, std::span<const VARIANT>(static_cast<const VARIANT*>(&key), 1), &v), S_OK);
    EXPECT_EQ(v.Text(), u"hello");
    CVariant count;
    ASSERT_EQ(InvokeByName(bag.Get(), u"Count", DISPATCH_PROPERTYGET, {}, &count), S_OK);
    EXPECT_EQ(count.lVal, 1);
}
