/*
 * Implements the BSTR allocator on the C heap. Each string is one block: a 32-bit byte count, the
 * payload and a zeroed terminator, with the BSTR pointing just past the count. The length
 * functions read that count back, and free works from the same prefix.
 */
#include "com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Prefix (4-byte byte count) + payload + one NUL character, kept 4-aligned like the original.
BSTR AllocBytes(const void* src, UINT bytes) {
    // Keeps the size sum below UINT overflow. A count this large yields null instead of a short
    // block.
    if (bytes > std::numeric_limits<UINT>::max() - 16) return nullptr;
    // For 3 characters (6 bytes) the block is 4 + 6 + 2 + 1 = 13 bytes.
    std::size_t total = sizeof(std::uint32_t) + bytes + sizeof(OLECHAR) + 1;
    // calloc zeroes the block, so the terminator and any bytes past a short copy are NUL.
    auto* block = static_cast<unsigned char*>(std::calloc(1, total));
    if (!block) return nullptr;
    std::uint32_t len = bytes;
    std::memcpy(block, &len, sizeof len);
    // A null src still gives a zero-filled string of the requested length.
    if (src && bytes) std::memcpy(block + sizeof len, src, bytes);
    return reinterpret_cast<BSTR>(block + sizeof len);
}

// Reverses the offset AllocBytes applied, back to the start the allocator returned.
unsigned char* BlockOf(BSTR b) { return reinterpret_cast<unsigned char*>(b) - sizeof(std::uint32_t); }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    std::size_t n = std::char_traits<char16_t>::length(text);
    // Characters double into bytes, so the limit is halved before SysAllocStringLen applies the
    // same check.
    if (n > std::numeric_limits<UINT>::max() / 2 - 16) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(n));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT chars) {
    if (chars > std::numeric_limits<UINT>::max() / 2 - 16) return nullptr;
    return AllocBytes(text, chars * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* data, UINT bytes) { return AllocBytes(data, bytes); }

void SysFreeString(BSTR b) {
    // Freeing a null BSTR does nothing.
    if (b) std::free(BlockOf(b));
}

UINT SysStringByteLen(BSTR b) {
    if (!b) return 0;
    std::uint32_t len;
    std::memcpy(&len, BlockOf(b), sizeof len);
    return len;
}

UINT SysStringLen(BSTR b) { return SysStringByteLen(b) / sizeof(OLECHAR); }

BOOL SysReAllocString(BSTR* b, const OLECHAR* text) {
    if (!b) return FALSE;
    // A null text becomes a fresh empty string, not a null BSTR. On failure, *b is left untouched.
    BSTR fresh = text ? SysAllocString(text) : SysAllocStringLen(nullptr, 0);
    if (!fresh) return FALSE;
    SysFreeString(*b);
    *b = fresh;
    return TRUE;
}
