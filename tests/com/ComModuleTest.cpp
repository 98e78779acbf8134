/*
 * Tests opening a shared library as an in-process COM server. `ComModule::Load` opens a module by
 * path. `CreateInstance`, `GetClassObject` and `CanUnloadNow` reach the library's exported entry
 * points and report each kind of failure with its own code. `ComModules` is a process-wide table:
 * it loads a path once, hands every caller the same native handle, and its `Free` unloads only
 * when the module's own `DllCanUnloadNow` agrees. The test server counts its loads in an
 * environment variable, which `LoadsSoFar` reads to tell a fresh load from a shared one.
 */
#include "tests/support/ComTestModule.h"

#include "com/ComModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Paths of the modules built beside the tests (compile definitions from CMake).
const std::string kServer = LANYX_TEST_COM_SERVER;
const std::string kNotAServer = LANYX_TEST_NOT_A_SERVER;

// Reads the count that the test module's load-time constructor writes into the process
// environment. It gives 0 when the variable is unset, that is, before any load.
int LoadsSoFar() {
    const char* v = std::getenv(kTestModuleLoadsVar);
    return v ? std::atoi(v) : 0;
}

TEST(ComModuleTest, CreatesAnObjectFromTheModuleAndTracksWhenItMayUnload) {
    ComModule module;
    ASSERT_EQ(ComModule::Load(kServer, &module), S_OK);
    ComPtr<ITestAdder> adder;
    ASSERT_EQ(module.CreateInstance(CLSID_TestAdder, nullptr, IidOf<ITestAdder>(), adder.PutVoid()), S_OK);
    LONG sum = 0;
    ASSERT_EQ(adder->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    // The live adder holds a lock in the module, so unloading is refused until its last reference
    // goes.
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    adder = nullptr;
    EXPECT_EQ(module.CanUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(module.GetClassObject(CLSID_TestAdder, IidOf<IClassFactory>(), factory.PutVoid()), S_OK);
    // A server lock outlives the factory that took it. It is undone through a second factory,
    // which works on the same module-wide count.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory = nullptr;
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "a locked server stays";
    ASSERT_EQ(module.GetClassObject(CLSID_TestAdder, IidOf<IClassFactory>(), factory.PutVoid()), S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory = nullptr;
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

TEST(ComModuleTest, ReportsEachFailureWithItsOwnCode) {
    ComModule module;
    ASSERT_EQ(ComModule::Load(kServer, &module), S_OK);
    // `p` starts non-null, so the null checks below prove that a failing call clears its output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(module.CreateInstance(GUID_NULL, nullptr, IidOf<ITestAdder>(), &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    auto outer = reinterpret_cast<IUnknown*>(&module);  // never called: refused first
    EXPECT_EQ(module.CreateInstance(CLSID_TestAdder, outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    // The adder does not implement `IClassFactory`, so `CreateInstance` fails at the interface
    // query.
    EXPECT_EQ(module.CreateInstance(CLSID_TestAdder, nullptr, IidOf<IClassFactory>(), &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    std::string error;
    ComModule missing;
    // A missing file fills the optional error text and leaves the module closed.
    EXPECT_EQ(ComModule::Load("/nonexistent/folder/LanyxAPI.so", &missing, &error), CO_E_DLLNOTFOUND);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(missing.IsOpen());

    std::string notALibrary = ::testing::TempDir() + "/not-a-library.so";
    // A file that exists but is not a library gets the same code as a missing one.
    std::ofstream(notALibrary) << "just text";
    EXPECT_EQ(ComModule::Load(notALibrary, &missing), CO_E_DLLNOTFOUND);

    ComModule plain;
    // A library without the entry points still loads. Every call that needs an entry point then
    // answers `CO_E_ERRORINDLL`.
    ASSERT_EQ(ComModule::Load(kNotAServer, &plain), S_OK);
    EXPECT_EQ(plain.GetClassObject(CLSID_TestAdder, IidOf<IClassFactory>(), &p), CO_E_ERRORINDLL);
    EXPECT_EQ(plain.CanUnloadNow(), CO_E_ERRORINDLL);
    EXPECT_EQ(plain.CreateInstance(CLSID_TestAdder, nullptr, IidOf<ITestAdder>(), &p), CO_E_ERRORINDLL);
}

TEST(ComModuleTest, TableLoadsAModuleOnceAndFreesItOnlyWhenItAgrees) {
    // The table is shared by the whole process, so a module left in it would spoil the load count
    // below. Freeing a path that is not in the table gives `CO_E_DLLNOTFOUND`.
    ASSERT_FALSE(ComModule::IsLoaded(kServer)) << "an earlier test left the module loaded";
    EXPECT_EQ(ComModules::Free(kServer), CO_E_DLLNOTFOUND);

    const int before = LoadsSoFar();
    ComPtr<ITestAdder> adder;
    {
        ComModule first, second;
        ASSERT_EQ(ComModules::Load(kServer, &first), S_OK);
        ASSERT_EQ(ComModules::Load(kServer, &second), S_OK);
        EXPECT_EQ(first.NativeHandle(), second.NativeHandle());
        ASSERT_EQ(first.CreateInstance(CLSID_TestAdder, nullptr, IidOf<ITestAdder>(), adder.PutVoid()), S_OK);
    }
    // Both `ComModule` objects are gone here, yet the library was opened only once and the table
    // still holds it.
    EXPECT_EQ(LoadsSoFar(), before + 1) << "loaded again";
    EXPECT_TRUE(ComModule::IsLoaded(kServer)) << "the table keeps it loaded";

    // `Free` answers `S_FALSE` and keeps the module while the adder lives. Once the adder is
    // released, `Free` unloads it, and a further `Free` finds nothing.
    EXPECT_EQ(ComModules::Free(kServer), S_FALSE);
    EXPECT_TRUE(ComModule::IsLoaded(kServer));
    adder = nullptr;
    EXPECT_EQ(ComModules::Free(kServer), S_OK);
    EXPECT_FALSE(ComModule::IsLoaded(kServer));
    EXPECT_EQ(ComModules::Free(kServer), CO_E_DLLNOTFOUND);

    ComModule plain;
    ASSERT_EQ(ComModules::Load(kNotAServer, &plain), S_OK);
    // Without `DllCanUnloadNow` the table cannot ask the module, so `Free` reports
    // `CO_E_ERRORINDLL`.
    EXPECT_EQ(ComModules::Free(kNotAServer), CO_E_ERRORINDLL);
}

}  // namespace
