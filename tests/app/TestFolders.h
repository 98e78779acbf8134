/*
 * Holds process state for one scope only. TempDir makes a unique directory under the gtest
 * temporary folder and deletes it, with its contents, on destruction. ScopedEnv sets or unsets an
 * environment variable and restores its earlier value, or its absence, when it goes out of scope.
 */
#pragma once
// A private folder per test and environment overrides that undo themselves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace apptest {

class TempDir {
public:
    TempDir() {
        std::string pattern = ::testing::TempDir() + "/lanyx-app-XXXXXX";
        // If mkdtemp fails, the path stays empty and the destructor removes nothing.
        if (char* made = mkdtemp(pattern.data())) m_path = made;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace apptest
