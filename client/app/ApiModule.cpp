/*
 * Loads the API module's object from a library file and keeps only its manager interface. The API
 * interface is queried again from the manager for every call that needs it. Load returns null if
 * any step fails.
 */
#include "client/app/ApiModule.h"

#include "platform/imapi/YomiInterfaces.h"

#include "com/Bstr.h"
#include "client/app/UtilCom.h"
#include "common/TextConv.h"

std::unique_ptr<IApiModule> CApiModule::Load(const std::string& path) {
    const std::u16string file = TextConv::FromUtf8(path);
    ComPtr<IZRIMAPI> api;
    if (FAILED(Util::Com::CreateObjectFromDllFile(file.c_str(), CLSID_YomiAPI, IidOf<IZRIMAPI>(), api.PutVoid())) ||
        !api)
        return nullptr;
    ComPtr<IZRIMAPIMgr> manager;
    if (FAILED(api->QueryInterface(IidOf<IZRIMAPIMgr>(), manager.PutVoid())) || !manager) return nullptr;
    return std::unique_ptr<IApiModule>(new CApiModule(std::move(manager)));
}

ComPtr<IZRIMAPI> CApiModule::Api() const {
    ComPtr<IZRIMAPI> api;
    // A failed query yields null, which SetHost and EnableVBZ turn into E_NOINTERFACE.
    if (FAILED(m_manager->QueryInterface(IidOf<IZRIMAPI>(), api.PutVoid()))) return nullptr;
    return api;
}

HRESULT CApiModule::SetHost(IUnknown* host) {
    ComPtr<IZRIMAPI> api = Api();
    return api ? api->SetHost(host) : E_NOINTERFACE;
}

HRESULT CApiModule::EnableVBZ(BOOL enable) {
    ComPtr<IZRIMAPI> api = Api();
    // Any nonzero BOOL is passed on as exactly 1.
    return api ? api->EnableVBZ(enable ? 1 : 0) : E_NOINTERFACE;
}

HRESULT CApiModule::Login(const std::u16string& uinText, DWORD uin) {
    // The CBstr owns the string for the length of the call.
    CBstr text(uinText);
    return m_manager->Login(text.Get(), uin);
}
