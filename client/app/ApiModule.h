#pragma once
// The IM platform's API module loaded from a file: its API object (IZRIMAPI) and manager
// (IZRIMAPIMgr) behind the application's IApiModule.
#include "client/app/IApiModule.h"

#include "platform/imapi/ZRIMAPI.h"

class CApiModule final : public IApiModule {
public:
    /// Makes the module's YomiAPI object from the file at `path`; null when the file, its
    /// class or its manager interface is missing.
    static std::unique_ptr<IApiModule> Load(const std::string& path);

    HRESULT SetHost(IUnknown* host) override;
    HRESULT EnableVBZ(BOOL enable) override;
    HRESULT Login(const std::u16string& uinText, DWORD uin) override;

private:
    explicit CApiModule(ComPtr<IZRIMAPIMgr> manager) : m_manager(std::move(manager)) {}
    /// The API object, asked of the manager for each call as the module expects.
    ComPtr<IZRIMAPI> Api() const;

    ComPtr<IZRIMAPIMgr> m_manager;
};
