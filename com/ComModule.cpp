/*
 * ComModule owns one dlopen reference. Load may open the library, while Find only adds a reference
 * to a library already in the process. GetClassObject, CanUnloadNow and CreateInstance look up the
 * module's exported entry points on that handle. ComModules keeps a mutex-guarded, process-wide
 * table holding at most one reference per native handle. Loading through it adds the table's
 * reference only the first time. Free drops that reference only when the module's DllCanUnloadNow
 * answers S_OK.
 */
#include "com/ComModule.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <vector>

ComModule& ComModule::operator=(ComModule&& o) noexcept {
    if (this != &o) {
        // Drops this object's own reference first, so moving in a different module never leaks the
        // old one.
        Close();
        m_handle = std::exchange(o.m_handle, nullptr);
        m_path = std::move(o.m_path);
    }
    return *this;
}

HRESULT ComModule::Load(const std::string& path, ComModule* out, std::string* error) {
    if (!out) return E_POINTER;
    // RTLD_LOCAL: two modules may both define DllGetClassObject without clashing.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* message = dlerror();
            *error = message ? message : "cannot load";
        }
        return CO_E_DLLNOTFOUND;
    }
    // out is closed only after dlopen succeeded, so a failed load leaves out as it was.
    out->Close();
    out->m_handle = handle;
    out->m_path = path;
    return S_OK;
}

HRESULT ComModule::Find(const std::string& path, ComModule* out) {
    if (!out) return E_POINTER;
    // RTLD_NOLOAD returns a handle only for a library already loaded, and then counts a reference
    // like any dlopen.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) return CO_E_DLLNOTFOUND;
    out->Close();
    out->m_handle = handle;
    out->m_path = path;
    return S_OK;
}

bool ComModule::IsLoaded(const std::string& path) {
    ComModule probe;
    // probe closes on destruction, giving back the reference Find took.
    return SUCCEEDED(Find(path, &probe));
}

void ComModule::Close() {
    if (m_handle) dlclose(std::exchange(m_handle, nullptr));
}

void* ComModule::Symbol(const char* name) const {
    if (!m_handle) return nullptr;
    return dlsym(m_handle, name);
}

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto get = reinterpret_cast<DllGetClassObjectFn>(Symbol("DllGetClassObject"));
    if (!get) return CO_E_ERRORINDLL;
    return get(clsid, riid, ppv);
}

HRESULT ComModule::CanUnloadNow() const {
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(Symbol("DllCanUnloadNow"));
    if (!canUnload) return CO_E_ERRORINDLL;
    return canUnload();
}

HRESULT ComModule::CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) const {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    // The factory is released by its ComPtr when this returns, after it has created the object.
    HRESULT hr = GetClassObject(clsid, IidOf<IClassFactory>(), factory.PutVoid());
    if (FAILED(hr)) return hr;
    // Guards against a module that reports success yet writes no pointer.
    if (!factory) return E_UNEXPECTED;
    return factory->CreateInstance(outer, riid, ppv);
}

namespace {

struct Table {
    std::mutex mutex;
    std::vector<ComModule> modules;  // one reference each
};

Table& TheTable() {
    // Heap-allocated and leaked on purpose, so no static destructor closes the modules during
    // process exit.
    static Table* table = new Table;  // never destroyed: modules stay until the process ends
    return *table;
}

void* HandleOf(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    // The dlclose gives back the NOLOAD reference just taken. The handle value still identifies
    // the library, because it stays loaded while the table or another owner holds it.
    if (handle) dlclose(handle);  // only the identity is wanted
    return handle;
}

}  // namespace

namespace ComModules {

HRESULT Load(const std::string& path, ComModule* out, std::string* error) {
    if (!out) return E_POINTER;
    HRESULT hr = ComModule::Load(path, out, error);
    if (FAILED(hr)) return hr;
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    void* handle = out->NativeHandle();
    // Handles compare equal for the same library, so a different path string naming it is still
    // found.
    bool listed = std::any_of(t.modules.begin(), t.modules.end(), [&](const ComModule& m) { return m.NativeHandle() == handle; });
    if (!listed) {
        // The table takes its own reference through Find, so out and the table each hold one and
        // either may drop its own.
        ComModule tableRef;
        hr = ComModule::Find(path, &tableRef);
        if (FAILED(hr)) return hr;
        t.modules.push_back(std::move(tableRef));
    }
    return S_OK;
}

HRESULT Free(const std::string& path) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    void* handle = HandleOf(path);
    // A library not loaded at all has no handle to match.
    if (!handle) return CO_E_DLLNOTFOUND;
    auto it = std::find_if(t.modules.begin(), t.modules.end(), [&](const ComModule& m) { return m.NativeHandle() == handle; });
    if (it == t.modules.end()) return CO_E_DLLNOTFOUND;
    HRESULT hr = it->CanUnloadNow();
    if (FAILED(hr)) return hr;
    // Any success other than S_OK, such as S_FALSE, keeps the module and its table entry.
    if (hr != S_OK) return S_FALSE;
    // Erasing destroys the ComModule, whose dlclose unloads the library if this was the last
    // reference.
    t.modules.erase(it);
    return S_OK;
}

}  // namespace ComModules
