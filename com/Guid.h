#pragma once
// GUIDs in the registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include "com/ComBase.h"

#include <string>
#include <string_view>

/// Parses exactly the braced form (hex digits in either case). False, and *out untouched,
/// for anything else.
bool ParseGuid(std::u16string_view text, GUID* out);
bool ParseGuid(std::string_view text, GUID* out);

/// The braced form with upper-case hex digits (38 characters).
std::u16string FormatGuid(REFGUID guid);
std::string FormatGuidUtf8(REFGUID guid);

/// The system's class-id parser: the braced form only (no ProgID look-up). A null text gives
/// GUID_NULL and S_OK; malformed text gives CO_E_CLASSSTRING.
HRESULT CLSIDFromString(const char16_t* text, CLSID* out);
/// Writes the braced form and a NUL into buffer; returns the characters written including the
/// NUL (39), or 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, char16_t* buffer, int capacity);
