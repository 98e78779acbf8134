/*
 * Holds the module's one lock counter and hands new objects' interfaces to their creators.
 */
#include "api/ComAggregate.h"

ModuleLocks& ApiModuleLocks() {
    static ModuleLocks locks;
    return locks;
}

HRESULT HandOverNewObject(IUnknown* inner, REFIID riid, void** ppv) {
    HRESULT hr = inner->QueryInterface(riid, ppv);
    inner->Release();
    return hr;
}
