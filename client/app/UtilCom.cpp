/*
 * Offers COM-style helpers on top of a module loader: creating an object through the class factory
 * of a module file, freeing a loaded module, and converting GUIDs to and from text.
 * CreateObjectFromDllFile goes through four steps in order: load the module, check that it exports
 * DllGetClassObject, get the class factory, then call CreateInstance. It logs the failing step
 * with the path and CLSID and leaves *out null on any failure. GuidFromString accepts a dashed
 * 36-character form or a bare 32-character form, brace-wraps them, and passes any other text
 * straight to CLSIDFromString.
 */
#include "client/app/UtilCom.h"

#include "com/ClassFactory.h"
#include "com/ComModule.h"
#include "com/ComObject.h"
#include "com/Guid.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

constexpr char kTag[] = "UtilCom";

// A null path becomes an empty string, which the callers below treat as a module that cannot be
// found.
std::string PathOf(LPCWSTR path) { return path ? TextConv::ToUtf8(path) : std::string(); }

// The closest thing to the system's error code for a module the loader refused: why the file
// cannot be read, or a bad format when it can.
int LoadErrorCode(const std::string& path) {
    if (path.empty()) return EINVAL;
    // When the file cannot be read, access sets errno to the reason (ENOENT for a missing file); a
    // readable file that the loader refused is reported as ENOEXEC.
    return access(path.c_str(), R_OK) != 0 ? errno : ENOEXEC;
}

}  // namespace

namespace Util::Com {

HRESULT CreateObjectFromDllFile(LPCWSTR dllPath, REFCLSID clsid, REFIID iid, void** out, IUnknown* outer) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const std::string path = PathOf(dllPath);
    const std::string clsidText = FormatGuidUtf8(clsid);

    // The loader hands back the running program for an empty name; that is never the module.
    ComModule module;
    // The empty check comes first, so Load is never called with an empty name.
    if (path.empty() || FAILED(ComModules::Load(path, &module))) {
        ZRLOG(1, kTag, "LoadLibrary Fail. ErrorCode:%d, DLL:%s, ClsId:%s", LoadErrorCode(path), path.c_str(), clsidText.c_str());
        return CO_E_DLLNOTFOUND;
    }
    if (!module.Exports("DllGetClassObject")) {
        ZRLOG(2, "Assert", "GetProcAddress Fail. ClsId: %s", clsidText.c_str());
        ZRLOG(1, kTag, "GetProcAddress Fail. ClsId:%s", clsidText.c_str());
        return CO_E_DLLNOTFOUND;
    }
    ComPtr<IClassFactory> factory;
    HRESULT hr = module.GetClassObject(clsid, IidOf<IClassFactory>(), factory.PutVoid());
    // A failed hr from GetClassObject is passed back unchanged; E_UNEXPECTED is used only when the
    // module reported success without a factory.
    if (!factory) {
        // A module that claims success without a factory has still failed.
        if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
        ZRLOG(1, kTag, "DllGetClassObject Fail. DLL:%s ClsId:%s hr:%ld", path.c_str(), clsidText.c_str(), static_cast<long>(hr));
        return hr;
    }
    hr = factory->CreateInstance(outer, iid, out);
    factory = nullptr;
    if (FAILED(hr)) {
        *out = nullptr;
        ZRLOG(1, kTag, "CreateInstance Fail. DLL:%s ClsId:%s hr:%ld", path.c_str(), clsidText.c_str(), static_cast<long>(hr));
    }
    return hr;
}

HRESULT FreeComLibrary(LPCWSTR dllPath) {
    // A null pointer counts as a bad argument, while a path that converts to an empty string
    // counts as a module that cannot be found.
    if (!dllPath) return E_INVALIDARG;
    const std::string path = PathOf(dllPath);
    if (path.empty()) return CO_E_DLLNOTFOUND;
    return ComModules::Free(path);
}

HRESULT GuidFromString(LPCWSTR text, GUID& guid) {
    const std::u16string_view given = text ? std::u16string_view(text) : std::u16string_view();
    std::u16string braced;
    // Dashes at 8, 13, 18 and 23 mark the 8-4-4-4-12 grouping; this form only needs braces around
    // it.
    if (given.size() == 36 && given[8] == u'-' && given[13] == u'-' && given[18] == u'-' && given[23] == u'-') {
        braced = u"{" + std::u16string(given) + u"}";
    } else if (given.size() == 32) {
        braced = std::u16string(given);
        braced.insert(0, 1, u'{');
        // Positions count in the growing string: after '{' the first eight digits fill 1..8, so a
        // dash goes in at 9, the next four digits fill 10..13 and a dash goes in at 14, and so on;
        // with the closing brace the result is 38 characters.
        for (std::size_t at : {9u, 14u, 19u, 24u}) braced.insert(at, 1, u'-');
        braced.push_back(u'}');
    } else {
        // Any other length, including empty or null text and the already braced form, goes to
        // CLSIDFromString as given and is not logged.
        return CLSIDFromString(text, &guid);
    }
    HRESULT hr = CLSIDFromString(braced.c_str(), &guid);
    if (FAILED(hr)) ZRLOG(2, "GuidFromString", "%s CLSIDFromString Fail", TextConv::ToUtf8(given).c_str());
    return hr;
}

HRESULT GuidToString(REFGUID guid, BSTR* out, int braces) {
    if (!out) return E_POINTER;
    std::u16string text = FormatGuid(guid);
    // With braces 0, the first and last characters of FormatGuid's text are dropped.
    std::u16string_view shown = braces ? std::u16string_view(text) : std::u16string_view(text).substr(1, text.size() - 2);
    *out = SysAllocStringLen(shown.data(), static_cast<UINT>(shown.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Util::Com
