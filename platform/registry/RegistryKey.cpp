/*
 * Implements lookup, insertion and removal of one node's subkeys and values. Subkeys are kept
 * ordered by TextCase::CompareNoCase, so they are found by binary search, while values are
 * searched linearly in the order they were created. In both cases a match is decided by
 * TextCase::EqualsNoCase.
 */
#include "platform/registry/RegistryKey.h"

#include "com/TextCase.h"

#include <algorithm>

namespace {

// A template so that one helper serves the const vector seen by FindSubkey and the mutable one
// seen by AddSubkey and RemoveSubkey; it yields the first subkey that does not compare below
// `name`.
template <class Keys>
auto LowerBound(Keys& keys, std::u16string_view name) {
    return std::lower_bound(keys.begin(), keys.end(), name, [](const std::unique_ptr<RegistryKey>& k, std::u16string_view n) {
        return TextCase::CompareNoCase(k->Name(), n) < 0;
    });
}

}  // namespace

RegistryKey* RegistryKey::FindSubkey(std::u16string_view name) const {
    auto it = LowerBound(m_subkeys, name);
    // lower_bound only gives a position, so equality must still be checked: with subkeys "Alpha"
    // and "Gamma", "beta" lands on "Gamma", which does not match, and the result is null.
    if (it != m_subkeys.end() && TextCase::EqualsNoCase((*it)->Name(), name)) return it->get();
    return nullptr;
}

RegistryKey* RegistryKey::AddSubkey(std::u16string_view name, bool* created) {
    auto it = LowerBound(m_subkeys, name);
    if (it != m_subkeys.end() && TextCase::EqualsNoCase((*it)->Name(), name)) {
        if (created) *created = false;
        return it->get();
    }
    if (created) *created = true;
    // Inserting at the lower bound keeps the order. The returned pointer outlives later insertions
    // because the vector holds owners, not the keys themselves.
    return m_subkeys.insert(it, std::make_unique<RegistryKey>(std::u16string(name)))->get();
}

std::unique_ptr<RegistryKey> RegistryKey::RemoveSubkey(std::u16string_view name) {
    auto it = LowerBound(m_subkeys, name);
    if (it == m_subkeys.end() || !TextCase::EqualsNoCase((*it)->Name(), name)) return nullptr;
    // Moved out before erasing, so the caller receives the whole subtree.
    std::unique_ptr<RegistryKey> key = std::move(*it);
    m_subkeys.erase(it);
    return key;
}

const RegistryValue* RegistryKey::FindValue(std::u16string_view name) const {
    for (const auto& v : m_values) {
        if (TextCase::EqualsNoCase(v.name, name)) return &v;
    }
    return nullptr;
}

// SetValue("PATH") on an existing "Path" replaces its type and data, and the name keeps the "Path"
// spelling.
void RegistryKey::SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
    for (auto& v : m_values) {
        if (TextCase::EqualsNoCase(v.name, name)) {
            v.type = type;
            v.data = std::move(data);
            return;
        }
    }
    m_values.push_back(RegistryValue{std::u16string(name), type, std::move(data)});
}

bool RegistryKey::RemoveValue(std::u16string_view name) {
    auto it = std::find_if(m_values.begin(), m_values.end(), [&](const RegistryValue& v) { return TextCase::EqualsNoCase(v.name, name); });
    if (it == m_values.end()) return false;
    m_values.erase(it);
    return true;
}
