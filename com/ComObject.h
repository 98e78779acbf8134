#pragma once
// Interface identifiers bound to interface types, and the reference-counting base that
// implements IUnknown for an object exposing one or more interfaces.
#include "com/ComBase.h"

#include <atomic>
#include <new>

template <class I>
struct InterfaceTraits;  // specialised by LANYX_INTERFACE_ID

/// Binds an interface type to its identifier: LANYX_INTERFACE_ID(IFoo, 0x12345678, 0x1234, ...).
#define LANYX_INTERFACE_ID(I, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)         \
    template <>                                                                  \
    struct InterfaceTraits<I> {                                                  \
        static constexpr IID iid = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}; \
    }

template <class I>
constexpr const IID& IidOf() { return InterfaceTraits<I>::iid; }

template <>
struct InterfaceTraits<IUnknown> {
    static constexpr IID iid = IID_IUnknown;
};

/// QueryInterface through a ComPtr, the interface's identifier taken from its type.
template <class U, class T>
HRESULT QueryTo(T* from, ComPtr<U>* out) {
    if (!from || !out) return E_POINTER;
    return from->QueryInterface(IidOf<U>(), out->PutVoid());
}

/// IUnknown for an object that implements the interfaces Is... (each derived from IUnknown).
/// The count is atomic because worker threads may hold references briefly; the objects
/// themselves are used on the main thread.
template <class... Is>
class ComObject : public Is... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            (TryInterface<Is>(riid, ppv) || ...);
        }
        if (!*ppv) return QueryOtherInterface(riid, ppv);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override {
        ULONG left = --m_refCount;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;
    /// Extra interfaces an object answers for; the result must be AddRef'ed by the override.
    virtual HRESULT QueryOtherInterface(REFIID, void**) { return E_NOINTERFACE; }
    ULONG RefCount() const { return m_refCount.load(); }

private:
    template <class I, class...>
    struct FirstOf {
        using type = I;
    };
    using First = typename FirstOf<Is...>::type;

    template <class I>
    bool TryInterface(REFIID riid, void** ppv) {
        if (riid != IidOf<I>()) return false;
        *ppv = static_cast<I*>(this);
        return true;
    }

    std::atomic<ULONG> m_refCount{1};
};

/// Creates an object with one reference, owned by the returned pointer.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
    return ComPtr<T>::Adopt(new (std::nothrow) T(std::forward<Args>(args)...));
}
