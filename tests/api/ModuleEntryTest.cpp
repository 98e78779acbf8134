// The module's entry points, linked in: class objects, aggregation and unloading.
#include "api/WebPresenceAPI.h"
#include "api/YomiParams.h"
#include "com/ClassFactory.h"

#include <gtest/gtest.h>

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
extern "C" HRESULT DllCanUnloadNow();

namespace {

/// An outer object that aggregates one inner object and answers IYomiParams through it.
class COuter final : public IUnknown {
public:
    // Starts at 1 for the test's own stack reference, so a count back at 1 means every handed-out
    // reference came back.
    ULONG count = 1;
    IUnknown* inner = nullptr;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // Other interfaces are asked of the inner unknown; the test expects the reference this
        // adds to land on count.
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }  // lives on the test's stack
};

// Uses EXPECT rather than ASSERT, so a failure is recorded and an empty pointer returned for the
// caller to check.
ComPtr<IClassFactory> FactoryFor(REFCLSID clsid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(clsid, IidOf<IClassFactory>(), factory.PutVoid()), S_OK);
    return factory;
}

}  // namespace

// An interface ID is not in the class map and gets CLASS_E_CLASSNOTAVAILABLE. For each served
// class, a null out pointer gives E_POINTER, and an interface the object lacks gives
// E_NOINTERFACE.
TEST(ModuleEntryTest, ClassObjectsServeTheClassMapOnly) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(IidOf<IYomiParams>(), IidOf<IClassFactory>(), factory.PutVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(DllGetClassObject(CLSID_YomiParams, IidOf<IClassFactory>(), nullptr), E_POINTER);

    for (const CLSID* clsid : {&CLSID_YomiParams, &CLSID_YomiObject}) {
        factory = FactoryFor(*clsid);
        ASSERT_TRUE(factory);
        ComPtr<IDispatch> object;
        EXPECT_EQ(factory->CreateInstance(nullptr, IidOf<IDispatch>(), object.PutVoid()), S_OK);
        EXPECT_TRUE(object);
        EXPECT_EQ(factory->CreateInstance(nullptr, IidOf<IDispatch>(), nullptr), E_POINTER);
        EXPECT_EQ(factory->CreateInstance(nullptr, IidOf<IClassFactory>(), object.PutVoid()), E_NOINTERFACE);
    }
}

TEST(ModuleEntryTest, AggregatedObjectsDelegateToTheirOuterObject) {
    ComPtr<IClassFactory> factory = FactoryFor(CLSID_YomiParams);
    COuter outer;
    IUnknown* inner = nullptr;
    // An outer object may only ask for the inner unknown.
    ComPtr<IYomiParams> wrong;
    EXPECT_EQ(factory->CreateInstance(&outer, IidOf<IYomiParams>(), wrong.PutVoid()), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    ASSERT_NE(inner, nullptr);
    outer.inner = inner;
    // Creating the inner object leaves the outer count at 1, so the inner object holds no
    // reference to its outer one.
    ASSERT_EQ(outer.count, 1u);

    IYomiParams* params = nullptr;
    ASSERT_EQ(outer.QueryInterface(IidOf<IYomiParams>(), reinterpret_cast<void**>(&params)), S_OK);
    EXPECT_EQ(outer.count, 2u);  // the interface's reference belongs to the outer object
    IUnknown* identity = nullptr;
    // Asking the inner interface for IUnknown must give the outer object, the identity of the
    // whole aggregate.
    ASSERT_EQ(params->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    params->Release();
    EXPECT_EQ(outer.count, 1u);

    // The inner object works, and goes when the outer object lets it go.
    CVariant v;
    EXPECT_EQ(params->put_Value(CVariant(u"k"), CVariant(LONG{1})), S_OK);
    // With the factory released, the live inner object alone keeps DllCanUnloadNow at S_FALSE
    // until its unknown is released.
    factory = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    inner->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// Needs every object from the earlier tests released. A factory, a server lock and a live object
// each keep the module loaded. The lock is module-wide, so a new factory's LockServer(FALSE)
// undoes the old factory's lock.
TEST(ModuleEntryTest, LocksAndLiveObjectsKeepTheModuleLoaded) {
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory = FactoryFor(CLSID_YomiObject);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory->LockServer(TRUE);
    ComPtr<IYomiObject> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IidOf<IYomiObject>(), object.PutVoid()), S_OK);
    factory = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    object = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // still locked
    FactoryFor(CLSID_YomiObject)->LockServer(FALSE);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}
