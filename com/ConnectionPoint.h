#pragma once
// Connection points: an object offers an outgoing (event) interface; listeners connect with
// Advise and get a cookie, disconnect with Unadvise. CConnectionPoint<ISink> is the point
// itself, a part of its owning object (it shares the owner's reference count).
#include "com/ComObject.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

struct IConnectionPointContainer;
struct IConnectionPoint;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
    virtual HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** out) = 0;

protected:
    ~IEnumConnections() = default;
};
LANYX_INTERFACE_ID(IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

protected:
    ~IConnectionPoint() = default;
};
LANYX_INTERFACE_ID(IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};
LANYX_INTERFACE_ID(IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) = 0;

protected:
    ~IConnectionPointContainer() = default;
};
LANYX_INTERFACE_ID(IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

/// The connections of one point: cookie -> listener, in the order they connected. Cookies
/// start at 1 and are never reused while the point lives.
class ConnectionList {
public:
    struct Connection {
        DWORD cookie;
        ComPtr<IUnknown> sink;  // holds the interface of the point's type, stored as IUnknown
    };

    DWORD Add(ComPtr<IUnknown> sink);
    /// False when no connection has that cookie.
    bool Remove(DWORD cookie);
    bool Contains(DWORD cookie) const;
    /// A copy: the callers keep their listeners alive while they call them.
    std::vector<Connection> Snapshot() const { return m_connections; }
    std::size_t Size() const { return m_connections.size(); }

private:
    std::vector<Connection> m_connections;
    DWORD m_lastCookie = 0;
};

/// Builds an enumerator over a snapshot of connections (each entry AddRef'ed for the caller).
HRESULT CreateConnectionEnumerator(const std::vector<ConnectionList::Connection>& connections, IEnumConnections** out);
/// FindConnectionPoint over a fixed set of points.
HRESULT FindConnectionPointIn(std::initializer_list<IConnectionPoint*> points, REFIID riid, IConnectionPoint** out);
/// EnumConnectionPoints over a fixed set of points.
HRESULT EnumConnectionPointsIn(std::initializer_list<IConnectionPoint*> points, IEnumConnectionPoints** out);

/// Connection point for listeners of interface ISink. It lives inside its owner (the container
/// object) and forwards AddRef/Release to it, so a held point keeps its owner alive.
template <class ISink>
class CConnectionPoint final : public IConnectionPoint {
public:
    explicit CConnectionPoint(IConnectionPointContainer& owner) : m_owner(owner) {}
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IidOf<IConnectionPoint>()) return E_NOINTERFACE;
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_owner.AddRef(); }
    ULONG Release() override { return m_owner.Release(); }

    HRESULT GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        *iid = IidOf<ISink>();
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (!out) return E_POINTER;
        *out = &m_owner;
        m_owner.AddRef();
        return S_OK;
    }
    /// CONNECT_E_CANNOTCONNECT when the listener does not implement ISink.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        ComPtr<ISink> typed;
        if (FAILED(QueryTo(sink, &typed)) || !typed) return CONNECT_E_CANNOTCONNECT;
        // Stored as IUnknown* but pointing at the ISink part, so Listeners() can cast back.
        *cookie = m_list.Add(ComPtr<IUnknown>(static_cast<IUnknown*>(typed.Get())));
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override { return m_list.Remove(cookie) ? S_OK : CONNECT_E_NOCONNECTION; }
    HRESULT EnumConnections(IEnumConnections** out) override { return CreateConnectionEnumerator(m_list.Snapshot(), out); }

    /// Calls `call(ISink*)` for every listener by the rule for notifications: each listener
    /// connected at the start is called once; then the connections are looked at again and any
    /// listener connected meanwhile and not yet called is called, until a pass finds none. A
    /// listener disconnected before its turn is not called. Listeners may connect and
    /// disconnect (themselves or others) from inside the call.
    template <class F>
    void NotifyAll(F&& call) {
        std::vector<DWORD> called;
        for (;;) {
            bool any = false;
            for (const auto& c : m_list.Snapshot()) {
                if (std::find(called.begin(), called.end(), c.cookie) != called.end()) continue;
                if (!m_list.Contains(c.cookie)) continue;  // disconnected by an earlier listener
                called.push_back(c.cookie);
                any = true;
                call(static_cast<ISink*>(c.sink.Get()));
            }
            if (!any) break;
        }
    }

    std::size_t ConnectionCount() const { return m_list.Size(); }

private:
    IConnectionPointContainer& m_owner;
    ConnectionList m_list;
};

/// Connects `sink` to the point for `iid` of `source` (the AtlAdvise pattern).
HRESULT AdviseTo(IUnknown* source, REFIID iid, IUnknown* sink, DWORD* cookie);
HRESULT UnadviseFrom(IUnknown* source, REFIID iid, DWORD cookie);
