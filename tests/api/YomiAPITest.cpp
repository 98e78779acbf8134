/*
 * Tests for CYomiAPI behind its IYomiAPI, IZRIMAPI, IZRIMAPIMgr and IZRStdApp interfaces.
 * ApiFixture builds each object with a fake app manager whose creation results are scripted, so
 * tests can count creation attempts and read the manager's call log. The tests cover the limit on
 * creation attempts, registration and query calls with their arguments, the stored uin, interface
 * identity, the QueryInfo bag, and the nick taken from the host's window title. They also cover
 * named objects, event sinks with their filters and delivery during changes, per-process server
 * locks, and the stored app name.
 */
#include "ApiTestEnvironment.h"
#include "FakeAppManager.h"
#include "RecordingHostView.h"
#include "api/YomiAPI.h"
#include "api/YomiParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <unistd.h>

namespace {

HWND FakeWindow(std::uintptr_t n) { return reinterpret_cast<HWND>(n); }

/// An event sink: records (object id, event, property) of every delivery and runs `onEvent`.
class CRecordingSink final : public DispatchObject<IDispatch> {
public:
    std::vector<std::string> events;
    // Runs inside a delivery, so tests use it to change the hub's sinks or drop references in the
    // middle of an event.
    std::function<void()> onEvent;

    CRecordingSink() {
        // OnEvent takes dispatch id 1 and three arguments: object id, event number and property.
        Table().Method(u"OnEvent", 1, {VT_VARIANT, VT_I4, VT_VARIANT}, [this](DispatchCall& c) {
            events.push_back(Narrow(c.args[0].Text()) + " " + std::to_string(c.args[1].lVal) + " " +
                             Narrow(c.args[2].Text()));
            if (onEvent) onEvent();
            return S_OK;
        });
    }
};

/// Makes API objects whose app manager comes from a scripted list of creation results.
struct ApiFixture {
    ApiTestFolders folders;
    ComPtr<CFakeAppManager> manager = MakeComObject<CFakeAppManager>();
    // The result for each creation attempt, in order; any attempt past the end of the list gets
    // E_FAIL.
    std::vector<HRESULT> creationResults{S_OK};
    // Counts every request to the factory, including the ones that fail.
    int creations = 0;
    // Process ids the fake liveness check reports as running; only read when trackAlive is set.
    std::set<DWORD> alive;
    bool trackAlive = false;

    ComPtr<IYomiAPI> Make() {
        YomiEnvironment env = folders.Environment([this](IZRAppManager** out) {
            HRESULT hr = creations < static_cast<int>(creationResults.size()) ? creationResults[creations] : E_FAIL;
            ++creations;
            // On success the factory hands out the one shared fake with an AddRef for the
            // reference it gives away, so every object made here logs into the same manager.
            if (SUCCEEDED(hr)) {
                *out = manager.Get();
                manager->AddRef();
            }
            return hr;
        });
        // The platform's files are the set-up tests' business; these tests keep to the logic.
        env.registry = nullptr;
        // Without trackAlive, the environment keeps its own process check.
        if (trackAlive) env.processAlive = [this](DWORD pid) { return alive.count(pid) != 0; };
        return MakeApiObject<IYomiAPI, CYomiAPI>(std::move(env));
    }
};

// The result is null when the interface is not answered, which tests use both to fetch an
// interface and to check that it is absent.
template <class I>
ComPtr<I> As(IUnknown* object) {
    ComPtr<I> out;
    object->QueryInterface(IidOf<I>(), out.PutVoid());
    return out;
}

CVariant Text(const char16_t* t) { return CVariant(t); }

// Builds a zero-based VT_BSTR SAFEARRAY. Each temporary BSTR is freed because SafeArrayPutElement
// stores its own copy.
CVariant StringArray(std::initializer_list<const char16_t*> items) {
    CVariant v;
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(items.size()));
    LONG i = 0;
    for (const char16_t* item : items) {
        BSTR b = SysAllocString(item);
        SafeArrayPutElement(array, &i, b);
        SysFreeString(b);
        ++i;
    }
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = array;
    return v;
}

}  // namespace

