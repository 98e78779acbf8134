/*
 * Tests `DispatchObject`, which builds `IDispatch` from a table of members. Each entry has a name,
 * a `DISPID`, a kind (method, property get or property put), the `VARIANT` types of its parameters
 * in first-to-last order, and a handler taking a `DispatchCall`. `GetIDsOfNames` matches names
 * ignoring case. `Invoke` finds the member by id and kind, checks the argument count and named
 * arguments, and converts each argument to its declared type, naming the failing one in `argErr`.
 * It turns a thrown handler exception into `DISP_E_EXCEPTION`, with the message in `EXCEPINFO`.
 * The fixture calls through the interface with arguments in `DISPPARAMS` order, last first.
 */
#include "com/Dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

// Interfaces get their identifiers at global scope.
struct ICalculator : IDispatch {};
LANYX_INTERFACE_ID(ICalculator, 0x0A1B2C3D, 0x0001, 0x0002, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80);

namespace {

// `Count` uses one id for both its get and its put. Any id not in the table, such as the 99 used
// below, is unknown.
constexpr DISPID kSubtract = 1, kEcho = 2, kCount = 3, kFail = 4, kDropSelf = 5;

// A calculator whose order-sensitive method shows which argument is which.
class Calculator final : public DispatchObject<ICalculator> {
public:
    Calculator() {
        Table()
            .Method(u"Subtract", kSubtract, {VT_I4, VT_UI4},
                    [](DispatchCall& c) {
                        c.result->vt = VT_I4;
                        // The handler sees arguments first first, already converted. `args[0]` is
                        // an `I4` and `args[1]` a `UI4`, whatever types the caller sent.
                        c.result->lVal = c.args[0].lVal - static_cast<LONG>(c.args[1].ulVal);
                        return S_OK;
                    })
            .Method(u"Echo", kEcho, {VT_BSTR},
                    [](DispatchCall& c) { return VariantCopy(c.result, &c.args[0]); })
            .Add(u"Count", kCount, DispatchKind::PropertyGet, {},
                 [this](DispatchCall& c) {
                     c.result->vt = VT_I4;
                     c.result->lVal = m_count;
                     return S_OK;
                 })
            .Add(u"Count", kCount, DispatchKind::PropertyPut, {VT_I4},
                 [this](DispatchCall& c) {
                     m_count = c.args[0].lVal;
                     return S_OK;
                 })
            .Method(u"Fail", kFail, {}, [](DispatchCall&) -> HRESULT { throw std::runtime_error("page asked for it"); })
            .Method(u"DropSelf", kDropSelf, {}, [this](DispatchCall& c) {
                m_self.Reset();  // may be the last reference held outside the call
                c.result->vt = VT_I4;
                c.result->lVal = m_count;
                return S_OK;
            });
    }
    // Makes the object hold a reference to itself, which `DropSelf` gives up.
    void HoldSelf() { m_self = ComPtr<IDispatch>(this); }

private:
    LONG m_count = 0;
    ComPtr<IDispatch> m_self;
};

// The HRESULT is ignored. `id` starts at 1234 so that a lookup leaving it untouched cannot pass as
// `DISPID_UNKNOWN`.
DISPID IdOf(IDispatch* d, const char16_t* name) {
    std::u16string n(name);
    LPWSTR names[] = {n.data()};
    DISPID id = 1234;
    d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
    return id;
}

class DispatchTest : public ::testing::Test {
protected:
    // `lastFirst` holds the arguments in `DISPPARAMS` order. `named` lists the ids of the named
    // arguments. Without a caller's `argErr`, a local receives it.
    HRESULT Call(DISPID id, WORD flags, std::vector<CVariant> lastFirst, VARIANT* result, UINT* argErr = nullptr,
                 std::vector<DISPID> named = {}) {
        // Points into the two vectors, which both outlive the `Invoke` call.
        DISPPARAMS p{lastFirst.data(), named.data(), static_cast<UINT>(lastFirst.size()), static_cast<UINT>(named.size())};
        UINT err = 99;
        HRESULT hr = disp->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &p, result, &m_excep, argErr ? argErr : &err);
        return hr;
    }
    // Frees whatever a failed `Invoke` stored in `m_excep`, so the strings do not outlast the
    // test.
    void TearDown() override { ClearExcepInfo(&m_excep); }

    ComPtr<Calculator> calc = MakeComObject<Calculator>();
    // Initialised after `calc`, which it queries for its `IDispatch`.
    ComPtr<IDispatch> disp = [this] {
        ComPtr<IDispatch> d;
        QueryTo(calc.Get(), &d);
        return d;
    }();
    EXCEPINFO m_excep{};
};

