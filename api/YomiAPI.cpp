/*
 * CYomiAPI is the scriptable IM API object. The constructor builds its dispatch table, makes a
 * helper window and runs GetAppManager, which prepares the platform, obtains an app manager
 * (retrying once after starting the platform service) and then signals the pre-load event. Scripts
 * reach the IYomiAPI methods through the table, while the host sets the view, uin and app name
 * through IZRIMAPI and IZRIMAPIMgr; GetAppInfo, Nick, GetObject and the manager calls read them.
 * Event sinks and their filters live in m_sinks, and server locks are counted per process id.
 */
#include "api/YomiAPI.h"

#include "api/AppManagerProxy.h"
#include "api/WebPresenceAPI.h"
#include "api/YomiParams.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "platform/registry/Registry.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kSource = "IMAPI";

/// The text of a VT_BSTR; false for another type or a null text.
bool BstrArg(const VARIANT& v, std::u16string* out) {
    if (v.vt != VT_BSTR || !v.bstrVal) return false;
    *out = std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
    return true;
}

/// A sub-object id read as text whatever its type (a null or non-text value reads as "").
std::u16string SubObjectText(const VARIANT& v) {
    // A BSTR is taken as it is; other types go through VariantChangeType. A failed conversion
    // gives "", which then matches the filter stored under "".
    if (v.vt == VT_BSTR) return v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
    CVariant text;
    if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return {};
    return std::u16string(text.Text());
}

/// The elements of a one-dimensional BSTR array; none for anything else.
std::vector<std::u16string> SubObjectIds(const VARIANT& v) {
    std::vector<std::u16string> ids;
    // Only a one-dimensional BSTR array qualifies; a single BSTR or any other type gives an empty
    // list.
    if (v.vt != (VT_ARRAY | VT_BSTR) || !v.parray || SafeArrayGetDim(v.parray) != 1) return ids;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(v.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(v.parray, 1, &upper))) return ids;
    for (LONG i = lower; i <= upper; ++i) {
        BSTR item = nullptr;
        // An element that cannot be read is skipped, so the list may be shorter than the array.
        if (FAILED(SafeArrayGetElement(v.parray, &i, &item))) continue;
        ids.emplace_back(item ? std::u16string(item, SysStringLen(item)) : std::u16string());
        // SafeArrayGetElement hands over a copy of the BSTR, which is freed once its text is
        // stored.
        SysFreeString(item);
    }
    return ids;
}

void RemoveAll(std::u16string& text, std::u16string_view what) {
    if (what.empty()) return;
    std::u16string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // The search resumes after each match, so matches never overlap. Removing "11" from "1111"
    // leaves "", and from "111" leaves "1".
    for (std::size_t at; (at = text.find(what, from)) != std::u16string::npos; from = at + what.size())
        out.append(text, from, at - from);
    out.append(text, from, std::u16string::npos);
    text = std::move(out);
}

