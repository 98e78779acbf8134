#pragma once
// Private folders for one test of the API object: registry, desktop data, temporary files,
// and an empty platform folder beside a pretend client.
#include "api/YomiAPI.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class ApiTestFolders {
public:
    ApiTestFolders() {
        std::string pattern = ::testing::TempDir() + "/lanyx-api-XXXXXX";
        char* made = mkdtemp(pattern.data());
        m_root = made ? made : "";
        for (const char* sub : {"registry", "data", "tmp", "client/Yomi/Bin"})
            std::filesystem::create_directories(m_root + "/" + sub);
        m_registry = std::make_unique<Registry>(m_root + "/registry");
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        setenv("LANYX_TEMP_DIR", (m_root + "/tmp/").c_str(), 1);
    }
    ~ApiTestFolders() {
        m_registry.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    const std::string& Root() const { return m_root; }
    Registry& Reg() { return *m_registry; }
    std::string ClientPath() const { return m_root + "/client/lanyx"; }

    /// An environment with this client and registry and the given app manager factory.
    YomiEnvironment Environment(std::function<HRESULT(IZRAppManager**)> create) {
        YomiEnvironment env;
        env.paths = PlatformPaths::ForClient(ClientPath());
        env.registry = m_registry.get();
        env.createAppManager = std::move(create);
        return env;
    }

private:
    std::string m_root;
    std::unique_ptr<Registry> m_registry;
};
