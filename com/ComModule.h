#pragma once
// In-process COM servers loaded from a shared library by path: the Linux stand-in for
// CoLoadLibrary / DllGetClassObject / DllCanUnloadNow.
#include "com/ClassFactory.h"

#include <string>

/// The two entry points a module exports with C linkage.
extern "C" {
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
}

/// One reference to a loaded module (dlopen counts them). Moving transfers it; destruction
/// drops it, which unloads the module when it was the last.
class ComModule {
public:
    ComModule() = default;
    ComModule(ComModule&& o) noexcept : m_handle(std::exchange(o.m_handle, nullptr)), m_path(std::move(o.m_path)) {}
    ComModule& operator=(ComModule&& o) noexcept;
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;
    ~ComModule() { Close(); }

    /// Loads (or takes another reference to) the module at `path`. CO_E_DLLNOTFOUND when it
    /// cannot be loaded; `error` then gets the loader's message.
    static HRESULT Load(const std::string& path, ComModule* out, std::string* error = nullptr);
    /// Takes a reference only when the module is already loaded in this process; otherwise
    /// CO_E_DLLNOTFOUND and nothing is loaded.
    static HRESULT Find(const std::string& path, ComModule* out);
    static bool IsLoaded(const std::string& path);

    /// True when the module exports `name`.
    bool Exports(const char* name) const { return Symbol(name) != nullptr; }
    /// The module's class object. CO_E_ERRORINDLL when it does not export DllGetClassObject;
    /// otherwise the module's answer (CLASS_E_CLASSNOTAVAILABLE for a class it does not serve).
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const;
    /// The module's DllCanUnloadNow (S_OK or S_FALSE); CO_E_ERRORINDLL when not exported.
    HRESULT CanUnloadNow() const;
    /// Class object -> CreateInstance -> release of the factory.
    HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv) const;

    /// Gives up this reference without unloading: the module stays loaded for the rest of the
    /// process (what a created object needs when nobody tracks the module).
    void KeepLoaded() { m_handle = nullptr; }
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    const std::string& Path() const { return m_path; }
    /// The loader's handle: equal for two references to the same module.
    void* NativeHandle() const { return m_handle; }

private:
    void* Symbol(const char* name) const;

    void* m_handle = nullptr;
    std::string m_path;
};

/// Process-wide table of modules loaded for object creation, as the COM library keeps them
/// ("auto-free" libraries): one table reference per module, however often it is loaded.
namespace ComModules {
/// Loads through the table: a module already in the table is not loaded again.
HRESULT Load(const std::string& path, ComModule* out, std::string* error = nullptr);
/// Unloads a module of the table when it allows it: CO_E_DLLNOTFOUND when it is not in the
/// table, CO_E_ERRORINDLL without DllCanUnloadNow, S_FALSE (kept) when that answers anything
/// but S_OK, else S_OK and the table's reference is dropped.
HRESULT Free(const std::string& path);
}  // namespace ComModules