std::string FolderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool ProcessRuns(DWORD pid) {
    if (pid == 0) return false;
    // Signal 0 only checks that the process exists. EPERM means it exists but belongs to another
    // user, so it still counts as running.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

YomiEnvironment YomiEnvironment::Default() {
    YomiEnvironment env;
    env.paths = PlatformPaths::ForThisProcess();
    env.registry = &Registry::Default();
    // The factory and processAlive are injected, so other callers can supply replacements for the
    // app manager and the liveness check.
    env.createAppManager = [](IZRAppManager** out) { return CAppManagerProxy::Create(out); };
    env.processAlive = ProcessRuns;
    return env;
}

CYomiAPI::CYomiAPI(IUnknown* outer, YomiEnvironment env) : CApiDispatch(outer), m_env(std::move(env)) {
    // A caller's environment may leave processAlive empty; GetLockCount calls it without a check.
    if (!m_env.processAlive) m_env.processAlive = ProcessRuns;
    BuildDispatchTable();
    m_helperWindow = CHelperWindow::Create();
    GetAppManager();
}

CYomiAPI::~CYomiAPI() {
    if (m_appManager) {
        // The count is already 0: the manager must not take a reference to us any more.
        m_appManager->UnregisterApp(Self());
        m_appManager = nullptr;
    }
}

void CYomiAPI::GetAppManager() {
    ZRLog::Write(2, __LINE__, kSource, "CYomiAPI::GetAppManager", "GetAppManager", "%s", "进入GetAppManager");
    // Without a registry, none of the platform preparation runs, including the service start
    // below.
    if (m_env.registry) {
        CPlatformSetup setup(m_env.paths, *m_env.registry);
        setup.RegisterMainReg();
        setup.RegisterFileTypes();
        setup.SelfRegisterLibraries();
        setup.RegisterPelwix();
        setup.MirrorToDesktop();
    }
    auto create = [this] {
        HRESULT hr = E_FAIL;
        if (m_env.createAppManager) {
            try {
                // The factory writes straight into m_appManager. Any exception is turned into
                // E_FAIL, and on failure the member is cleared so a partly set pointer is not
                // kept.
                hr = m_env.createAppManager(m_appManager.Put());
            } catch (...) {
                hr = E_FAIL;
            }
        }
        if (FAILED(hr)) m_appManager = nullptr;
        return hr;
    };
    if (!m_appManager) {
        ZRLog::Write(3, __LINE__, kSource, "CYomiAPI::GetAppManager", "GetAppManager", "%s", "第一次注册");
        HRESULT hr = create();
        ZRLog::Write(3, __LINE__, kSource, "CYomiAPI::GetAppManager", "GetAppManager", "CoCreateInstance 第一次 Result :[%d]",
                     hr);
    }
    if (!m_appManager) {
        ZRLog::Write(3, __LINE__, kSource, "CYomiAPI::GetAppManager", "GetAppManager", "%s", "CreateInstance Faild");
        // The second attempt runs only after the platform service has been started and waited for
        // (at most kProgramWaitMs).
        if (m_env.registry) CPlatformSetup(m_env.paths, *m_env.registry).RegisterMainCreator();
        HRESULT hr = create();
        ZRLog::Write(3, __LINE__, kSource, "CYomiAPI::GetAppManager", "GetAppManager", "CoCreateInstance 第二次 Result :[%d]",
                     hr);
    }
    // The event is signalled whether or not a manager was obtained.
    CPlatformSetup::SignalPreLoadEvent();
}

void* CYomiAPI::FindInterface(REFIID riid) {
    if (riid == IidOf<IYomiAPI>()) return static_cast<IYomiAPI*>(this);
    // All three identifiers resolve to the IZRIMAPI pointer, so dispatch calls through IDispatch
    // reach this object's table.
    if (riid == IidOf<IZRIMAPI>() || riid == IidOf<IZRStdApp>() || riid == IidOf<IDispatch>())
        return static_cast<IZRIMAPI*>(this);
    if (riid == IidOf<IZRIMAPIMgr>()) return static_cast<IZRIMAPIMgr*>(this);
    return nullptr;
}

void CYomiAPI::BuildDispatchTable() {
    // Slot n becomes dispatch id kYomiApiDispidBase + n; the slots must stay in this order for
    // existing callers.
    auto id = [](int slot) { return kYomiApiDispidBase + slot; };
    auto longResult = [](DispatchCall& c, LONG v) {
        c.result->vt = VT_I4;
        c.result->lVal = v;
    };
    Table()
        .Method(u"QueryInfo", id(0), {}, [this](DispatchCall& c) { return QueryInfo(c.result); })
        .Method(u"SetInfo", id(1), {VT_VARIANT}, [this](DispatchCall& c) { return SetInfo(c.args[0]); })
        .Method(u"GetObj", id(2), {VT_VARIANT},
                [this](DispatchCall& c) {
                    IDispatch* object = nullptr;
                    HRESULT hr = GetObj(c.args[0], &object);
                    // The reference that GetObj returned goes to the dispatch result; a failed
                    // lookup leaves the result untouched.
                    if (object) {
                        c.result->vt = VT_DISPATCH;
                        c.result->pdispVal = object;
                    }
                    return hr;
                })
        .Method(u"Call", id(3), {VT_I4, VT_VARIANT},
                [this](DispatchCall& c) { return Call(c.args[0].lVal, c.args[1], c.result); })
        .Method(u"AddEventSink", id(4), {VT_DISPATCH},
                [this, longResult](DispatchCall& c) {
                    LONG cookie = 0;
                    HRESULT hr = AddEventSink(c.args[0].pdispVal, &cookie);
                    // The cookie is written as VT_I4 even when the call failed; it is 0 in that
                    // case.
                    longResult(c, cookie);
                    return hr;
                })
        .Method(u"RemoveEventSink", id(5), {VT_I4}, [this](DispatchCall& c) { return RemoveEventSink(c.args[0].lVal); })
        .Method(u"SetEventFilter", id(6), {VT_I4, VT_VARIANT, VT_I4, VT_VARIANT, VT_I4},
                [this](DispatchCall& c) {
                    return SetEventFilter(c.args[0].lVal, c.args[1], c.args[2].lVal, c.args[3], c.args[4].lVal);
                })
        .Method(u"GetEventFilter", id(7), {VT_I4, VT_VARIANT, VT_I4, VT_VARIANT},
                [this, longResult](DispatchCall& c) {
                    LONG mask = 0;
                    HRESULT hr = GetEventFilter(c.args[0].lVal, c.args[1], c.args[2].lVal, c.args[3], &mask);
                    longResult(c, mask);
                    return hr;
                })
        .Method(u"IsEventRegistered", id(8), {VT_VARIANT, VT_VARIANT, VT_I4},
                [this](DispatchCall& c) { return IsEventRegistered(c.args[0], c.args[1], c.args[2].lVal); })
        .Method(u"FireEvent", id(9), {VT_VARIANT, VT_VARIANT, VT_I4, VT_VARIANT},
                [this](DispatchCall& c) { return FireEvent(c.args[0], c.args[1], c.args[2].lVal, c.args[3]); })
        .Method(u"AddAPIObject", id(10), {VT_VARIANT, VT_DISPATCH},
                [this](DispatchCall& c) { return AddAPIObject(c.args[0], c.args[1].pdispVal); })
        .Method(u"LockServer", id(11), {VT_UI4}, [this](DispatchCall& c) { return LockServer(c.args[0].ulVal); })
        .Method(u"UnlockServer", id(12), {VT_UI4}, [this](DispatchCall& c) { return UnlockServer(c.args[0].ulVal); })
        .Method(u"GetLockCount", id(13), {}, [this, longResult](DispatchCall& c) {
            LONG count = 0;
            HRESULT hr = GetLockCount(&count);
            longResult(c, count);
            return hr;
        });
}

// ---- IYomiAPI ----

HRESULT CYomiAPI::QueryInfo(VARIANT* pProperty) {
    // The bag is built from GetAppInfo's data, so its values follow the same VBZ rules. "Uin" and
    // "UUin" both receive the same uin.
    if (!pProperty) return E_POINTER;
    ComPtr<IZRData> info;
    HRESULT hr = GetAppInfo(info.Put());
    if (FAILED(hr) || !info) return E_FAIL;

    WORD appType = 0, stat = 0;
    DWORD uin = 0, pid = 0, version = 0, build = 0, face = 0;
    info->GetWord(u"wAppType", &appType);
    info->GetWord(u"wStat", &stat);
    info->GetDWord(u"dwUin", &uin);
    info->GetDWord(u"dwProcessID", &pid);
    info->GetDWord(u"dwVersion", &version);
    info->GetDWord(u"dwBuildNo", &build);
    info->GetDWord(u"dwFace", &face);
    std::u16string runPath, nick, email, normalFace, smallFace;
    Util::Data::GetText(info.Get(), u"strRunPath", &runPath);
    Util::Data::GetText(info.Get(), u"strNick", &nick);
    Util::Data::GetText(info.Get(), u"strEmailAccount", &email);
    Util::Data::GetText(info.Get(), u"strNormalFacePath", &normalFace);
    Util::Data::GetText(info.Get(), u"strSmallFacePath", &smallFace);

    ComPtr<IYomiParams> bag = CYomiParams::Create();
    if (!bag) return E_OUTOFMEMORY;
    auto put = [&bag](const char16_t* key, CVariant value) { return bag->put_Value(CVariant(key), value); };
    // The first failing put stops the chain and reports it as E_OUTOFMEMORY, and pProperty is left
    // as it was.
    if (FAILED(put(u"Uin", CVariant(static_cast<LONG>(uin)))) || FAILED(put(u"UUin", CVariant(static_cast<LONG>(uin)))) ||
        FAILED(put(u"AppType", CVariant(static_cast<SHORT>(appType)))) ||
        FAILED(put(u"ProcessID", CVariant(static_cast<LONG>(pid)))) ||
        FAILED(put(u"Version", CVariant(static_cast<LONG>(version)))) ||
        FAILED(put(u"BuildNo", CVariant(static_cast<LONG>(build)))) || FAILED(put(u"RunPath", CVariant(runPath))) ||
        FAILED(put(u"Stat", CVariant(static_cast<SHORT>(stat)))) || FAILED(put(u"Nick", CVariant(nick))) ||
        FAILED(put(u"Face", CVariant(static_cast<LONG>(face)))) ||
        FAILED(put(u"NormalFacePath", CVariant(normalFace))) || FAILED(put(u"SmallFacePath", CVariant(smallFace))) ||
        FAILED(put(u"EmailAccount", CVariant(email))))
        return E_OUTOFMEMORY;

    VariantClear(pProperty);
    pProperty->vt = VT_DISPATCH;
    // The detached reference belongs to the caller through pProperty.
    pProperty->pdispVal = static_cast<IDispatch*>(bag.Detach());
    return S_OK;
}

HRESULT CYomiAPI::SetInfo(VARIANT) { return E_NOTIMPL; }

HRESULT CYomiAPI::GetObj(VARIANT vObjectID, IDispatch** ppObject) {
    if (!ppObject || vObjectID.vt != VT_BSTR || !vObjectID.bstrVal) return E_INVALIDARG;
    *ppObject = nullptr;
    std::u16string_view id(vObjectID.bstrVal, SysStringLen(vObjectID.bstrVal));
    // "Property" always yields a new, empty parameter bag; any other id goes to GetObject, which
    // knows only "WebPresence".
    if (id == u"Property") {
        ComPtr<IYomiParams> bag = CYomiParams::Create();
        if (!bag) return E_OUTOFMEMORY;
        return bag->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(ppObject));
    }
    return GetObject(vObjectID.bstrVal, ppObject);
}

