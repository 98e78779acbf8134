#pragma once
// A fresh folder per test for registry files, removed afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class RegistryTestDir {
public:
    RegistryTestDir() {
        std::string pattern = ::testing::TempDir() + "/lanyx-registry-XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made) m_path = made;
    }
    ~RegistryTestDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    /// Files in the folder whose names contain `part`.
    std::vector<std::string> FilesContaining(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(m_path)) {
            if (e.path().filename().string().find(part) != std::string::npos) found.push_back(e.path().string());
        }
        return found;
    }

private:
    std::string m_path;
};
