#pragma once
// The program settings: a two-level table of strings (section, key) with built-in defaults,
// replaced as a whole by the encrypted "Lanyx.dat" beside the program.
#include "common/ZRData.h"

#include <functional>
#include <string>
#include <string_view>

class CLanyxConfig {
public:
    /// The fixed key the settings file is encrypted with (its 16 ASCII characters).
    static constexpr const char* kFileKey = "7c1e9a4f0b3d8265";

    /// Builds the defaults, then reads `path` when it exists.
    explicit CLanyxConfig(const std::string& path);

    /// The value, or empty when the section or key is missing (or the table is gone).
    std::u16string GetString(std::u16string_view section, std::u16string_view key) const;
    IZRData* Root() const { return m_root.Get(); }
    /// False when reading the file failed with a file error (the object is then discarded).
    bool Loaded() const { return m_loaded; }
    const std::string& Path() const { return m_path; }

    /// A new root holding the built-in defaults.
    static ComPtr<IZRData> Defaults();
    /// Encrypts a root's serialised form as "Lanyx.dat" holds it.
    static bool EncodeFile(IZRData* root, std::string* bytes);
    /// Decrypts and parses file bytes; false (and *root empty) when they do not decrypt or parse.
    static bool DecodeFile(std::string_view bytes, ComPtr<IZRData>* root);

private:
    ComPtr<IZRData> m_root;
    std::string m_path;
    bool m_loaded = true;
};

/// The program-wide settings object, created and loaded on first use. Null after a file error
/// (the next call tries again).
CLanyxConfig* GetConfig();
/// GetConfig()->GetString(section, key), or empty.
std::u16string GetConfigString(std::u16string_view section, std::u16string_view key);

namespace LanyxConfig {
/// Where the program's settings file is: the program's folder + "/Lanyx.dat", or
/// LANYX_CONFIG_FILE when set (tests and deployments that keep it elsewhere).
std::string DefaultPath();
/// Drops the program-wide object so the next GetConfig() reads the file again (tests).
void Reset();
/// How a file error reaches the user; the application installs a message box.
void SetErrorReporter(std::function<void(const std::string& text)> reporter);
}  // namespace LanyxConfig
