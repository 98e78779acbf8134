#pragma once
// An API module that writes down what it was asked (and the tray that does the same).
#include "tests/support/SessionTestUtil.h"

#include "client/app/IApiModule.h"
#include "tests/support/RecordingTray.h"

#include <string>
#include <vector>

namespace apptest {

/// The API module's manager, writing its calls into a log the test keeps.
class RecordingApi final : public IApiModule {
public:
    explicit RecordingApi(std::vector<std::string>& log) : m_log(log) {}
    ~RecordingApi() override { m_log.push_back("released"); }
    HRESULT SetHost(IUnknown* h) override {
        m_log.push_back(h ? "SetHost(page)" : "SetHost(null)");
        host = ComPtr<IUnknown>(h);
        return S_OK;
    }
    HRESULT EnableVBZ(BOOL enable) override {
        m_log.push_back(enable ? "EnableVBZ(1)" : "EnableVBZ(0)");
        return S_OK;
    }
    HRESULT Login(const std::u16string&, DWORD uin) override {
        m_log.push_back("Login(" + std::to_string(uin) + ")");
        return S_OK;
    }

    /// The host it was last given.
    ComPtr<IUnknown> host;

private:
    std::vector<std::string>& m_log;
};

}  // namespace apptest
