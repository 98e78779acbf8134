#pragma once
// Serialised form of a property bag (version 1). Little-endian throughout.
//
//   bag    := "ZRDB" version:u8(=1) body
//   body   := count:u32 entry{count}
//   entry  := type:u8 keyLength:u16 key:UTF-16LE[keyLength] value
//   value  := type 1 (bool)      u8, 0 or 1
//             type 2, 3 (8-bit)  1 byte
//             type 4, 5 (16-bit) 2 bytes
//             type 6, 7 (32-bit) 4 bytes
//             type 8 (64-bit)    8 bytes
//             type 9 (text)      length:u32 (UTF-16 units) UTF-16LE[length]
//             type 10 (buffer)   length:u32 bytes[length]
//             type 12 (bag)      body            (nested, no magic)
//
// A reader rejects: a wrong magic or version, an unknown type, a bool other than 0/1, a count
// or length larger than the bytes left, a key that appears twice in one body, nesting deeper
// than kMaxDepth, and bytes after the outermost body. Nothing is allocated beyond what the
// input's own size allows.
#include <cstddef>
#include <cstdint>

namespace ZRDataFormat {
constexpr char kMagic[4] = {'Z', 'R', 'D', 'B'};
constexpr std::uint8_t kVersion = 1;
constexpr int kMaxDepth = 32;
constexpr std::size_t kMinEntryBytes = 3;  // type + empty key length
}  // namespace ZRDataFormat
