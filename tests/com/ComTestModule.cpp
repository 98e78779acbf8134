// A small in-process server: one class, a factory, and the two entry points.
#include "tests/support/ComTestModule.h"

#include "com/ClassFactory.h"

#include <cstdlib>
#include <string>

namespace {

// Counts live adders and any server locks taken through the factory, which receives this same
// object. `DllCanUnloadNow` answers from this count.
ModuleLocks g_locks;

class TestAdder final : public ComObject<ITestAdder> {
public:
    // Each object holds one lock from construction to destruction, so a live adder keeps the
    // module from unloading.
    TestAdder() { g_locks.Lock(); }
    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        if (!sum) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }

private:
    ~TestAdder() override { g_locks.Unlock(); }
};

// Runs each time the library is loaded into the process. It adds one to the count kept in
// `kTestModuleLoadsVar`.
__attribute__((constructor)) void CountLoad() {
    const char* v = std::getenv(kTestModuleLoadsVar);
    int loads = v ? std::atoi(v) : 0;
    setenv(kTestModuleLoadsVar, std::to_string(loads + 1).c_str(), 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return GetFactoryFor(clsid, CLSID_TestAdder, g_locks, &CreatePlainInstance<TestAdder>, riid, ppv);
}

// Unloading is allowed only once no object and no server lock remain.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_locks.Count() == 0 ? S_OK : S_FALSE; }
