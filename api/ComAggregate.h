#pragma once
// IUnknown for the module's classes, which may be aggregated: with an outer object every
// interface's IUnknown calls go to the outer one, and the outer object holds the inner
// (non-delegating) unknown that owns the count. Live objects hold a lock on the module.
#include "com/ClassFactory.h"

#include <atomic>
#include <new>

/// The module's lock count: factory locks and live objects.
ModuleLocks& ApiModuleLocks();

template <class... Is>
class CAggregatable : public Is... {
public:
    explicit CAggregatable(IUnknown* outer) : m_inner(this), m_outer(outer) { ApiModuleLocks().Lock(); }
    CAggregatable(const CAggregatable&) = delete;
    CAggregatable& operator=(const CAggregatable&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Controlling()->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return Controlling()->AddRef(); }
    ULONG Release() override { return Controlling()->Release(); }

    /// The non-delegating unknown: what a factory hands to an outer object.
    IUnknown* InnerUnknown() { return &m_inner; }

protected:
    virtual ~CAggregatable() { ApiModuleLocks().Unlock(); }
    /// The interface for `riid` (not IUnknown), without a new reference; null when none.
    virtual void* FindInterface(REFIID riid) = 0;
    IUnknown* Controlling() { return m_outer ? m_outer : &m_inner; }

private:
    class Inner final : public IUnknown {
    public:
        explicit Inner(CAggregatable* owner) : m_owner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv) return E_POINTER;
            *ppv = nullptr;
            if (riid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            void* found = m_owner->FindInterface(riid);
            if (!found) return E_NOINTERFACE;
            *ppv = found;
            m_owner->Controlling()->AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return ++m_count; }
        ULONG Release() override {
            ULONG left = --m_count;
            if (left == 0) delete m_owner;
            return left;
        }

    private:
        CAggregatable* m_owner;
        std::atomic<ULONG> m_count{1};
    };

    Inner m_inner;
    IUnknown* m_outer;
};

/// Answers `riid` from a new object's inner unknown and drops the creation reference (the
/// object goes when the interface is not there).
HRESULT HandOverNewObject(IUnknown* inner, REFIID riid, void** ppv);

/// A factory's creator for T(IUnknown* outer, extra...): an outer object may only ask for
/// IUnknown; E_OUTOFMEMORY when T cannot be allocated.
template <class T, class... Extra>
HRESULT CreateAggregatable(IUnknown* outer, REFIID riid, void** ppv, Extra&&... extra) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T(outer, std::forward<Extra>(extra)...);
    if (!object) return E_OUTOFMEMORY;
    return HandOverNewObject(object->InnerUnknown(), riid, ppv);
}

/// A new plain (not aggregated) object as a smart pointer to one of its interfaces.
template <class I, class T, class... Extra>
ComPtr<I> MakeApiObject(Extra&&... extra) {
    ComPtr<I> result;
    CreateAggregatable<T>(nullptr, IidOf<I>(), result.PutVoid(), std::forward<Extra>(extra)...);
    return result;
}
