/*
 * Tests the SAFEARRAY functions on one-dimensional BSTR vectors. It covers bound and type queries,
 * and element put and get that copy strings in and out. It checks that indexes outside the bounds
 * are refused, that copies are deep, and how empty vectors behave. It also checks the shapes and
 * lock states that are refused.
 */
#include "com/SafeArray.h"
#include "com/Variant.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Lets unique_ptr release arrays with SafeArrayDestroy, so each test frees what it created even
// when an ASSERT returns early.
struct ArrayDeleter {
    void operator()(SAFEARRAY* psa) const { SafeArrayDestroy(psa); }
};
using ArrayPtr = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

TEST(SafeArrayTest, StoresCopiesWithinItsBounds) {
    // Lower bound 2 with 3 elements: the upper bound is 2 + 3 - 1 = 4.
    ArrayPtr a(SafeArrayCreateVector(VT_BSTR, 2, 3));
    ASSERT_TRUE(a);
    LONG lo = 0, hi = 0;
    ASSERT_EQ(SafeArrayGetLBound(a.get(), 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(a.get(), 1, &hi), S_OK);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 4);
    EXPECT_EQ(SafeArrayGetDim(a.get()), 1u);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);

    const char16_t* texts[] = {u"zwei", u"drei", u"vier"};
    for (LONG i = 2; i <= 4; ++i) {
        CBstr s(texts[i - 2]);
        ASSERT_EQ(SafeArrayPutElement(a.get(), &i, s.Get()), S_OK);
    }  // each source string is freed here: the array holds its own copies
    for (LONG i = 2; i <= 4; ++i) {
        CBstr got;
        ASSERT_EQ(SafeArrayGetElement(a.get(), &i, got.Put()), S_OK);
        EXPECT_EQ(got.View(), texts[i - 2]);
    }

    // Replacing frees the old element; a null element reads back as null.
    LONG mid = 3;
    ASSERT_EQ(SafeArrayPutElement(a.get(), &mid, nullptr), S_OK);
    CBstr got(u"x");
    ASSERT_EQ(SafeArrayGetElement(a.get(), &mid, got.Put()), S_OK);
    EXPECT_EQ(got.Get(), nullptr);

    // Indexes just below and above the bounds and both LONG extremes must be rejected by put and
    // get alike, and a failed get leaves the out pointer null.
    for (LONG outside : {1, 5, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()}) {
        SCOPED_TRACE(outside);
        CBstr s(u"y");
        EXPECT_EQ(SafeArrayPutElement(a.get(), &outside, s.Get()), DISP_E_BADINDEX);
        BSTR out = nullptr;
        EXPECT_EQ(SafeArrayGetElement(a.get(), &outside, &out), DISP_E_BADINDEX);
        EXPECT_EQ(out, nullptr);
    }
    // The vector has one dimension, so asking for dimension 2 is a bad index.
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 2, &lo), DISP_E_BADINDEX);
}

TEST(SafeArrayTest, CopyIsDeepAndEmptyArraysHaveLowerMinusOneAsUpperBound) {
    ArrayPtr a(SafeArrayCreateVector(VT_BSTR, 0, 1));
    LONG zero = 0;
    CBstr s(u"only");
    ASSERT_EQ(SafeArrayPutElement(a.get(), &zero, s.Get()), S_OK);
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(a.get(), &raw), S_OK);
    ArrayPtr copy(raw);
    // Destroying the source before reading the copy proves the copy holds its own strings.
    a.reset();
    CBstr got;
    ASSERT_EQ(SafeArrayGetElement(copy.get(), &zero, got.Put()), S_OK);
    EXPECT_EQ(got.View(), u"only");

    // With no elements the upper bound is the lower bound minus one, 5 - 1 = 4, so even index 5 is
    // out of range.
    ArrayPtr empty(SafeArrayCreateVector(VT_BSTR, 5, 0));
    ASSERT_TRUE(empty);
    LONG hi = 0;
    ASSERT_EQ(SafeArrayGetUBound(empty.get(), 1, &hi), S_OK);
    EXPECT_EQ(hi, 4);
    LONG five = 5;
    EXPECT_EQ(SafeArrayPutElement(empty.get(), &five, s.Get()), DISP_E_BADINDEX);
}

TEST(SafeArrayTest, RefusesShapesItDoesNotHold) {
    // Only BSTR vectors are accepted; an I4 vector is refused.
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 3), nullptr);
    // The upper bound would not be a LONG.
    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, std::numeric_limits<LONG>::max(), 2), nullptr);
    SAFEARRAYBOUND two[2] = {{1, 0}, {1, 0}};
    // Two dimensions are refused even though each bound is valid on its own.
    EXPECT_EQ(SafeArrayCreate(VT_BSTR, 2, two), nullptr);

    ArrayPtr a(SafeArrayCreateVector(VT_BSTR, 0, 1));
    // While locked the array cannot be destroyed. One unlock balances the lock, and a second finds
    // no lock to release, giving E_UNEXPECTED. The array ends unlocked, so the deleter can free
    // it.
    ASSERT_EQ(SafeArrayLock(a.get()), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a.get()), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(a.get()), S_OK);
    EXPECT_EQ(SafeArrayUnlock(a.get()), E_UNEXPECTED);
}

}  // namespace
