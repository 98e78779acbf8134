/*
 * Keeps the cookie-to-listener list behind each connection point and builds the COM enumerators
 * and look-ups around it. ConnectionList hands out cookies and stores listeners.
 * CreateConnectionEnumerator copies a list snapshot into a SnapshotEnum whose Next adds a
 * reference to each item it returns. FindConnectionPointIn and EnumConnectionPointsIn serve a
 * container's own fixed set of points. AdviseTo and UnadviseFrom work from the other side: they
 * ask a source object for its container, then for the point that matches an interface id.
 */
#include "com/ConnectionPoint.h"

DWORD ConnectionList::Add(ComPtr<IUnknown> sink) {
    // Pre-increment, so the first cookie is 1; once the counter wraps past the DWORD maximum it
    // would yield 0, which is skipped.
    DWORD cookie = ++m_lastCookie;
    if (cookie == 0) cookie = ++m_lastCookie;  // 0 never names a connection
    m_connections.push_back(Connection{cookie, std::move(sink)});
    return cookie;
}

bool ConnectionList::Remove(DWORD cookie) {
    // Linear search in connection order; the first entry with the cookie is the one removed.
    auto it = std::find_if(m_connections.begin(), m_connections.end(), [&](const Connection& c) { return c.cookie == cookie; });
    if (it == m_connections.end()) return false;
    // Release after the list no longer holds the entry: the listener may call back into us.
    ComPtr<IUnknown> sink = std::move(it->sink);
    m_connections.erase(it);
    return true;
}

bool ConnectionList::Contains(DWORD cookie) const {
    return std::any_of(m_connections.begin(), m_connections.end(), [&](const Connection& c) { return c.cookie == cookie; });
}

namespace {

// Enumerator over a fixed list, the shape IEnumConnections and IEnumConnectionPoints share.
// Item is what the list holds; Out is what Next hands out (with a new reference).
template <class IEnum, class Item, class Out>
class SnapshotEnum final : public ComObject<IEnum> {
public:
    using Copy = Out (*)(const Item&);
    SnapshotEnum(std::vector<Item> items, Copy copy) : m_items(std::move(items)), m_copy(copy) {}

    HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
        // A single-item Next may omit fetched; asking for more needs it so the caller learns how
        // many came back.
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && m_pos < m_items.size()) out[n++] = m_copy(m_items[m_pos++]);
        if (fetched) *fetched = n;
        // Running out early gives S_FALSE with *fetched below count, e.g. count 3 with one item
        // left yields n = 1.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        std::size_t left = m_items.size() - m_pos;
        // Clamped so m_pos never passes the end; skipping 5 with 2 left moves to the end and
        // returns S_FALSE.
        m_pos += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnum** out) override {
        if (!out) return E_POINTER;
        // The clone gets its own copy of the items and starts at the same position, so the two
        // then advance independently.
        auto clone = MakeComObject<SnapshotEnum>(m_items, m_copy);
        if (!clone) return E_OUTOFMEMORY;
        clone->m_pos = m_pos;
        *out = clone.Detach();
        return S_OK;
    }

private:
    std::vector<Item> m_items;
    Copy m_copy;
    std::size_t m_pos = 0;
};

CONNECTDATA CopyConnection(const ConnectionList::Connection& c) {
    c.sink->AddRef();
    return CONNECTDATA{c.sink.Get(), c.cookie};
}

IConnectionPoint* CopyPoint(const ComPtr<IConnectionPoint>& p) {
    p->AddRef();
    return p.Get();
}

}  // namespace

HRESULT CreateConnectionEnumerator(const std::vector<ConnectionList::Connection>& connections, IEnumConnections** out) {
    if (!out) return E_POINTER;
    using Enum = SnapshotEnum<IEnumConnections, ConnectionList::Connection, CONNECTDATA>;
    // The enumerator keeps its own copy of the snapshot, so later Advise or Unadvise calls do not
    // change what it yields.
    auto e = MakeComObject<Enum>(connections, &CopyConnection);
    if (!e) return E_OUTOFMEMORY;
    *out = e.Detach();
    return S_OK;
}

HRESULT FindConnectionPointIn(std::initializer_list<IConnectionPoint*> points, REFIID riid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (IConnectionPoint* p : points) {
        IID iid;
        // Null entries are skipped, and a point whose GetConnectionInterface fails does not match;
        // the first match wins.
        if (p && SUCCEEDED(p->GetConnectionInterface(&iid)) && iid == riid) {
            p->AddRef();
            *out = p;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT EnumConnectionPointsIn(std::initializer_list<IConnectionPoint*> points, IEnumConnectionPoints** out) {
    if (!out) return E_POINTER;
    std::vector<ComPtr<IConnectionPoint>> held;
    for (IConnectionPoint* p : points) {
        // Null entries are dropped; each kept point is held by a ComPtr for the enumerator's life.
        if (p) held.emplace_back(p);
    }
    using Enum = SnapshotEnum<IEnumConnectionPoints, ComPtr<IConnectionPoint>, IConnectionPoint*>;
    auto e = MakeComObject<Enum>(std::move(held), &CopyPoint);
    if (!e) return E_OUTOFMEMORY;
    *out = e.Detach();
    return S_OK;
}

namespace {

HRESULT FindPoint(IUnknown* source, REFIID iid, ComPtr<IConnectionPoint>* point) {
    if (!source) return E_INVALIDARG;
    ComPtr<IConnectionPointContainer> container;
    // The source must expose IConnectionPointContainer; the failure code of that query is returned
    // unchanged.
    HRESULT hr = QueryTo(source, &container);
    if (FAILED(hr)) return hr;
    return container->FindConnectionPoint(iid, point->Put());
}

}  // namespace

HRESULT AdviseTo(IUnknown* source, REFIID iid, IUnknown* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    ComPtr<IConnectionPoint> point;
    HRESULT hr = FindPoint(source, iid, &point);
    if (FAILED(hr)) return hr;
    return point->Advise(sink, cookie);
}

HRESULT UnadviseFrom(IUnknown* source, REFIID iid, DWORD cookie) {
    ComPtr<IConnectionPoint> point;
    HRESULT hr = FindPoint(source, iid, &point);
    if (FAILED(hr)) return hr;
    return point->Unadvise(cookie);
}