TEST_F(DispatchTest, NamesAreFoundIgnoringCase) {
    for (const char16_t* name : {u"Subtract", u"subtract", u"SUBTRACT", u"sUbTrAcT"}) {
        EXPECT_EQ(IdOf(disp.Get(), name), kSubtract);
    }
    // A prefix of a name is not a match.
    EXPECT_EQ(IdOf(disp.Get(), u"Subtrac"), DISPID_UNKNOWN);

    std::u16string a(u"echo"), b(u"text");
    LPWSTR names[] = {a.data(), b.data()};
    DISPID ids[2] = {0, 0};
    // Extra names would be argument names. `Echo` accepts none, so the method id is still filled
    // and the rest are set to `DISPID_UNKNOWN`.
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);  // no named arguments
    EXPECT_EQ(ids[0], kEcho);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    // Any interface id other than `IID_NULL` is refused.
    EXPECT_EQ(disp->GetIDsOfNames(IidOf<IDispatch>(), names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, ArgumentsArriveLastFirstAndAreConverted) {
    CVariant result;
    // Subtract(10, 3): the array holds 3 first.
    ASSERT_EQ(Call(kSubtract, DISPATCH_METHOD, {CVariant(3), CVariant(10)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 7);

    // The string "10" becomes the `I4` first argument and 3.0 becomes the `UI4` second, so the
    // result is 10 − 3 = 7. A method also accepts the property-get flag alongside
    // `DISPATCH_METHOD`.
    ASSERT_EQ(Call(kSubtract, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {CVariant(3.0), CVariant(u"10")}, &result), S_OK);
    EXPECT_EQ(result.lVal, 7);

    std::vector<VARIANT> firstFirst{CVariant(10), CVariant(3)};  // plain numbers: a shallow copy owns nothing
    // Unlike `Invoke`, `InvokeByName` takes its arguments first first.
    ASSERT_EQ(InvokeByName(disp.Get(), u"subtract", DISPATCH_METHOD, firstFirst, &result), S_OK);
    EXPECT_EQ(result.lVal, 7);
    EXPECT_EQ(InvokeByName(disp.Get(), u"missing", DISPATCH_METHOD, {}, &result), DISP_E_UNKNOWNNAME);
}

TEST_F(DispatchTest, ConversionFailuresNameTheArgument) {
    struct Case {
        const char* name;
        std::vector<CVariant> lastFirst;
        HRESULT hr;
        UINT argErr;
    };
    const Case cases[] = {
        {"first parameter not a number", {CVariant(3), CVariant(u"ten")}, DISP_E_TYPEMISMATCH, 1},
        {"second parameter negative for UI4", {CVariant(-3), CVariant(10)}, DISP_E_OVERFLOW, 0},
        {"too few", {CVariant(3)}, DISP_E_BADPARAMCOUNT, 1234},
        {"too many", {CVariant(1), CVariant(2), CVariant(3)}, DISP_E_BADPARAMCOUNT, 1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CVariant result;
        UINT argErr = 1234;
        EXPECT_EQ(Call(kSubtract, DISPATCH_METHOD, c.lastFirst, &result, &argErr), c.hr);
        EXPECT_EQ(argErr, c.argErr);
        // A failed call leaves the result empty.
        EXPECT_EQ(result.vt, VT_EMPTY);
    }
}

TEST_F(DispatchTest, KindsAndNamedArgumentsAreChecked) {
    CVariant result;
    EXPECT_EQ(Call(99, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    // `Echo` has no put kind, and a put on it is not found.
    EXPECT_EQ(Call(kEcho, DISPATCH_PROPERTYPUT, {CVariant(u"x")}, &result, nullptr, {DISPID_PROPERTYPUT}), DISP_E_MEMBERNOTFOUND);
    // Naming any argument of a method is refused.
    EXPECT_EQ(Call(kEcho, DISPATCH_METHOD, {CVariant(u"x")}, &result, nullptr, {0}), DISP_E_NONAMEDARGS);

    // A put must name its value `DISPID_PROPERTYPUT`. The text "5" is converted to `I4`, and no
    // result pointer is needed.
    ASSERT_EQ(Call(kCount, DISPATCH_PROPERTYPUT, {CVariant(u"5")}, nullptr, nullptr, {DISPID_PROPERTYPUT}), S_OK);
    ASSERT_EQ(Call(kCount, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 5);
    // The same put without the named `DISPID_PROPERTYPUT` is refused.
    EXPECT_EQ(Call(kCount, DISPATCH_PROPERTYPUT, {CVariant(6)}, nullptr), DISP_E_PARAMNOTOPTIONAL);

    ASSERT_EQ(Call(kEcho, DISPATCH_METHOD, {CVariant(12)}, &result), S_OK);
    EXPECT_EQ(result.Text(), u"12");
}

TEST_F(DispatchTest, HandlerExceptionBecomesAnAutomationError) {
    CVariant result;
    EXPECT_EQ(Call(kFail, DISPATCH_METHOD, {}, &result), DISP_E_EXCEPTION);
    ASSERT_NE(m_excep.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(m_excep.bstrDescription), u"page asked for it");
    EXPECT_EQ(m_excep.scode, E_FAIL);
}

TEST_F(DispatchTest, AnswersForIDispatchAndSurvivesLosingItsLastReferenceInACall) {
    ComPtr<IDispatch> asDispatch;
    ASSERT_EQ(calc->QueryInterface(IidOf<IDispatch>(), asDispatch.PutVoid()), S_OK);
    // Both queries give the same interface pointer.
    EXPECT_EQ(static_cast<void*>(asDispatch.Get()), static_cast<void*>(disp.Get()));
    UINT count = 9;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    // No type information is offered.
    EXPECT_EQ(count, 0u);

    calc->HoldSelf();
    IDispatch* raw = disp.Get();
    calc = nullptr;
    asDispatch = nullptr;
    disp.Detach()->Release();  // only the object's own reference is left
    CVariant result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    UINT err = 0;
    // Called with a null `EXCEPINFO` while the object's self-reference is its only one. `DropSelf`
    // releases it mid-call, and `S_OK` with 0 shows the object lasted until the call returned.
    EXPECT_EQ(raw->Invoke(kDropSelf, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, &err), S_OK);
    EXPECT_EQ(result.lVal, 0);
}

}  // namespace
