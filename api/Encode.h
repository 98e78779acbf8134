#pragma once
// Text and byte-buffer conversions the module exports: hexadecimal, a 23-character form of
// 16-byte values, Base64, and 2-byte <-> 4-byte wide characters. Failures are reported by the
// result alone.
#include "common/ZRData.h"

#include <string>
#include <string_view>

namespace Util::Encode {

/// The text's UTF-16LE bytes in upper-case hexadecimal (four digits per character).
std::u16string Encode16(std::u16string_view text);
/// The buffer's bytes in upper-case hexadecimal; empty for an empty buffer or none.
std::u16string Encode16(const CZRBuffer& buffer);
/// Appends the bytes of hexadecimal `text` (either case) to `buffer`, creating one when it
/// holds none. 0, with the buffer untouched, for an odd length or a non-digit.
int Decode16(std::u16string_view text, CZRBuffer& buffer);
/// Exactly 16 bytes as 23 base-48 digits, least significant first; empty otherwise.
std::u16string EncodeHash(const CZRBuffer& buffer);
/// The inverse of EncodeHash (letters in either case) into a new buffer in *out (one reference
/// to the caller; what *out held is overwritten). 0, with *out untouched, for bad text.
int DecodeHash(IZRBuffer** out, std::u16string_view text);
/// Base64; with `pad` 0 a final incomplete group is left out altogether.
std::u16string Base64Encode(const CZRBuffer& buffer, int pad);
/// Widens 2-byte units to 4-byte units (plus a 4-byte tail) into `destination`.
void WChar2ByteTo4Byte(const CZRBuffer& source, CZRBuffer& destination);
/// Narrows 4-byte units to 2-byte units (plus a 2-byte tail) into `destination`.
void WChar4ByteTo2Byte(const CZRBuffer& source, CZRBuffer& destination);

}  // namespace Util::Encode
