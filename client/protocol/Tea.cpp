/*
 * Implements the 16-round TEA cipher on 8-byte big-endian blocks, plus two padded modes that share
 * one layout: a header byte carrying the pad count, random padding, two random salt bytes, the
 * data and seven zero bytes. PaddedEncrypt and PaddedDecrypt walk that layout block by block. A
 * mode object (ChainMode or CbcMode) carries the chaining state from one block to the next. A
 * fresh mode is made per call, so the blocks of one message must be processed in order within a
 * single call.
 */
#include "client/protocol/Tea.h"

#include "common/Random.h"

#include <cstring>

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;
constexpr int kRounds = 16;
// The round sum after all 16 rounds, wrapped to 32 bits; Decipher starts from it and steps back by
// kDelta each round.
constexpr std::uint32_t kDecipherSum = kDelta * kRounds;  // 0xE3779B90

struct TeaKey {
    std::uint32_t k0, k1, k2, k3;
};

// Big-endian: the first byte is the most significant, so bytes 01 02 03 04 load as 0x01020304.
inline std::uint32_t LoadBe32(const TeaByte* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

inline std::uint64_t LoadBe64(const TeaByte* p) { return (std::uint64_t(LoadBe32(p)) << 32) | LoadBe32(p + 4); }

inline void StoreBe32(TeaByte* p, std::uint32_t v) {
    p[0] = TeaByte(v >> 24);
    p[1] = TeaByte(v >> 16);
    p[2] = TeaByte(v >> 8);
    p[3] = TeaByte(v);
}

inline void StoreBe64(TeaByte* p, std::uint64_t v) {
    StoreBe32(p, std::uint32_t(v >> 32));
    StoreBe32(p + 4, std::uint32_t(v));
}

// Key words k0 to k3 come from bytes 0 to 15 in big-endian order; no byte past the sixteenth is
// read.
inline TeaKey LoadKey(const TeaByte* key) { return {LoadBe32(key), LoadBe32(key + 4), LoadBe32(key + 8), LoadBe32(key + 12)}; }

// A block as one 64-bit value (y in the high half): the modes XOR whole blocks, which is the
// same as XORing their big-endian bytes.
inline std::uint64_t Encipher(std::uint64_t block, const TeaKey& k) {
    std::uint32_t y = std::uint32_t(block >> 32), z = std::uint32_t(block), sum = 0;
    for (int i = 0; i < kRounds; ++i) {
        sum += kDelta;
        // Each round first mixes z into y with k0 and k1, then mixes the new y into z with k2 and
        // k3; sum grows by kDelta before the round.
        y += ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
        z += ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
    }
    return (std::uint64_t(y) << 32) | z;
}

inline std::uint64_t Decipher(std::uint64_t block, const TeaKey& k) {
    std::uint32_t y = std::uint32_t(block >> 32), z = std::uint32_t(block), sum = kDecipherSum;
    for (int i = 0; i < kRounds; ++i) {
        // Undoes the rounds in reverse: z first, then y, each with that round's sum, before the
        // sum steps down.
        z -= ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
        y -= ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
        sum -= kDelta;
    }
    return (std::uint64_t(y) << 32) | z;
}

// Only the low 8 bits of the random value are kept.
inline TeaByte RandomByte() { return TeaByte(Random::Next() & 0xFF); }

// The two modes differ only in how a plaintext block becomes a ciphertext block.
struct ChainMode {
    // prevC is the last ciphertext block and prevX the last cipher input; both start at zero, so
    // the first block is unchained.
    std::uint64_t prevC = 0, prevX = 0;
    std::uint64_t Encrypt(std::uint64_t p, const TeaKey& k) {
        // Plaintext is XORed with the previous ciphertext before enciphering, and the result with
        // the previous cipher input afterwards. Decrypt applies the two XORs in reverse, so it
        // must see the blocks in the same order from a fresh state.
        std::uint64_t x = p ^ prevC;
        std::uint64_t c = Encipher(x, k) ^ prevX;
        prevC = c;
        prevX = x;
        return c;
    }
    std::uint64_t Decrypt(std::uint64_t c, const TeaKey& k) {
        std::uint64_t x = Decipher(c ^ prevX, k);
        std::uint64_t p = x ^ prevC;
        prevC = c;
        prevX = x;
        return p;
    }
};

struct CbcMode {
    // prevC starts at zero, so the first block is enciphered without chaining.
    std::uint64_t prevC = 0;
    std::uint64_t Encrypt(std::uint64_t p, const TeaKey& k) {
        prevC = Encipher(p ^ prevC, k);
        return prevC;
    }
    std::uint64_t Decrypt(std::uint64_t c, const TeaKey& k) {
        std::uint64_t p = Decipher(c, k) ^ prevC;
        prevC = c;
        return p;
    }
};

// Lays out header byte, padding, salt, data and the zero tail, and encrypts block by block.
template <class Mode>
void PaddedEncrypt(const TeaByte* data, std::size_t n, TeaByte headerMask, const TeaKey& key, TeaByte* out,
                   std::size_t* outLen) {
    *outLen = 0;
    Mode mode;
    // The pad count p makes 1 header + p + 2 salt + n data + 7 zero bytes a multiple of 8. It
    // ranges 0 to 7, so it fits the header's low 3 bits; for n = 96 the padded size is 112 and p =
    // 6.
    const std::size_t pad = TeaPaddedSize(n) - n - 10;

    TeaByte block[8];
    std::size_t fill = 0;
    // flush enciphers the staged block into out and adds 8 to *outLen; out must hold
    // TeaPaddedSize(n) bytes.
    auto flush = [&] {
        StoreBe64(out + *outLen, mode.Encrypt(LoadBe64(block), key));
        *outLen += 8;
        fill = 0;
    };

    auto put = [&](TeaByte b) {
        block[fill++] = b;
        if (fill == 8) flush();
    };
    // The header bits kept by headerMask are random; the low bits carry pad, which PaddedDecrypt
    // reads back with & 7.
    put(TeaByte((RandomByte() & headerMask) | pad));
    for (std::size_t i = 0; i < pad + 2; ++i) put(RandomByte());  // padding, then salt

    // Top up the block the header left open, then take whole blocks straight from the input.
    std::size_t done = 0;
    while (fill != 0 && done < n) put(data[done++]);
    // Trace for n = 96: the header, 6 pad bytes and the first salt fill block 1. The second salt
    // and 7 data bytes fill block 2, 88 bytes go out as 11 direct blocks, and the last data byte
    // plus 7 zeros make block 14: 112 bytes in all.
    for (; n - done >= 8; done += 8) {
        StoreBe64(out + *outLen, mode.Encrypt(LoadBe64(data + done), key));
        *outLen += 8;
    }
    while (done < n) put(data[done++]);
    // Seven zeros always complete the final block, because the padding made the stream a multiple
    // of 8.
    for (int i = 0; i < 7; ++i) put(0);
}

template <class Mode>
bool PaddedDecrypt(const TeaByte* in, std::size_t len, const TeaKey& key, TeaByte* out, std::size_t* outLen) {
    // The shortest valid stream is two blocks: with n = 0 the pad is 6, giving 1 + 6 + 2 + 7 = 16
    // bytes.
    if (len % 8 != 0 || len < 16) return false;
    Mode mode;
    TeaByte block[8];
    StoreBe64(block, mode.Decrypt(LoadBe64(in), key));
    // The pad count comes from the first decrypted block's low 3 bits, where PaddedEncrypt put it.
    const std::size_t pad = block[0] & 7;
    // With pad 7, a 16-byte input would imply a negative data length, so it is rejected here.
    if (len < pad + 10) return false;
    const std::size_t n = len - pad - 10;
    // The capacity check comes before any output is written, so a short buffer leaves out and
    // *outLen untouched.
    if (*outLen < n) return false;

    std::size_t inPos = 8;   // next ciphertext block
    std::size_t at = 3 + pad;  // position in the plaintext stream
    // The header, padding and salt take 3 + pad bytes; with pad 5 to 7 they spill into the second
    // block, which is decrypted here.
    if (at >= 8) {
        StoreBe64(block, mode.Decrypt(LoadBe64(in + inPos), key));
        inPos += 8;
        at -= 8;
    }
    std::size_t done = 0;
    while (done < n) {
        if (at == 8) {
            if (n - done >= 8) {  // a whole data block, straight to the output
                StoreBe64(out + done, mode.Decrypt(LoadBe64(in + inPos), key));
                inPos += 8;
                done += 8;
                continue;
            }
            StoreBe64(block, mode.Decrypt(LoadBe64(in + inPos), key));
            inPos += 8;
            at = 0;
        }
        // Copies the rest of the current block, or less when the data ends inside it.
        std::size_t take = std::min(8 - at, n - done);
        std::memcpy(out + done, block + at, take);
        at += take;
        done += take;
    }
    // All 7 tail bytes must decrypt to zero. Any other byte, as a wrong key gives, fails without
    // changing *outLen, though out may already hold decrypted bytes.
    for (int i = 0; i < 7; ++i) {
        if (at == 8) {
            StoreBe64(block, mode.Decrypt(LoadBe64(in + inPos), key));
            inPos += 8;
            at = 0;
        }
        if (block[at++] != 0) return false;
    }
    *outLen = n;
    return true;
}

}  // namespace

