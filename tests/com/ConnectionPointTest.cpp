/*
 * Tests `CConnectionPoint`. `Source` is a container owning one point for `ITestEvents`, and it
 * fires events through `NotifyAll`, which calls a lambda on each connected sink. Each `Listener`
 * appends its name to the fixture's shared log and then runs an optional `onEvent` hook. Tests use
 * these hooks to advise or unadvise from inside a notification. The fixture connects listeners
 * through `AdviseTo` on the container, so each connection also exercises `FindConnectionPoint`.
 * The tests pin down connection-order calls, cookie rules, what a pass does when the list changes
 * under it, and the reference the point keeps on its owner.
 */
#include "com/ConnectionPoint.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Interfaces get their identifiers at global scope.
struct ITestEvents : IUnknown {
    virtual HRESULT OnEvent(int value) = 0;

protected:
    // A protected non-virtual destructor stops anyone deleting an object through an interface
    // pointer.
    ~ITestEvents() = default;
};
LANYX_INTERFACE_ID(ITestEvents, 0x17CCD852, 0x98FE, 0x4D33, 0xBD, 0xDA, 0x91, 0x1F, 0x19, 0x6B, 0x9C, 0x5E);

struct IOther : IUnknown {};
// This identifier differs from `ITestEvents`'s, so a lookup by it finds no point.
LANYX_INTERFACE_ID(IOther, 0x17CCD852, 0x98FE, 0x4D33, 0xBD, 0xDA, 0x91, 0x1F, 0x19, 0x6B, 0x9C, 0x5F);

namespace {

class Source final : public ComObject<IConnectionPointContainer> {
public:
    // Both lookups search only the single point `m_point`.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override { return EnumConnectionPointsIn({&m_point}, out); }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        return FindConnectionPointIn({&m_point}, riid, out);
    }
    void Fire(int value) {
        m_point.NotifyAll([&](ITestEvents* sink) { sink->OnEvent(value); });
    }
    CConnectionPoint<ITestEvents>& Point() { return m_point; }
    // Exposes the reference count, so a test can see the reference the found point adds to its
    // owner.
    ULONG Refs() const { return RefCount(); }

private:
    // The point receives its owner. It returns the owner from `GetConnectionPointContainer` and
    // keeps it alive while the point is held.
    CConnectionPoint<ITestEvents> m_point{*this};
};

class Listener final : public ComObject<ITestEvents> {
public:
    Listener(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
    HRESULT OnEvent(int) override {
        m_log->push_back(m_name);
        // The hook runs after the name is logged, so a listener's own entry comes before any
        // entries it causes.
        if (onEvent) onEvent();
        return S_OK;
    }
    std::function<void()> onEvent;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

// Lacks `ITestEvents`, so the point refuses to connect it.
class NotAListener final : public ComObject<IOther> {};

class ConnectionPointTest : public ::testing::Test {
protected:
    ComPtr<Listener> Make(const std::string& name) { return MakeComObject<Listener>(name, &log); }
    DWORD Connect(const ComPtr<Listener>& l) {
        DWORD cookie = 0;
        // Passes the `ITestEvents` interface pointer rather than the `Listener` itself. The
        // returned cookie stays 0 if advising fails.
        EXPECT_EQ(AdviseTo(source.Get(), IidOf<ITestEvents>(), static_cast<ITestEvents*>(l.Get()), &cookie), S_OK);
        return cookie;
    }

    std::vector<std::string> log;
    // Declared after `log`, so it is destroyed first, while the log that the connected listeners
    // still write to exists.
    ComPtr<Source> source = MakeComObject<Source>();
};

TEST_F(ConnectionPointTest, AdviseGivesDistinctCookiesAndUnadviseForgets) {
    auto a = Make("a"), b = Make("b");
    DWORD ca = Connect(a), cb = Connect(b);
    EXPECT_NE(ca, 0u);
    EXPECT_NE(cb, 0u);
    EXPECT_NE(ca, cb);
    source->Fire(1);
    // Sinks are called in the order they were connected.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(UnadviseFrom(source.Get(), IidOf<ITestEvents>(), ca), S_OK);
    // An unadvised cookie is forgotten, so using it again gives `CONNECT_E_NOCONNECTION`.
    EXPECT_EQ(UnadviseFrom(source.Get(), IidOf<ITestEvents>(), ca), CONNECT_E_NOCONNECTION);
    log.clear();
    source->Fire(2);
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));