HRESULT CYomiAPI::Call(LONG lID, VARIANT, VARIANT*) {
    if (lID != 1) return E_NOTIMPL;
    ComPtr<ILanyxWindowHost> windows;
    // Without a host view or a window host, the call is only logged.
    if (m_hostView) m_hostView->QueryInterface(IidOf<ILanyxWindowHost>(), windows.PutVoid());
    if (windows) {
        windows->MessageBox(u"Out Call IYomiAPI", u"Prompt", 0x30, nullptr);
    } else {
        ZRLog::Write(3, __LINE__, kSource, "CYomiAPI::Call", "CYomiAPI", "%s", "Out Call IYomiAPI");
    }
    return S_OK;
}

HRESULT CYomiAPI::AddEventSink(IDispatch* pSink, LONG* plCookie) {
    if (!pSink || !plCookie) return E_INVALIDARG;
    ComPtr<IDispatch> sink;
    // A sink without IDispatch gives S_FALSE and leaves *plCookie as it was.
    if (FAILED(pSink->QueryInterface(IidOf<IDispatch>(), sink.PutVoid())) || !sink) return S_FALSE;
    *plCookie = m_sinks.Add(sink.Get());
    return S_OK;
}

HRESULT CYomiAPI::RemoveEventSink(LONG lCookie) {
    m_sinks.Remove(lCookie);
    // S_FALSE is returned whatever the cookie was.
    return S_FALSE;
}