// Only the first 16 bytes become the key, through LoadKey.
const char kTeaCbcKey[] = "wertyumbvcxzqal#k58!*#%&^%$)((e";

void TeaEncipher(const TeaByte* in, const TeaByte* key, TeaByte* out) {
    StoreBe64(out, Encipher(LoadBe64(in), LoadKey(key)));
}

void TeaDecipher(const TeaByte* in, const TeaByte* key, TeaByte* out) {
    StoreBe64(out, Decipher(LoadBe64(in), LoadKey(key)));
}

void TeaChainEncrypt(const TeaByte* data, std::size_t n, const TeaByte* key, TeaByte* out, std::size_t* outLen) {
    // The 0xF8 mask leaves the low 3 header bits to the pad count, so any pad from 0 to 7 fits.
    PaddedEncrypt<ChainMode>(data, n, 0xF8, LoadKey(key), out, outLen);
}

bool TeaChainDecrypt(const TeaByte* in, std::size_t len, const TeaByte* key, TeaByte* out, std::size_t* outLen) {
    return PaddedDecrypt<ChainMode>(in, len, LoadKey(key), out, outLen);
}

void TeaCbcEncrypt(const TeaByte* data, TeaByte* out, std::size_t* outLen) {
    // 96 data bytes always give 6 padding bytes; the mask keeps the header's low bits for them.
    PaddedEncrypt<CbcMode>(data, kTeaCbcPlainSize, 0xFE, LoadKey(reinterpret_cast<const TeaByte*>(kTeaCbcKey)), out,
                           outLen);
}

bool TeaCbcDecrypt(const TeaByte* in, std::size_t len, TeaByte* out, std::size_t* outLen) {
    return PaddedDecrypt<CbcMode>(in, len, LoadKey(reinterpret_cast<const TeaByte*>(kTeaCbcKey)), out, outLen);
}

// Each byte gives its high nibble then its low one, so 0x3A becomes "3A"; n = 0 gives an empty
// string.
std::string BytesToHex(const TeaByte* bytes, std::size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}