TEST(YomiAPITest, TheAppManagerIsCreatedAtMostTwiceAndKept) {
    struct Row {
        const char* what;
        std::vector<HRESULT> results;
        int creations;
        bool held;
    };
    // Creation runs while the object is made. A failure leads to one retry, and a third result is
    // never asked for, even when it would succeed.
    const Row rows[] = {
        {"first attempt works", {S_OK}, 1, true},
        {"second attempt works", {E_FAIL, S_OK}, 2, true},
        {"both fail: no third", {E_FAIL, E_FAIL, S_OK}, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ApiFixture f;
        f.creationResults = row.results;
        ComPtr<IYomiAPI> api = f.Make();
        ASSERT_TRUE(api);
        EXPECT_EQ(f.creations, row.creations);
        ComPtr<IZRIMAPIMgr> mgr = As<IZRIMAPIMgr>(api.Get());
        CBstr uin(u"40001");
        // Registering later never creates the manager again.
        HRESULT hr = mgr->Register(uin.Get(), 40001);
        // Without a held manager, Register fails with E_FAIL.
        EXPECT_EQ(hr, row.held ? S_OK : E_FAIL);
        EXPECT_EQ(f.creations, row.creations);
    }
}

TEST(YomiAPITest, AFactoryThatThrowsLeavesTheObjectWithoutManager) {
    ApiFixture f;
    // The factory throws, yet the object is still made; its later manager calls then fail with
    // E_FAIL.
    YomiEnvironment env = f.folders.Environment([](IZRAppManager**) -> HRESULT { throw std::runtime_error("boom"); });
    ComPtr<IZRIMAPIMgr> mgr = MakeApiObject<IZRIMAPIMgr, CYomiAPI>(std::move(env));
    ASSERT_TRUE(mgr);
    CBstr uin(u"1");
    EXPECT_EQ(mgr->Login(uin.Get(), 1), E_FAIL);
}

TEST(YomiAPITest, RegistrationCallsCarryTheirArguments) {
    ApiFixture f;
    ComPtr<IYomiAPI> api = f.Make();
    ComPtr<IZRIMAPIMgr> mgr = As<IZRIMAPIMgr>(api.Get());
    const std::string pid = std::to_string(getpid());
    CBstr uin(u"40001");
    CBstr name(u"Lanyx");
    ASSERT_EQ(mgr->SetAppName(name.Get()), S_OK);

    // A successful login leaves the stored uin alone.
    ASSERT_EQ(mgr->Login(uin.Get(), 40001), S_OK);
    // A failed login falls back to the full registration, which stores the uin.
    f.manager->loginResult = E_FAIL;
    // The failing registration's HRESULT comes back from Login unchanged.
    f.manager->registerResult = MakeHResult(0x80040001u);
    EXPECT_EQ(mgr->Login(uin.Get(), 40001), MakeHResult(0x80040001u));

    LONG out = 77;
    f.manager->queryValue = 3;
    // Query returns the fake's queryValue through `out`; the fourth argument shows up in the
    // PrepareQuery line (9, then 2).
    ASSERT_EQ(mgr->Query(1, 0, &out, 9), S_OK);
    EXPECT_EQ(out, 3);
    ASSERT_EQ(mgr->Query(1, 1, &out, 2), S_OK);

    // Expected log: the successful login, then the failed login followed by its RegisterApp
    // fallback carrying this process's id, then one PrepareQuery and Query pair for each Query
    // call.
    EXPECT_EQ(f.manager->calls, (std::vector<std::string>{
                                    "LoginApp Lanyx 40001 40001",
                                    "LoginApp Lanyx 40001 40001",
                                    "RegisterApp " + pid + " wnd 40001 40001 0 3 Gorlan",
                                    "PrepareQuery Lanyx 000 4 9",
                                    "Query Lanyx 1 0 000 5",
                                    "PrepareQuery Lanyx 000 4 2",
                                    "Query Lanyx 1 1 000 7",
                                }));
    // The manager last received this object's IZRIMAPI pointer.
    EXPECT_EQ(f.manager->lastApp, As<IZRIMAPI>(api.Get()).Get());
}

TEST(YomiAPITest, TheStoredUinFollowsRegisterNotASuccessfulLogin) {
    ApiFixture f;
    ComPtr<IYomiAPI> api = f.Make();
    ComPtr<IZRIMAPIMgr> mgr = As<IZRIMAPIMgr>(api.Get());
    // Reads the "Uin" entry from a fresh QueryInfo bag.
    auto uinOf = [&] {
        CVariant info;
        EXPECT_EQ(api->QueryInfo(&info), S_OK);
        ComPtr<IYomiParams> bag = As<IYomiParams>(info.pdispVal);
        CVariant uin;
        bag->get_Value(Text(u"Uin"), &uin);
        return uin.lVal;
    };
    CBstr one(u"11"), two(u"22");
    ASSERT_EQ(mgr->Register(one.Get(), 11), S_OK);
    EXPECT_EQ(uinOf(), 11);
    ASSERT_EQ(mgr->Login(two.Get(), 22), S_OK);
    // A successful Login with 22 leaves 11 stored.
    EXPECT_EQ(uinOf(), 11);
    f.manager->loginResult = E_FAIL;
    mgr->Login(two.Get(), 22);
    EXPECT_EQ(uinOf(), 22);
}

TEST(YomiAPITest, QueryAndRegisterCheckTheirArguments) {
    struct Row {
        const char* what;
        bool withManager;
        LONG a, b, c;
        bool nullOut;
        HRESULT result;
    };
    const Row rows[] = {
        {"null out", true, 1, 0, 1, true, E_INVALIDARG},
        {"c zero", true, 1, 0, 0, false, E_INVALIDARG},
        {"a and b zero", true, 0, 0, 1, false, E_INVALIDARG},
        {"no manager", false, 1, 0, 1, false, E_FAIL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ApiFixture f;
        // Two failures use up both creation attempts, so the object has no manager.
        if (!row.withManager) f.creationResults = {E_FAIL, E_FAIL};
        ComPtr<IZRIMAPIMgr> mgr = As<IZRIMAPIMgr>(f.Make().Get());
        LONG out = 55;
        EXPECT_EQ(mgr->Query(row.a, row.b, row.nullOut ? nullptr : &out, row.c), row.result);
        // Whenever `out` is given and c is non-zero, it is set to 0 before the failure; the
        // remaining rows are "a and b zero" and "no manager".
        if (!row.nullOut && row.c != 0) {
            EXPECT_EQ(out, 0);
        }
        if (row.withManager) {
            EXPECT_TRUE(f.manager->calls.empty());
        }
    }
}

TEST(YomiAPITest, SwitchingWebPresenceOffUnregistersAndSoDoesTheEnd) {
    ApiFixture f;
    {
        ComPtr<IYomiAPI> api = f.Make();
        ComPtr<IZRIMAPI> imapi = As<IZRIMAPI>(api.Get());
        CBstr uin(u"5");
        // Register is the first manager call. Enabling web presence adds no call, and switching it
        // off adds one UnregisterApp.
        As<IZRIMAPIMgr>(api.Get())->Register(uin.Get(), 5);
        EXPECT_EQ(imapi->EnableVBZ(1), S_OK);
        EXPECT_EQ(imapi->EnableVBZ(0), S_OK);
        EXPECT_EQ(f.manager->calls.size(), 2u);
    }
    // Releasing the object at the end of the block unregisters again, giving a third entry.
    ASSERT_EQ(f.manager->calls.size(), 3u);
    EXPECT_EQ(f.manager->calls[1], "UnregisterApp");
    EXPECT_EQ(f.manager->calls[2], "UnregisterApp");
}

TEST(YomiAPITest, InterfacesAreAnsweredAsTheClientExpects) {
    ApiFixture f;
    ComPtr<IYomiAPI> api = f.Make();
    ComPtr<IZRIMAPI> imapi = As<IZRIMAPI>(api.Get());
    ComPtr<IZRStdApp> std = As<IZRStdApp>(api.Get());
    ComPtr<IDispatch> disp = As<IDispatch>(api.Get());
    ASSERT_TRUE(imapi && std && disp && As<IZRIMAPIMgr>(api.Get()));
    // IZRStdApp and IZRIMAPI come back as the same pointer, and IDispatch is IZRIMAPI's own
    // dispatch base.
    EXPECT_EQ(static_cast<void*>(std.Get()), static_cast<void*>(imapi.Get()));
    EXPECT_EQ(static_cast<void*>(disp.Get()), static_cast<void*>(static_cast<IDispatch*>(imapi.Get())));
    // Both paths lead to the same IUnknown.
    EXPECT_EQ(As<IUnknown>(imapi.Get()).Get(), As<IUnknown>(api.Get()).Get());
    // The object does not answer IYomiParams.
    EXPECT_FALSE(As<IYomiParams>(api.Get()));

    // Name-based calls work through the object's IDispatch.
    CVariant count;
    // A new object has a lock count of 0.
    ASSERT_EQ(InvokeByName(disp.Get(), u"GetLockCount", DISPATCH_METHOD, {}, &count), S_OK);
    EXPECT_EQ(count.lVal, 0);
    EXPECT_EQ(imapi->Initialize(), S_OK);
}

TEST(YomiAPITest, QueryInfoGivesTheIdentity) {
    ApiFixture f;
    ComPtr<IYomiAPI> api = f.Make();
    CVariant info;
    ASSERT_EQ(api->QueryInfo(&info), S_OK);
    ASSERT_EQ(info.vt, VT_DISPATCH);
    ComPtr<IYomiParams> bag = As<IYomiParams>(info.pdispVal);
    ASSERT_TRUE(bag);
    LONG count = 0;
    bag->get_Count(&count);
    // The bag has 13 entries; the values below are those of an object with no uin registered and
    // no host.
    EXPECT_EQ(count, 13);
    auto value = [&](const char16_t* key) {
        CVariant v;
        bag->get_Value(Text(key), &v);
        return v;
    };
    EXPECT_EQ(value(u"Uin").lVal, 0);
    EXPECT_EQ(value(u"UUin").lVal, 0);
    EXPECT_EQ(value(u"AppType").vt, VT_I2);
    EXPECT_EQ(value(u"AppType").iVal, 1);
    EXPECT_EQ(value(u"Version").lVal, 101);
    EXPECT_EQ(value(u"BuildNo").lVal, 5528);
    EXPECT_EQ(value(u"Stat").iVal, 10);
    EXPECT_EQ(value(u"Face").lVal, 0);
    EXPECT_EQ(value(u"ProcessID").lVal, static_cast<LONG>(getpid()));
    EXPECT_EQ(value(u"Nick").Text(), u"Lanyx");
    EXPECT_EQ(value(u"EmailAccount").Text(), u"");
    const std::string folder = f.folders.Root() + "/client";
    // RunPath is the client path, and both face bitmaps lie in root/client.
    EXPECT_EQ(Narrow(value(u"RunPath").Text()), f.folders.ClientPath());
    EXPECT_EQ(Narrow(value(u"NormalFacePath").Text()), folder + "/Lanyx.bmp");
    EXPECT_EQ(Narrow(value(u"SmallFacePath").Text()), folder + "/LanyxS.bmp");
}

TEST(YomiAPITest, TheNickComesFromTheMainWindowAndVanishesWhileWebPresenceIsOff) {
    struct Row {
        const char* what;
        std::u16string title;
        ULONG uin;
        std::u16string nick;
    };
    // The title loses every copy of the uin's decimal text and every bracket. "Shop(40001) Agent
    // 40001" with uin 40001 becomes "Shop Agent ", and with uin 0, "Agent 10(0)" loses each '0'
    // and both brackets, leaving "Agent 1".
    const Row rows[] = {
        {"uin zero removes every 0", u"Agent 10(0)", 0, u"Agent 1"},
        {"uin and brackets removed", u"Shop(40001) Agent 40001", 40001, u"Shop Agent "},
        {"no uin in the title", u"(Alice)", 7, u"Alice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ApiFixture f;
        ComPtr<IYomiAPI> api = f.Make();
        ComPtr<CRecordingHostView> view = MakeComObject<CRecordingHostView>();
        view->mainWnd = FakeWindow(0x42);
        view->title = row.title;
        ComPtr<IZRIMAPI> imapi = As<IZRIMAPI>(api.Get());
        // The host supplies the main window whose title GetAppInfo reads.
        ASSERT_EQ(imapi->SetHost(static_cast<ILanyxHTMLView*>(view.Get())), S_OK);
        CBstr uinText(u"x");
        // The numeric uin is what gets stripped from the title, as the rows show.
        As<IZRIMAPIMgr>(api.Get())->Register(uinText.Get(), row.uin);

        ComPtr<IZRData> data;
        ASSERT_EQ(imapi->GetAppInfo(data.Put()), S_OK);
        std::u16string nick;
        ASSERT_TRUE(Util::Data::GetText(data.Get(), u"strNick", &nick));
        EXPECT_EQ(nick, row.nick);

        // Off with a main window: an empty app-info bag, and QueryInfo's keys all empty.
        imapi->EnableVBZ(0);
        ASSERT_EQ(imapi->GetAppInfo(data.Put()), S_OK);
        EXPECT_EQ(data->GetCount(), 0u);
        CVariant info;
        ASSERT_EQ(api->QueryInfo(&info), S_OK);
        ComPtr<IYomiParams> bag = As<IYomiParams>(info.pdispVal);
        LONG count = 0;
        bag->get_Count(&count);
        EXPECT_EQ(count, 13);
        CVariant version;
        bag->get_Value(Text(u"Version"), &version);
        // Version reads 0 here, where it reads 101 with web presence on.
        EXPECT_EQ(version.lVal, 0);
    }
}

TEST(YomiAPITest, SetHostKeepsThePreviousMainWindowWhenTheNewHostHasNone) {
    ApiFixture f;
    ComPtr<IYomiAPI> api = f.Make();
    ComPtr<IZRIMAPI> imapi = As<IZRIMAPI>(api.Get());
    ComPtr<CRecordingHostView> view = MakeComObject<CRecordingHostView>();
    view->mainWnd = FakeWindow(0x42);
    view->title = u"Desk";
    imapi->SetHost(static_cast<ILanyxHTMLView*>(view.Get()));
    imapi->SetHost(nullptr);  // VBZ on again, main window kept; no host to read the title from
    ComPtr<IZRData> data;
    ASSERT_EQ(imapi->GetAppInfo(data.Put()), S_OK);
    std::u16string nick;
    ASSERT_TRUE(Util::Data::GetText(data.Get(), u"strNick", &nick));
    // strNick is present but empty, so this is not the empty bag of the switched-off state.
    EXPECT_EQ(nick, u"");
    EXPECT_EQ(imapi->GetAppInfo(nullptr), E_INVALIDARG);
}

TEST(YomiAPITest, NamedObjects) {
    ApiFixture f;
    ComPtr<IYomiAPI> api = f.Make();
    ComPtr<CRecordingHostView> view = MakeComObject<CRecordingHostView>();
    view->mainWnd = FakeWindow(0x42);
    ComPtr<IZRIMAPI> imapi = As<IZRIMAPI>(api.Get());
    imapi->SetHost(static_cast<ILanyxHTMLView*>(view.Get()));

    ComPtr<IDispatch> object;
    // Object names are case-sensitive: "property" is not implemented, while "Property" gives an
    // empty bag.
    EXPECT_EQ(api->GetObj(Text(u"property"), object.Put()), E_NOTIMPL);
    ASSERT_EQ(api->GetObj(Text(u"Property"), object.Put()), S_OK);
    LONG count = -1;
    As<IYomiParams>(object.Get())->get_Count(&count);
    EXPECT_EQ(count, 0);
    // A non-string name is an argument error rather than an unknown name.
    EXPECT_EQ(api->GetObj(CVariant(LONG{1}), object.Put()), E_INVALIDARG);
    EXPECT_EQ(api->GetObj(Text(u"Property"), nullptr), E_INVALIDARG);

    // The web-presence object reaches the host's page.
    ASSERT_EQ(api->GetObj(Text(u"WebPresence"), object.Put()), S_OK);
    ComPtr<IYomiObject> presence = As<IYomiObject>(object.Get());
    ASSERT_TRUE(presence);
    ComPtr<IYomiParams> bag = CYomiParams::Create();
    bag->put_Value(Text(u"WebPresencePara"), Text(u"uin=9&service=1&sigt=aa&sigu=bb"));
    CVariant result;
    // The object from GetObj is already tied to the host set above, so the request reaches the
    // view's page.
    EXPECT_EQ(presence->Call(1, CVariant(static_cast<IDispatch*>(bag.Get())), &result), S_OK);
    ASSERT_EQ(view->calls.size(), 1u);
    EXPECT_EQ(view->calls[0].args[2].ulVal, 9u);

    CBstr wrongCase(u"webpresence");
    // GetObject on IZRIMAPI also matches case exactly, and a null name counts as unknown.
    EXPECT_EQ(imapi->GetObject(wrongCase.Get(), object.Put()), E_NOTIMPL);
    EXPECT_EQ(imapi->GetObject(nullptr, object.Put()), E_NOTIMPL);
}

TEST(YomiAPITest, CallOneShowsTheMessageThroughTheHost) {
    ApiFixture f;
    ComPtr<IYomiAPI> api = f.Make();
    ComPtr<CRecordingHostView> view = MakeComObject<CRecordingHostView>();
    As<IZRIMAPI>(api.Get())->SetHost(static_cast<ILanyxHTMLView*>(view.Get()));
    CVariant result;
    // Call 1 shows a message box through the host, with caption "Prompt" and type 48, and
    // succeeds.
    EXPECT_EQ(api->Call(1, CVariant(), &result), S_OK);
    EXPECT_EQ(view->steps, (std::vector<std::string>{"messagebox Out Call IYomiAPI|Prompt|48"}));
    // Every other entry point tried here is unimplemented.
    EXPECT_EQ(api->Call(2, CVariant(), &result), E_NOTIMPL);
    EXPECT_EQ(api->SetInfo(CVariant()), E_NOTIMPL);
    EXPECT_EQ(api->AddAPIObject(CVariant(), nullptr), E_NOTIMPL);
}

TEST(YomiAPITest, SinksAndFilters) {
    ApiFixture f;
    ComPtr<IYomiAPI> api = f.Make();
    ComPtr<CRecordingSink> sink = MakeComObject<CRecordingSink>();
    LONG first = 0, second = 0;
    ASSERT_EQ(api->AddEventSink(sink.Get(), &first), S_OK);
    ASSERT_EQ(api->AddEventSink(sink.Get(), &second), S_OK);
    // Adding the same sink twice gives the same cookie, and RemoveEventSink below takes only the
    // first record.
    EXPECT_EQ(first, second);
    EXPECT_EQ(api->AddEventSink(nullptr, &first), E_INVALIDARG);
    EXPECT_EQ(api->AddEventSink(sink.Get(), nullptr), E_INVALIDARG);

    // With an unknown cookie, setting a filter gives S_FALSE, and reading one gives S_OK with a
    // mask of 0.
    EXPECT_EQ(api->SetEventFilter(first + 1, Text(u"Chat"), 0, CVariant(), 1), S_FALSE);
    LONG mask = 9;
    EXPECT_EQ(api->GetEventFilter(first + 1, Text(u"Chat"), 0, CVariant(), &mask), S_OK);
    EXPECT_EQ(mask, 0);
    // A non-string object id is an argument error.
    EXPECT_EQ(api->SetEventFilter(first, CVariant(LONG{1}), 0, CVariant(), 1), E_INVALIDARG);

    // The first record wants events 0x6 of "Chat"; by sub-object, "Room" wants 0x1.
    ASSERT_EQ(api->SetEventFilter(first, Text(u"Chat"), 0, CVariant(), 0x6), S_OK);
    ASSERT_EQ(api->SetEventFilter(first, Text(u"Chat"), 1, Text(u"Room"), 0x1), S_OK);
    ASSERT_EQ(api->GetEventFilter(first, Text(u"Chat"), 0, Text(u"Room"), &mask), S_OK);
    EXPECT_EQ(mask, 0x1);  // the filter's own flag decides, not the argument
    ASSERT_EQ(api->SetEventFilter(first, Text(u"Chat"), 0, CVariant(), 0x6), S_OK);
    // Each Set replaces the record's filter for "Chat", so the query now sees flag 0 and mask 0x6
    // whatever sub-object it names.
    ASSERT_EQ(api->GetEventFilter(first, Text(u"Chat"), 1, Text(u"Room"), &mask), S_OK);
    EXPECT_EQ(mask, 0x6);

    // With the filter at 0x6, bit 0x2 counts as registered and 0x1 does not.
    EXPECT_EQ(api->IsEventRegistered(Text(u"Chat"), CVariant(), 0x2), S_OK);
    EXPECT_EQ(api->IsEventRegistered(Text(u"Chat"), CVariant(), 0x1), E_FAIL);
    EXPECT_EQ(api->IsEventRegistered(Text(u"chat"), CVariant(), 0x2), E_FAIL);  // ids are case-sensitive
    ASSERT_EQ(api->SetEventFilter(first, Text(u"Chat"), 1, Text(u"Room"), 0x1), S_OK);
    // Against the "Room" filter, a sub-object list matches when any of its entries is "Room"; a
    // list without it, or no list, does not match.
    EXPECT_EQ(api->IsEventRegistered(Text(u"Chat"), StringArray({u"Hall", u"Room"}), 0x1), S_OK);
    EXPECT_EQ(api->IsEventRegistered(Text(u"Chat"), StringArray({u"Hall"}), 0x1), E_FAIL);
    EXPECT_EQ(api->IsEventRegistered(Text(u"Chat"), CVariant(), 0x1), E_FAIL);

    // Only the first fire reaches the sink: the second names no sub-object, which the "Room"
    // filter does not match.
    ASSERT_EQ(api->FireEvent(Text(u"Chat"), StringArray({u"Room"}), 0x1, Text(u"hello")), S_OK);
    ASSERT_EQ(api->FireEvent(Text(u"Chat"), CVariant(), 0x1, Text(u"nobody")), S_OK);
    EXPECT_EQ(sink->events, (std::vector<std::string>{"Chat 1 hello"}));

    // Removing by cookie takes the first record: its filters go with it.
    EXPECT_EQ(api->RemoveEventSink(first), S_FALSE);
    EXPECT_EQ(api->IsEventRegistered(Text(u"Chat"), StringArray({u"Room"}), 0x1), E_FAIL);
    // An unknown cookie also gives S_FALSE.
    EXPECT_EQ(api->RemoveEventSink(12345), S_FALSE);
}

TEST(YomiAPITest, SinksRemovedDuringDeliveryAreNeverUsed) {
    ApiFixture f;
    ComPtr<IYomiAPI> api = f.Make();
    ComPtr<CRecordingSink> a = MakeComObject<CRecordingSink>();
    LONG cookieA = 0, cookieB = 0, cookieC = 0;
    api->AddEventSink(a.Get(), &cookieA);
    api->SetEventFilter(cookieA, Text(u"Obj"), 0, CVariant(), 1);
    ComPtr<CRecordingSink> added = MakeComObject<CRecordingSink>();
    {
        // b and c are held by the hub alone: removing them frees them.
        ComPtr<CRecordingSink> b = MakeComObject<CRecordingSink>();
        ComPtr<CRecordingSink> c = MakeComObject<CRecordingSink>();
        api->AddEventSink(b.Get(), &cookieB);
        api->AddEventSink(c.Get(), &cookieC);
        api->SetEventFilter(cookieB, Text(u"Obj"), 0, CVariant(), 1);
        api->SetEventFilter(cookieC, Text(u"Obj"), 0, CVariant(), 1);
        // c must never run, because b removes it before delivery reaches it.
        c->onEvent = [] { ADD_FAILURE() << "a removed sink was called"; };
        // b, while it runs, removes itself and c, and adds a new sink.
        b->onEvent = [&] {
            api->RemoveEventSink(cookieB);
            api->RemoveEventSink(cookieC);
            LONG cookie = 0;
            api->AddEventSink(added.Get(), &cookie);
            api->SetEventFilter(cookie, Text(u"Obj"), 0, CVariant(), 1);
        };
    }
    ASSERT_EQ(api->FireEvent(Text(u"Obj"), CVariant(), 1, Text(u"p")), S_OK);
    // a, added before b, still receives the event.
    EXPECT_EQ(a->events.size(), 1u);
    EXPECT_TRUE(added->events.empty());  // it came after the snapshot
    ASSERT_EQ(api->FireEvent(Text(u"Obj"), CVariant(), 1, Text(u"q")), S_OK);
    // On the next fire the sink added during delivery is included, and c stays silent.
    EXPECT_EQ(added->events, (std::vector<std::string>{"Obj 1 q"}));
}

TEST(YomiAPITest, ASinkMayDropTheLastReferenceToTheHub) {
    ApiFixture f;
    // Detach leaves the test holding the only outside reference as a raw pointer, which the first
    // sink releases during delivery.
    IYomiAPI* api = f.Make().Detach();
    ComPtr<CRecordingSink> sink = MakeComObject<CRecordingSink>();
    ComPtr<CRecordingSink> later = MakeComObject<CRecordingSink>();
    LONG cookie = 0;
    api->AddEventSink(sink.Get(), &cookie);
    api->SetEventFilter(cookie, Text(u"Obj"), 0, CVariant(), 1);
    // `cookie` is reused for the second sink's filter.
    api->AddEventSink(later.Get(), &cookie);
    api->SetEventFilter(cookie, Text(u"Obj"), 0, CVariant(), 1);
    sink->onEvent = [&] { api->Release(); };
    // The second sink still gets the event after the first one dropped the last reference, so
    // delivery must keep the hub alive until it ends.
    EXPECT_EQ(api->FireEvent(Text(u"Obj"), CVariant(), 1, Text(u"x")), S_OK);
    EXPECT_EQ(later->events.size(), 1u);
}

TEST(YomiAPITest, LocksArePerProcessAndDeadProcessesAreDropped) {
    ApiFixture f;
    f.trackAlive = true;
    // Only pids 100 and 200 count as running in the fake check.
    f.alive = {100, 200};
    ComPtr<IYomiAPI> api = f.Make();
    LONG count = 0;
    api->LockServer(100);
    api->LockServer(100);
    api->LockServer(200);
    api->LockServer(300);  // not running
    ASSERT_EQ(api->GetLockCount(&count), S_OK);
    // Two locks by 100 and one by 200 give 3; the lock for 300 is not counted because that process
    // is not running.
    EXPECT_EQ(count, 3);
    api->UnlockServer(100);
    api->UnlockServer(999);  // never locked: still counts down
    ASSERT_EQ(api->GetLockCount(&count), S_OK);
    // Traced: one unlock of 100 gives 2, and the unlock for 999 still counts down, giving 1.
    EXPECT_EQ(count, 1);
    f.alive.erase(200);
    ASSERT_EQ(api->GetLockCount(&count), S_OK);
    // With 200 gone its lock is dropped: 100's one remaining lock minus the 999 unlock leaves 0.
    EXPECT_EQ(count, 0);
    api->UnlockServer(100);
    api->UnlockServer(100);
    ASSERT_EQ(api->GetLockCount(&count), S_OK);
    // Two more unlocks of 100 take the count from 0 to -2, and negative counts are reported as
    // they are.
    EXPECT_EQ(count, -2);
    EXPECT_EQ(api->GetLockCount(nullptr), E_INVALIDARG);
}

TEST(YomiAPITest, SetAppNameKeepsACopy) {
    ApiFixture f;
    ComPtr<IZRIMAPIMgr> mgr = As<IZRIMAPIMgr>(f.Make().Get());
    BSTR name = SysAllocString(u"First");
    ASSERT_EQ(mgr->SetAppName(name), S_OK);
    SysFreeString(name);  // the object's copy stays valid
    LONG out = 0;
    mgr->Query(1, 0, &out, 1);
    // A null name is accepted and appears as "<null>" in the manager's log.
    ASSERT_EQ(mgr->SetAppName(nullptr), S_OK);
    mgr->Query(1, 0, &out, 1);
    // Each Query makes two manager calls, PrepareQuery then Query, so the second Query's
    // PrepareQuery is at index 2.
    ASSERT_GE(f.manager->calls.size(), 4u);
    EXPECT_EQ(f.manager->calls[0], "PrepareQuery First 000 4 1");
    EXPECT_EQ(f.manager->calls[2], "PrepareQuery <null> 000 4 1");
}