HRESULT CYomiAPI::SetEventFilter(LONG lCookie, VARIANT vObjectID, LONG bSpecSubObject, VARIANT vSubObjectID,
                                 LONG lEvent) {
    std::u16string objectId;
    if (!BstrArg(vObjectID, &objectId)) return E_INVALIDARG;
    CEventHub::Filter* filter = m_sinks.FilterFor(lCookie, objectId);
    if (!filter) return S_FALSE;
    filter->bySubObject = bSpecSubObject;
    // With bSpecSubObject set, the mask is stored for that one sub-object id; otherwise it
    // replaces the whole-object mask. Either way, bySubObject records the last mode chosen.
    if (bSpecSubObject) filter->subObjectMasks[SubObjectText(vSubObjectID)] = lEvent;
    else filter->eventMask = lEvent;
    return S_OK;
}

HRESULT CYomiAPI::GetEventFilter(LONG lCookie, VARIANT vObjectID, LONG, VARIANT vSubObjectID, LONG* plEvent) {
    std::u16string objectId;
    if (!plEvent || !BstrArg(vObjectID, &objectId)) return E_INVALIDARG;
    *plEvent = m_sinks.MaskOf(lCookie, objectId, SubObjectText(vSubObjectID));
    return S_OK;
}

HRESULT CYomiAPI::IsEventRegistered(VARIANT vObjectID, VARIANT vSubObjectIDs, LONG lEvent) {
    std::u16string objectId;
    if (!BstrArg(vObjectID, &objectId)) return E_INVALIDARG;
    return m_sinks.IsRegistered(objectId, SubObjectIds(vSubObjectIDs), lEvent) ? S_OK : E_FAIL;
}

