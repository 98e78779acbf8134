/*
 * Writes and removes the module's COM registration under HKEY_CLASSES_ROOT. Register writes the
 * AppID, then each kClassMap entry through RegisterClass, then the type library and its interfaces
 * through RegisterTypeLib. Unregister deletes the same trees. All writes go through one Writer,
 * which turns the first failing registry call into an HRESULT and ignores every later call, so the
 * result names the first failure. Both run under SystemLocale.
 */
#include "api/Registration.h"

#include "common/TextConv.h"
#include "platform/imapi/YomiInterfaces.h"
#include "platform/registry/Registry.h"

#include <clocale>
#include <locale.h>
#include <vector>

namespace {

struct ClassEntry {
    const CLSID* clsid;
    const char16_t* description;
    // For example "LanyxAPI.YomiAPI.1"; the CurVer key of the version-independent ID points to it.
    const char16_t* progId;         // version-dependent
    const char16_t* independentId;  // version-independent
};

const ClassEntry kClassMap[] = {
    {&CLSID_YomiAPI, u"YomiAPI Class", u"LanyxAPI.YomiAPI.1", u"LanyxAPI.YomiAPI"},
    {&CLSID_YomiParams, u"YomiParams Class", u"LanyxAPI.YomiParams.1", u"LanyxAPI.YomiParams"},
    {&CLSID_YomiObject, u"ZRWebPresenceAPI Class", u"LanyxAPI.ZRWebPresenceAPI.1", u"LanyxAPI.ZRWebPresenceAPI"},
};

struct DescribedInterface {
    const IID* iid;
    const char16_t* name;
};

const DescribedInterface kTypeLibInterfaces[] = {
    {&IidOf<IYomiAPI>(), u"IYomiAPI"},
    {&IidOf<IYomiParams>(), u"IYomiParams"},
    {&IidOf<IYomiObject>(), u"IYomiObject"},
};

constexpr const char16_t* kTypeLibHelp = u"LanyxAPI 1.0 Type Library";
// The automation marshaller that dual interfaces described by a type library use.
constexpr const char16_t* kOleAutomationProxy = u"{00020424-0000-0000-C000-000000000046}";

std::u16string Braced(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // 32 hex digits, four hyphens and two braces make 38 characters, which is all that snprintf
    // wrote before the terminator.
    return std::u16string(text, text + 38);
}

/// Key writes that stop at the first failure, which they remember.
class Writer {
public:
    explicit Writer(Registry& r) : m_r(r) {}
    void Set(std::u16string_view path, std::u16string_view name, std::u16string_view data) {
        if (FAILED(m_hr)) return;
        HKEY key = nullptr;
        LONG rc = m_r.CreateKey(HKEY_CLASSES_ROOT, path, &key);
        if (rc == ERROR_SUCCESS) {
            rc = m_r.SetString(key, name, data);
            m_r.CloseKey(key);
        }
        // The error is wrapped the way HRESULT_FROM_WIN32 wraps a system error code, with its low
        // bits kept.
        if (rc != ERROR_SUCCESS) m_hr = MakeHResult(0x80070000u | static_cast<std::uint32_t>(rc));
    }
    void Key(std::u16string_view path) {
        if (FAILED(m_hr)) return;
        HKEY key = nullptr;
        LONG rc = m_r.CreateKey(HKEY_CLASSES_ROOT, path, &key);
        if (rc == ERROR_SUCCESS) m_r.CloseKey(key);
        else m_hr = MakeHResult(0x80070000u | static_cast<std::uint32_t>(rc));
    }
    void Delete(std::u16string_view path) {
        if (FAILED(m_hr)) return;
        LONG rc = m_r.DeleteTree(HKEY_CLASSES_ROOT, path);
        // A tree that is already missing counts as removed, so unregistering twice succeeds.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            m_hr = MakeHResult(0x80070000u | static_cast<std::uint32_t>(rc));
    }
    HRESULT Result() const { return m_hr; }

private:
    Registry& m_r;
    HRESULT m_hr = S_OK;
};

/// Runs the registry work under the system's default ("C") locale, the way the registration
/// scripts are parsed, and restores the thread's own afterwards.
class SystemLocale {
public:
    // If newlocale fails, m_old stays null and neither the constructor nor the destructor changes
    // the thread's locale. uselocale returns the previous setting, possibly the global one, and
    // that is what gets restored.
    SystemLocale() : m_c(newlocale(LC_ALL_MASK, "C", nullptr)), m_old(m_c ? uselocale(m_c) : nullptr) {}
    ~SystemLocale() {
        if (m_old) uselocale(m_old);
        if (m_c) freelocale(m_c);
    }
    SystemLocale(const SystemLocale&) = delete;
    SystemLocale& operator=(const SystemLocale&) = delete;

private:
    locale_t m_c;
    locale_t m_old;
};

void RegisterClass(Writer& w, const ClassEntry& c, const std::u16string& module) {
    const std::u16string clsid = Braced(*c.clsid);
    const std::u16string appId = Braced(APPID_LanyxAPI);
    const std::u16string key = u"CLSID\\" + clsid;
    w.Set(c.progId, u"", c.description);
    w.Set(std::u16string(c.progId) + u"\\CLSID", u"", clsid);
    w.Set(c.independentId, u"", c.description);
    w.Set(std::u16string(c.independentId) + u"\\CLSID", u"", clsid);
    w.Set(std::u16string(c.independentId) + u"\\CurVer", u"", c.progId);
    // The whole CLSID tree is deleted before it is rewritten, so subkeys left from an earlier
    // registration do not survive.
    w.Delete(key);
    w.Set(key, u"", c.description);
    w.Set(key, u"AppID", appId);
    w.Set(key + u"\\ProgID", u"", c.progId);
    w.Set(key + u"\\VersionIndependentProgID", u"", c.independentId);
    w.Delete(key + u"\\Programmable");
    // Programmable is an empty marker key; it has no value.
    w.Key(key + u"\\Programmable");
    w.Set(key + u"\\InprocServer32", u"", module);
    w.Set(key + u"\\InprocServer32", u"ThreadingModel", u"Apartment");
    w.Set(key + u"\\TypeLib", u"", Braced(LIBID_LanyxAPILib));
}

void RegisterTypeLib(Writer& w, const std::u16string& module) {
    const std::u16string lib = u"TypeLib\\" + Braced(LIBID_LanyxAPILib) + u"\\1.0";
    // With no '/' in the module path, rfind gives npos and the folder is the whole path.
    std::u16string folder = module.substr(0, module.rfind(u'/'));
    w.Set(lib, u"", kTypeLibHelp);
    // The "0" subkey is the locale ID and "linux64" the platform under which the module path is
    // stored.
    w.Set(lib + u"\\0\\linux64", u"", module);
    w.Set(lib + u"\\FLAGS", u"", u"0");
    w.Set(lib + u"\\HELPDIR", u"", folder);
    for (const DescribedInterface& i : kTypeLibInterfaces) {
        const std::u16string key = u"Interface\\" + Braced(*i.iid);
        w.Set(key, u"", i.name);
        // Every described interface is marshalled by the automation proxy instead of its own stub.
        w.Set(key + u"\\ProxyStubClsid32", u"", kOleAutomationProxy);
        w.Set(key + u"\\TypeLib", u"", Braced(LIBID_LanyxAPILib));
        w.Set(key + u"\\TypeLib", u"Version", u"1.0");
    }
}

}  // namespace

