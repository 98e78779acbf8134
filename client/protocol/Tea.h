#pragma once
// The 16-round TEA block cipher, its two padded modes and the hex helper used to log keys.
// Pure computation on byte arrays; padding bytes come from the runtime's random source.
#include <cstddef>
#include <cstdint>
#include <string>

using TeaByte = std::uint8_t;

/// Encrypts one 8-byte block with the first 16 bytes of `key`. `in` and `out` may alias.
void TeaEncipher(const TeaByte* in, const TeaByte* key, TeaByte* out);
/// Decrypts one 8-byte block with the first 16 bytes of `key`. `in` and `out` may alias.
void TeaDecipher(const TeaByte* in, const TeaByte* key, TeaByte* out);

/// Padded plaintext size for n data bytes: n + 10 + p, a multiple of 8 and at least 16.
constexpr std::size_t TeaPaddedSize(std::size_t n) {
    std::size_t r = (n + 10) % 8;
    return n + 10 + (r ? 8 - r : 0);
}

/// Chained mode (packet bodies, the settings file). Writes TeaPaddedSize(n) bytes to `out`
/// (the caller reserves n + 18) and sets *outLen to that count. Never fails.
void TeaChainEncrypt(const TeaByte* data, std::size_t n, const TeaByte* key, TeaByte* out, std::size_t* outLen);
/// On entry *outLen is the capacity of `out`; on success it is the plaintext length. Returns
/// false for a length that is not a multiple of 8 or below 16, a capacity below the plaintext,
/// or a non-zero tail (a wrong key); *outLen is then left as it was. Reads no byte at or
/// beyond `len`.
[[nodiscard]] bool TeaChainDecrypt(const TeaByte* in, std::size_t len, const TeaByte* key, TeaByte* out,
                                   std::size_t* outLen);

/// Size of the record the simple mode encrypts, and of its ciphertext.
constexpr std::size_t kTeaCbcPlainSize = 96;
constexpr std::size_t kTeaCbcCipherSize = 112;
/// The fixed key of the stored auto-login record (only its first 16 bytes are used).
extern const char kTeaCbcKey[];

/// Simple CBC mode with the fixed auto-login key: 96 data bytes in, 112 bytes out.
void TeaCbcEncrypt(const TeaByte* data, TeaByte* out, std::size_t* outLen);
/// Same rules as TeaChainDecrypt, with the fixed auto-login key.
[[nodiscard]] bool TeaCbcDecrypt(const TeaByte* in, std::size_t len, TeaByte* out, std::size_t* outLen);

/// Each byte as two upper-case hex digits, no separators.
std::string BytesToHex(const TeaByte* bytes, std::size_t n);