HRESULT CYomiAPI::FireEvent(VARIANT vObjectID, VARIANT vSubObjectIDs, LONG lEvent, VARIANT vProperty) {
    std::u16string objectId;
    if (!BstrArg(vObjectID, &objectId)) return E_INVALIDARG;
    // A sink may release the last reference to this object while it runs.
    ComPtr<IUnknown> keepAlive(Controlling());
    // The original VARIANT is passed to the sinks, not the copied text.
    m_sinks.Fire(vObjectID, SubObjectIds(vSubObjectIDs), lEvent, vProperty);
    return S_OK;
}

HRESULT CYomiAPI::AddAPIObject(VARIANT, IDispatch*) { return E_NOTIMPL; }

HRESULT CYomiAPI::LockServer(ULONG nProcessID) {
    ++m_lockCount;
    // Each process id keeps its own count, so GetLockCount can drop the locks of processes that
    // have ended.
    ++m_lockTable[nProcessID];
    return S_OK;
}

HRESULT CYomiAPI::UnlockServer(ULONG nProcessID) {
    --m_lockCount;
    auto it = m_lockTable.find(nProcessID);
    if (it != m_lockTable.end()) {
        // An entry is removed when its count would reach zero, so the table never holds zero
        // counts.
        if (it->second == 1) m_lockTable.erase(it);
        else --it->second;
    }
    return S_OK;
}