    auto wrong = MakeComObject<NotAListener>();
    DWORD cookie = 7;
    // The cookie is set to 7 beforehand, to show that a refused `Advise` zeroes it.
    EXPECT_EQ(source->Point().Advise(wrong.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(source->FindConnectionPoint(IidOf<IOther>(), none.Put()), CONNECT_E_NOCONNECTION);
}

TEST_F(ConnectionPointTest, ListenerConnectedDuringNotificationIsCalledOnceInTheSamePass) {
    auto a = Make("a"), b = Make("b"), late = Make("late"), later = Make("later");
    // late connects later from inside its own call: both still hear this notification.
    a->onEvent = [&] {
        // The count guards make each hook connect only once. `a` adds `late` while two are
        // connected, and `late` adds `later` at three. A listener added during a pass is called
        // later in that same pass.
        if (source->Point().ConnectionCount() == 2) Connect(late);
    };
    late->onEvent = [&] {
        if (source->Point().ConnectionCount() == 3) Connect(later);
    };
    Connect(a);
    Connect(b);
    source->Fire(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "late", "later"}));

    log.clear();
    source->Fire(2);
    // With four connected, neither guard matches, so the second pass adds no one.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "late", "later"}));
}

TEST_F(ConnectionPointTest, ListenerDisconnectedBeforeItsTurnIsNotCalled) {
    auto a = Make("a"), b = Make("b"), c = Make("c");
    DWORD ca = Connect(a);
    Connect(b);
    DWORD cc = Connect(c);
    b->onEvent = [&] {
        source->Point().Unadvise(cc);  // a later one
        source->Point().Unadvise(ca);  // one already called: no effect on this pass
    };
    // Unadvising `c` inside `b`'s call may destroy `c` while the pass is still running. This pass
    // must then skip `c`.
    c = nullptr;  // the point now holds c's only reference
    source->Fire(1);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    // Only `b` remains: `c` and `a` were both unadvised during the pass.
    EXPECT_EQ(source->Point().ConnectionCount(), 1u);
}

TEST_F(ConnectionPointTest, ListenerMayDisconnectItselfAndDropItsLastReference) {
    auto a = Make("a");
    DWORD ca = Connect(a);
    // The listener removes itself during its own call, while the point holds its only reference.
    a->onEvent = [&, ca] { source->Point().Unadvise(ca); };
    Listener* raw = a.Get();
    a = nullptr;
    source->Fire(1);  // raw stays alive until its call returns
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
    EXPECT_EQ(source->Point().ConnectionCount(), 0u);
    (void)raw;
}

TEST_F(ConnectionPointTest, PointKeepsItsOwnerAliveAndEnumeratesConnections) {
    auto a = Make("a"), b = Make("b");
    DWORD ca = Connect(a), cb = Connect(b);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(source->FindConnectionPoint(IidOf<ITestEvents>(), point.Put()), S_OK);
    // Two references: the fixture's `source` and the one held on the source's behalf while `point`
    // lives.
    EXPECT_EQ(source->Refs(), 2u);

    ComPtr<IEnumConnections> e;
    ASSERT_EQ(point->EnumConnections(e.Put()), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Asking for three with only two connections gives `S_FALSE` and `fetched` 2. Entries come in
    // connection order with their cookies.
    EXPECT_EQ(e->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, ca);
    EXPECT_EQ(data[1].dwCookie, cb);
    // Each returned `pUnk` carries a reference that the caller must release.
    data[0].pUnk->Release();
    data[1].pUnk->Release();

    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.Put()), S_OK);
    EXPECT_EQ(back.Get(), static_cast<IConnectionPointContainer*>(source.Get()));
    back = nullptr;

    source = nullptr;  // the point's reference keeps the source
    IID iid;
    // The point still answers after the fixture's reference to the source is gone.
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IidOf<ITestEvents>());
}

}  // namespace
