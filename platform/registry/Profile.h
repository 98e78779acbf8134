#pragma once
// The framework's per-user profile: values under
// HKEY_CURRENT_USER\Software\<company>\<application>\<section>, read with a default and
// written at once (GetProfileInt / WriteProfileInt and their string and binary kin).
#include "com/WinTypes.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

class Registry;

class Profile {
public:
    /// The client's own profile: company "Corvane", application "BazaroCRM".
    explicit Profile(Registry& registry, std::u16string company = u"Corvane", std::u16string application = u"BazaroCRM");

    /// The DWORD value, or `defaultValue` when the value (or its section) is missing or is not
    /// a DWORD.
    UINT GetInt(std::u16string_view section, std::u16string_view entry, UINT defaultValue) const;
    /// Writes a DWORD, creating the section as needed; false when it could not be stored.
    bool WriteInt(std::u16string_view section, std::u16string_view entry, int value);

    /// The REG_SZ value, or `defaultValue` when missing or of another type.
    std::u16string GetString(std::u16string_view section, std::u16string_view entry,
                             std::u16string_view defaultValue = {}) const;
    bool WriteString(std::u16string_view section, std::u16string_view entry, std::u16string_view value);

    /// The REG_BINARY value; false (and *data untouched) when missing or of another type.
    bool GetBinary(std::u16string_view section, std::u16string_view entry, std::vector<BYTE>* data) const;
    bool WriteBinary(std::u16string_view section, std::u16string_view entry, std::span<const BYTE> data);

    /// Removes one entry, or a whole section with everything in it. True when it is gone
    /// (also when it was never there).
    bool DeleteEntry(std::u16string_view section, std::u16string_view entry);
    bool DeleteSection(std::u16string_view section);

    /// "Software\<company>\<application>".
    std::u16string ApplicationKeyPath() const;

private:
    std::u16string SectionPath(std::u16string_view section) const;

    Registry& m_registry;
    std::u16string m_company;
    std::u16string m_application;
};