HRESULT CYomiAPI::GetLockCount(LONG* plCount) {
    if (!plCount) return E_INVALIDARG;
    for (auto it = m_lockTable.begin(); it != m_lockTable.end();) {
        // Locks held by dead processes are subtracted and dropped. After LockServer(100) twice and
        // LockServer(200) once, the count is 3; if process 200 has ended, the call returns 2 and
        // removes 200 from the table.
        if (m_env.processAlive(it->first)) {
            ++it;
            continue;
        }
        m_lockCount -= it->second;
        it = m_lockTable.erase(it);
    }
    *plCount = m_lockCount;
    return S_OK;
}

// ---- IZRIMAPI ----

HRESULT CYomiAPI::Initialize() { return S_OK; }

HRESULT CYomiAPI::SetHost(IUnknown* host) {
    // The old view is released before the new one is queried. A host without ILanyxHTMLView leaves
    // m_hostView null but keeps any earlier m_hostMainWnd.
    m_hostView = nullptr;
    if (host) host->QueryInterface(IidOf<ILanyxHTMLView>(), m_hostView.PutVoid());
    if (m_hostView) {
        HWND main = nullptr;
        m_hostView->GetMainWnd(&main);
        if (main) m_hostMainWnd = main;
    }
    // Setting a host always re-enables VBZ, undoing an earlier EnableVBZ(0).
    m_vbzEnabled = 1;
    return S_OK;
}

HRESULT CYomiAPI::EnableVBZ(LONG enable) {
    ZRLog::Write(3, __LINE__, kSource, "CYomiAPI::EnableVBZ", "CYomiAPI", "%s",
                 enable ? "EnableVBZ True" : "EnableVBZ False");
    m_vbzEnabled = enable;
    if (!enable && m_appManager) {
        ZRLog::Write(3, __LINE__, kSource, "CYomiAPI::EnableVBZ", "CYomiAPI", "%s", "UnregisterApp VBZ");
        // The manager may go away in a nested loop while it is called.
        ComPtr<IZRAppManager> manager = m_appManager;
        // The unregister call uses the local copy, so the manager stays alive for the whole call;
        // m_appManager itself is kept.
        manager->UnregisterApp(Self());
    }
    return S_OK;
}

std::u16string CYomiAPI::Nick() const {
    std::u16string nick = u"Lanyx";
    // Before a main window is known the nick is "Lanyx"; once one is known, a failed title read
    // gives "".
    if (!m_hostMainWnd) return nick;
    ComPtr<ILanyxWindowHost> windows;
    if (m_hostView) m_hostView->QueryInterface(IidOf<ILanyxWindowHost>(), windows.PutVoid());
    CBstr title;
    if (!windows || FAILED(windows->GetWindowText(m_hostMainWnd, title.Put()))) return u"";
    nick = title.Str();
    std::string uin = std::to_string(static_cast<LONG>(m_uin));
    // The uin digits and the parentheses are removed from the window title. With uin 12345,
    // "Nick(12345)" becomes "Nick".
    RemoveAll(nick, std::u16string(uin.begin(), uin.end()));
    RemoveAll(nick, u"(");
    RemoveAll(nick, u")");
    return nick;
}

HRESULT CYomiAPI::GetAppInfo(IZRData** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    ComPtr<IZRData> info = Util::Data::NewData();
    if (!info) return E_FAIL;
    // With a known main window and VBZ disabled, the caller gets an empty data object and still
    // S_OK.
    if (m_hostMainWnd && !m_vbzEnabled) {
        *out = info.Detach();
        return S_OK;
    }
    const std::string& runPath = m_env.paths.clientPath;
    const std::u16string folder = TextConv::FromUtf8(FolderOf(runPath));
    const std::u16string nick = Nick();
    info->SetDWord(u"dwUin", m_uin);
    info->SetWord(u"wAppType", 1);
    info->SetDWord(u"dwProcessID", static_cast<DWORD>(getpid()));
    // The version, build, state and app type are fixed values, not read from anywhere.
    info->SetDWord(u"dwVersion", 101);
    info->SetDWord(u"dwBuildNo", 5528);
    info->SetString(u"strRunPath", TextConv::FromUtf8(runPath).c_str());
    info->SetWord(u"wStat", 10);
    info->SetDWord(u"dwFace", 0);
    info->SetString(u"strNick", nick.c_str());
    info->SetString(u"strEmailAccount", u"");
    // Both face paths sit in the client's folder; with no client path, they start at "/".
    info->SetString(u"strNormalFacePath", (folder + u"/Lanyx.bmp").c_str());
    info->SetString(u"strSmallFacePath", (folder + u"/LanyxS.bmp").c_str());
    *out = info.Detach();
    return S_OK;
}

