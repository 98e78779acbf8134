#pragma once
// The in-memory tree of one hive. Names compare case-insensitively and keep the spelling
// they were created with.
#include "com/WinTypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct RegistryValue {
    std::u16string name;  // empty: the key's default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

class RegistryKey {
public:
    explicit RegistryKey(std::u16string name = {}) : m_name(std::move(name)) {}

    const std::u16string& Name() const { return m_name; }

    RegistryKey* FindSubkey(std::u16string_view name) const;
    /// The existing subkey of that name, or a new one (kept in name order).
    RegistryKey* AddSubkey(std::u16string_view name, bool* created = nullptr);
    /// Detaches a subkey with everything below it; null when there is none.
    std::unique_ptr<RegistryKey> RemoveSubkey(std::u16string_view name);
    const std::vector<std::unique_ptr<RegistryKey>>& Subkeys() const { return m_subkeys; }

    const RegistryValue* FindValue(std::u16string_view name) const;
    /// Replaces the data of an existing value (its spelling stays) or appends a new one.
    void SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data);
    bool RemoveValue(std::u16string_view name);
    const std::vector<RegistryValue>& Values() const { return m_values; }

    void Clear() {
        m_subkeys.clear();
        m_values.clear();
    }

private:
    std::u16string m_name;
    std::vector<RegistryValue> m_values;                 // in the order they were created
    std::vector<std::unique_ptr<RegistryKey>> m_subkeys;  // sorted by folded name
};
