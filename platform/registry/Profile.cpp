/*
 * Keeps per-user settings for one company and application under HKEY_CURRENT_USER\Software by
 * passing each get, write and delete to the shared Registry. Every call builds the section's key
 * path. Reads open that key and writes create it, and the key stays open only for that one call. A
 * Registry error becomes the caller's default value or a false result. The profile holds no state
 * besides the registry reference and the two names, so calls may come in any order.
 */
#include "platform/registry/Profile.h"

#include "platform/registry/Registry.h"

namespace {

// Closes a key handle when it goes out of scope.
class KeyHolder {
public:
    // Starts with no key. Put hands out the slot that OpenKey or CreateKey fills, and the
    // destructor closes the key only if that slot was filled, so every early return below still
    // closes its handle.
    explicit KeyHolder(Registry& registry) : m_registry(registry) {}
    ~KeyHolder() {
        if (m_key) m_registry.CloseKey(m_key);
    }
    // Copying is deleted so two holders never close the same handle.
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    HKEY* Put() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    Registry& m_registry;
    HKEY m_key = nullptr;
};

}  // namespace

Profile::Profile(Registry& registry, std::u16string company, std::u16string application)
    : m_registry(registry), m_company(std::move(company)), m_application(std::move(application)) {}

// With company A and application B this gives Software\A\B, and SectionPath then adds \section
// below it.
std::u16string Profile::ApplicationKeyPath() const { return u"Software\\" + m_company + u"\\" + m_application; }

std::u16string Profile::SectionPath(std::u16string_view section) const {
    return ApplicationKeyPath() + u"\\" + std::u16string(section);
}

UINT Profile::GetInt(std::u16string_view section, std::u16string_view entry, UINT defaultValue) const {
    KeyHolder key(m_registry);
    DWORD value = 0;
    // A missing section, a missing entry, or a value that QueryDword refuses (not a 4-byte
    // REG_DWORD) all give defaultValue.
    if (m_registry.OpenKey(HKEY_CURRENT_USER, SectionPath(section), key.Put()) != ERROR_SUCCESS) return defaultValue;
    if (m_registry.QueryDword(key.Get(), entry, &value) != ERROR_SUCCESS) return defaultValue;
    return value;
}

bool Profile::WriteInt(std::u16string_view section, std::u16string_view entry, int value) {
    KeyHolder key(m_registry);
    if (m_registry.CreateKey(HKEY_CURRENT_USER, SectionPath(section), key.Put()) != ERROR_SUCCESS) return false;
    // The int is stored as its bit pattern, so -1 is written as 0xFFFFFFFF, and GetInt reads it
    // back unsigned.
    return m_registry.SetDword(key.Get(), entry, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

std::u16string Profile::GetString(std::u16string_view section, std::u16string_view entry,
                                  std::u16string_view defaultValue) const {
    KeyHolder key(m_registry);
    std::u16string value;
    // QueryString runs only when the open succeeded, because || stops at the first failure.
    if (m_registry.OpenKey(HKEY_CURRENT_USER, SectionPath(section), key.Put()) != ERROR_SUCCESS ||
        m_registry.QueryString(key.Get(), entry, &value) != ERROR_SUCCESS) {
        return std::u16string(defaultValue);
    }
    return value;
}

bool Profile::WriteString(std::u16string_view section, std::u16string_view entry, std::u16string_view value) {
    KeyHolder key(m_registry);
    if (m_registry.CreateKey(HKEY_CURRENT_USER, SectionPath(section), key.Put()) != ERROR_SUCCESS) return false;
    return m_registry.SetString(key.Get(), entry, value) == ERROR_SUCCESS;
}

bool Profile::GetBinary(std::u16string_view section, std::u16string_view entry, std::vector<BYTE>* data) const {
    KeyHolder key(m_registry);
    if (m_registry.OpenKey(HKEY_CURRENT_USER, SectionPath(section), key.Put()) != ERROR_SUCCESS) return false;
    return m_registry.QueryBinary(key.Get(), entry, data) == ERROR_SUCCESS;
}

bool Profile::WriteBinary(std::u16string_view section, std::u16string_view entry, std::span<const BYTE> data) {
    KeyHolder key(m_registry);
    if (m_registry.CreateKey(HKEY_CURRENT_USER, SectionPath(section), key.Put()) != ERROR_SUCCESS) return false;
    return m_registry.SetBinary(key.Get(), entry, data) == ERROR_SUCCESS;
}

bool Profile::DeleteEntry(std::u16string_view section, std::u16string_view entry) {
    KeyHolder key(m_registry);
    LONG r = m_registry.OpenKey(HKEY_CURRENT_USER, SectionPath(section), key.Put());
    // A missing section means the entry is already gone, so this counts as success, as a missing
    // value does below.
    if (r == ERROR_FILE_NOT_FOUND) return true;
    if (r != ERROR_SUCCESS) return false;
    r = m_registry.DeleteValue(key.Get(), entry);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

bool Profile::DeleteSection(std::u16string_view section) {
    // DeleteTree removes the section key with all its subkeys and values.
    LONG r = m_registry.DeleteTree(HKEY_CURRENT_USER, SectionPath(section));
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}
