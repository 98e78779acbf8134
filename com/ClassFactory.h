#pragma once
// IClassFactory and a generic factory for one class, plus the lock count a module keeps
// for DllCanUnloadNow.
#include "com/ComObject.h"

#include <atomic>

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};
LANYX_INTERFACE_ID(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

/// Locks and live objects of one module: the module may be unloaded only at zero. Each module
/// owns its own counter (a module-level static), never one shared through this library.
class ModuleLocks {
public:
    void Lock() { ++m_count; }
    void Unlock() { --m_count; }
    long Count() const { return m_count.load(); }

private:
    std::atomic<long> m_count{0};
};

/// Creates objects of one class. `Create` is given the outer unknown (null when not
/// aggregated) and returns the object's first reference, or an error.
class CClassFactory final : public ComObject<IClassFactory> {
public:
    using Creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

    CClassFactory(ModuleLocks& locks, Creator create) : m_locks(locks), m_create(create) { m_locks.Lock(); }

    /// E_POINTER for a null ppv; otherwise whatever the creator answers.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return m_create(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) m_locks.Lock();
        else m_locks.Unlock();
        return S_OK;
    }

private:
    ~CClassFactory() override { m_locks.Unlock(); }

    ModuleLocks& m_locks;
    Creator m_create;
};

/// The usual creator for a class T without aggregation: CLASS_E_NOAGGREGATION when an outer
/// object is given, E_OUTOFMEMORY when T cannot be allocated, else T's QueryInterface.
template <class T>
HRESULT CreatePlainInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<T> object = MakeComObject<T>();
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(riid, ppv);
}

/// DllGetClassObject for one class: a new factory when `clsid` matches, else
/// CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetFactoryFor(REFCLSID wanted, REFCLSID clsid, ModuleLocks& locks, CClassFactory::Creator create, REFIID riid,
                      void** ppv);
