#pragma once
// The stored form of one hive: UTF-8 text, one record a line.
//
//   LanyxRegistry 1
//   key
//   value "" 1 "text of the root's default value"
//   key "Software"
//   key "Software" "Corvane"
//   value "Count" 4 17
//   value "Blob" 3 hex:0a0b0c
//   end
//
// The first line names the format and its version. Every key has a line holding its full
// path as quoted names, after its parent's line; the root's line is a bare "key". A value line
// belongs to the key line above it: name, type number, data. Data is a quoted text for a
// well-formed REG_SZ/REG_EXPAND_SZ (UTF-16 ending in one NUL, stored without it), a decimal
// number for a 4-byte REG_DWORD, and "hex:" with the bytes otherwise. Quoted texts escape
// '"', '\' and control characters ("\u001f"); unpaired surrogates are escaped the same way.
// The last line is "end": a file without it was cut short.
#include "platform/registry/RegistryKey.h"

#include <string>
#include <string_view>

namespace HiveFile {

constexpr int kVersion = 1;
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr std::size_t kMaxValueBytes = 1u << 20;
constexpr std::size_t kMaxDepth = 512;

std::string Serialize(const RegistryKey& root);
/// Rebuilds a hive into root (cleared first). False, with a short reason, for anything that
/// is not exactly this format: root is then left empty.
bool Parse(std::string_view text, RegistryKey* root, std::string* error);

}  // namespace HiveFile