namespace ApiRegistration {

HRESULT Register(Registry& registry, const std::string& modulePath) {
    SystemLocale locale;
    const std::u16string module = TextConv::FromUtf8(modulePath);
    const std::u16string appId = Braced(APPID_LanyxAPI);
    Writer w(registry);
    // The AppID is written first; on failure the Writer skips every class and type-library write
    // that follows.
    w.Set(u"AppID\\" + appId, u"", u"LanyxAPI");
    w.Set(u"AppID\\LanyxAPI.DLL", u"AppID", appId);
    for (const ClassEntry& c : kClassMap) RegisterClass(w, c, module);
    RegisterTypeLib(w, module);
    return w.Result();
}

// Each class's ProgIDs go before its CLSID, then the type library, the interfaces and finally the
// two AppID keys. A failing delete stops the rest.
HRESULT Unregister(Registry& registry) {
    SystemLocale locale;
    Writer w(registry);
    for (const ClassEntry& c : kClassMap) {
        w.Delete(c.progId);
        w.Delete(c.independentId);
        w.Delete(u"CLSID\\" + Braced(*c.clsid));
    }
    w.Delete(u"TypeLib\\" + Braced(LIBID_LanyxAPILib));
    for (const DescribedInterface& i : kTypeLibInterfaces) w.Delete(u"Interface\\" + Braced(*i.iid));
    w.Delete(u"AppID\\" + Braced(APPID_LanyxAPI));
    w.Delete(u"AppID\\LanyxAPI.DLL");
    return w.Result();
}

}  // namespace ApiRegistration