HRESULT CYomiAPI::GetObject(BSTR name, IDispatch** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Only "WebPresence" is known. Each call makes a new object that shares this object's host
    // view.
    if (!name || std::u16string_view(name, SysStringLen(name)) != u"WebPresence") return E_NOTIMPL;
    CZRWebPresenceAPI* object = new (std::nothrow) CZRWebPresenceAPI(nullptr);
    if (!object) return E_NOTIMPL;
    object->SetHostView(m_hostView.Get());
    // HandOverNewObject is given the new object's inner IUnknown and returns it to the caller as
    // IDispatch.
    return HandOverNewObject(object->InnerUnknown(), IidOf<IDispatch>(), reinterpret_cast<void**>(out));
}

// ---- IZRIMAPIMgr ----

HRESULT CYomiAPI::Register(BSTR uinText, ULONG uin) {
    // The uin is stored before the manager check, so Nick and GetAppInfo use it even when
    // registration fails.
    m_uin = uin;
    if (!m_appManager) return E_FAIL;
    CBstr appClass(u"Gorlan");
    if (!appClass.Get()) return E_OUTOFMEMORY;
    ComPtr<IZRAppManager> manager = m_appManager;
    // The helper window's handle is passed as this app's window, together with the process id, the
    // uin in both forms and the "Gorlan" class name.
    return manager->RegisterApp(static_cast<DWORD>(getpid()), m_helperWindow.Handle(), uinText, uin, 0, 3,
                                appClass.Get(), Self());
}

HRESULT CYomiAPI::Login(BSTR uinText, ULONG uin) {
    if (!m_appManager) return E_FAIL;
    ComPtr<IZRAppManager> manager = m_appManager;
    HRESULT hr = manager->LoginApp(m_appName.Get(), Self(), uinText, uin);
    if (SUCCEEDED(hr)) return S_OK;
    // A failed login falls back to a full registration with the same uin.
    return Register(uinText, uin);
}

HRESULT CYomiAPI::Query(LONG a, LONG b, LONG* out, LONG c) {
    if (!out || c == 0) return E_INVALIDARG;
    *out = 0;
    if (!m_appManager) return E_FAIL;
    // Bit 4 is always set, bit 1 marks a and bit 2 marks b; a=1, b=0 gives 5. Zero for both a and
    // b is refused.
    LONG flags = 4 | (a ? 1 : 0) | (b ? 2 : 0);
    if (flags == 4) return E_INVALIDARG;
    ComPtr<IZRAppManager> manager = m_appManager;
    manager->PrepareQuery(m_appName.Get(), 0, 0, 0, 4, c);
    return manager->Query(m_appName.Get(), a, b, 0, 0, 0, flags, out);
}

HRESULT CYomiAPI::SetAppName(BSTR name) {
    // The same pointer again is a no-op, so the BSTR is never freed while it is being copied.
    if (name == m_appName.Get()) return S_OK;
    if (!name) {
        m_appName = CBstr();
        return S_OK;
    }
    CBstr copy(std::u16string_view(name, SysStringLen(name)));
    if (!copy.Get()) return E_OUTOFMEMORY;
    m_appName = std::move(copy);
    return S_OK;
}
