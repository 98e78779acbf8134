// The module's entry points: class objects for the three classes, unloading, registration.
#include "api/ComAggregate.h"
#include "api/Registration.h"
#include "api/WebPresenceAPI.h"
#include "api/YomiAPI.h"
#include "api/YomiParams.h"
#include "platform/registry/Registry.h"

#include <dlfcn.h>
#include <string>

namespace {

// Pairs a class id with the creator that its class factory calls.
struct ClassMapEntry {
    const CLSID* clsid;
    CClassFactory::Creator create;
};

HRESULT CreateYomiAPI(IUnknown* outer, REFIID riid, void** ppv) {
    // Exceptions thrown while building the object become E_OUTOFMEMORY instead of crossing the
    // exported C boundary; the other two creators do the same.
    try {
        return CreateAggregatable<CYomiAPI>(outer, riid, ppv);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
HRESULT CreateYomiParams(IUnknown* outer, REFIID riid, void** ppv) {
    try {
        return CreateAggregatable<CYomiParams>(outer, riid, ppv);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
HRESULT CreateWebPresence(IUnknown* outer, REFIID riid, void** ppv) {
    try {
        return CreateAggregatable<CZRWebPresenceAPI>(outer, riid, ppv);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// DllGetClassObject searches this table in order; a CLSID not listed gives
// CLASS_E_CLASSNOTAVAILABLE.
const ClassMapEntry kClassMap[] = {
    {&CLSID_YomiAPI, CreateYomiAPI},
    {&CLSID_YomiParams, CreateYomiParams},
    {&CLSID_YomiObject, CreateWebPresence},
};

/// Full path of this module (where the loader found it).
std::string ModulePath() {
    Dl_info info{};
    // This function's own address lies in the module, so dladdr reports the file that holds it; an
    // empty string when the lookup fails.
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname) return info.dli_fname;
    return {};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const ClassMapEntry& entry : kClassMap) {
        if (*entry.clsid != clsid) continue;
        // A new factory is made for each request and given the module's lock counter; riid decides
        // which interface is returned.
        ComPtr<CClassFactory> factory = MakeComObject<CClassFactory>(ApiModuleLocks(), entry.create);
        if (!factory) return E_OUTOFMEMORY;
        return factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // Unloading is allowed only when the shared counter shows no factory lock and no live object.
    return ApiModuleLocks().Count() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    try {
        // Registers under the module's own file path; any exception becomes E_UNEXPECTED.
        return ApiRegistration::Register(Registry::Default(), ModulePath());
    } catch (...) {
        return E_UNEXPECTED;
    }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    try {
        // Any exception while removing the entries becomes E_UNEXPECTED.
        return ApiRegistration::Unregister(Registry::Default());
    } catch (...) {
        return E_UNEXPECTED;
    }
}
