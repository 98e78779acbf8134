/*
 * Hands out a new single-class factory when the requested class id matches, tying it to the
 * module's lock count.
 */
#include "com/ClassFactory.h"

HRESULT GetFactoryFor(REFCLSID wanted, REFCLSID clsid, ModuleLocks& locks, CClassFactory::Creator create, REFIID riid,
                      void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Fails before creating the factory, so a mismatch never touches the lock count.
    if (wanted != clsid) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = MakeComObject<CClassFactory>(locks, create);
    if (!factory) return E_OUTOFMEMORY;
    // The factory's own reference ends when this returns, leaving only the one QueryInterface
    // added.
    return factory->QueryInterface(riid, ppv);
}
