/*
 * Checks the TEA helpers. These are the 8-byte block functions, checked against known vectors, and
 * the chained encryption, whose plaintext is a header byte with the padding count p in its low 3
 * bits, p padding bytes, two salt bytes, the data and seven zero bytes. They also cover the
 * fixed-key CBC record built on the same layout and the hex formatter. FixedRandomScope pins the
 * generator so ciphertexts repeat exactly, and decrypt tests use exactly sized buffers so
 * out-of-bounds reads show under the sanitizer.
 */
#include "client/protocol/Tea.h"

#include "common/Random.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace {

using Bytes = std::vector<TeaByte>;

// n bytes counting up from start, used as recognizable plaintext.
Bytes Seq(std::size_t n, TeaByte start = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), start);
    return b;
}

// A 32-byte session key: only its first 16 bytes may matter.
const Bytes kSessionKey = Seq(32, 0x10);
// The values FixedRandomScope hands out by default; bits 3-7 of the first one reappear in the
// chain header byte.
const std::vector<int> kRandom = {0x1234, 0x5678, 0x9abc, 0xdef0, 0x1357, 0x2468, 0x3579, 0x468a, 0x579b, 0x68ac};

// Fixes the padding bytes for the test's duration.
class FixedRandomScope {
public:
    // Installs the fixed generator through Random::Set for the scope's lifetime and removes it on
    // destruction, so each scope starts with a fresh draw count and seed list.
    explicit FixedRandomScope(std::vector<int> values = kRandom) : m_random(std::move(values)) { Random::Set(&m_random); }
    ~FixedRandomScope() { Random::Set(nullptr); }
    FixedRandom& Get() { return m_random; }

private:
    FixedRandom m_random;
};

// The output has two bytes more than the worst case of n + 17, reached when p = 7, and is
// prefilled, while n starts at a junk value. The call therefore has to write the length itself,
// and that length must equal TeaPaddedSize: n + 10 + p, with p the smallest value that makes a
// multiple of 8.
Bytes ChainEncrypt(const Bytes& data, const Bytes& key) {
    Bytes out(data.size() + 18, 0xEE);
    std::size_t n = 12345;
    TeaChainEncrypt(data.data(), data.size(), key.data(), out.data(), &n);
    EXPECT_EQ(n, TeaPaddedSize(data.size()));
    out.resize(n);
    return out;
}

TEST(Tea, BlockFunctionMatchesKnownVectors) {
    struct Case {
        const char* name;
        Bytes in, key, out;
    } cases[] = {
        {"zero block, zero key", Bytes(8, 0), Bytes(16, 0), {0xA8, 0x89, 0xF7, 0x98, 0x18, 0x2D, 0x80, 0x83}},
        {"counting key, only 16 bytes used", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, kSessionKey,
         {0x98, 0x84, 0x7B, 0xCA, 0x18, 0x90, 0x16, 0xAD}},
        {"all ones", Bytes(8, 0xFF), Bytes(16, 0xFF), {0xB0, 0x6C, 0x79, 0x41, 0x6D, 0x10, 0xFE, 0x9F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(8);
        TeaEncipher(c.in.data(), c.key.data(), out.data());
        EXPECT_EQ(out, c.out);
        Bytes back(8);
        TeaDecipher(out.data(), c.key.data(), back.data());
        EXPECT_EQ(back, c.in);
        // In place works too.
        Bytes inPlace = c.in;
        TeaEncipher(inPlace.data(), c.key.data(), inPlace.data());
        EXPECT_EQ(inPlace, c.out);
        TeaDecipher(inPlace.data(), c.key.data(), inPlace.data());
        EXPECT_EQ(inPlace, c.in);
    }
}

// TEA's key is only the first 16 bytes, so flipping bytes 16 to 31 must leave the ciphertext
// unchanged.
TEST(Tea, KeyBytesBeyondSixteenDoNotMatter) {
    Bytes key2 = kSessionKey;
    for (std::size_t i = 16; i < key2.size(); ++i) key2[i] ^= 0x5A;
    Bytes a(8), b(8), in = Seq(8);
    TeaEncipher(in.data(), kSessionKey.data(), a.data());
    TeaEncipher(in.data(), key2.data(), b.data());
    EXPECT_EQ(a, b);
}

TEST(Tea, ChainEncryptMatchesKnownCiphertexts) {
    struct Case {
        const char* name;
        Bytes data;
        Bytes expected;
    } cases[] = {
        {"empty", {}, {0xFA, 0xEA, 0xC0, 0x15, 0x58, 0x09, 0x04, 0xCC, 0x84, 0x81, 0x91, 0x3D, 0x1A, 0xC0, 0x78, 0x00}},
        {"abc", {'a', 'b', 'c'}, {0xE4, 0xE4, 0x91, 0x7B, 0x27, 0x1B, 0x22, 0x1F, 0xB2, 0x3B, 0x9B, 0x6F, 0xAC, 0x14, 0xCB, 0xB7}},
        {"20 bytes", Seq(20),
         {0x34, 0x0D, 0x54, 0x82, 0x55, 0x74, 0x77, 0x8A, 0x00, 0xDE, 0xD8, 0xB5, 0x79, 0x12, 0x30, 0x75,
          0xED, 0x43, 0xEB, 0x61, 0x63, 0x96, 0xDF, 0xB8, 0x80, 0x77, 0x98, 0x0E, 0x97, 0x22, 0xF7, 0xD0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scope for each case restarts the generator at kRandom[0], so each expected
        // ciphertext depends only on the data and the key.
        FixedRandomScope random;
        EXPECT_EQ(ChainEncrypt(c.data, kSessionKey), c.expected);
        // Header byte, padding and salt: 3 + p calls of the generator, never a seed.
        EXPECT_EQ(random.Get().Drawn(), 3 + TeaPaddedSize(c.data.size()) - c.data.size() - 10);
        EXPECT_TRUE(random.Get().Seeds().empty());
    }
}

// The cipher length is n + 10 + p with p from 0 to 7. For example, 5 bytes gives 15, so p = 1 and
// 16; 7 bytes gives 17, so p = 7 and 24; 5109 gives 5119, so p = 1 and 5120.
TEST(Tea, PaddedSizesFollowTheLayout) {
    struct Case {
        std::size_t n, cipher;
    } cases[] = {{0, 16}, {5, 16}, {6, 16}, {7, 24}, {14, 24}, {15, 32}, {96, 112}, {1024, 1040}, {5109, 5120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        FixedRandomScope random;
        Bytes cipher = ChainEncrypt(Seq(c.n), kSessionKey);
        EXPECT_EQ(cipher.size(), c.cipher);
        // The first block's header byte carries the padding length in its low 3 bits, and the
        // rest of the header byte is random with the low 3 bits cleared.
        Bytes first(8);
        TeaDecipher(cipher.data(), kSessionKey.data(), first.data());
        EXPECT_EQ(first[0] & 7, int(c.cipher - c.n - 10));
        EXPECT_EQ(first[0] & 0xF8, kRandom[0] & 0xF8);
    }
}

TEST(Tea, ChainRoundTripsEveryLengthAroundTheBlockEdges) {
    // The lengths sit on both sides of the points where p jumps from 0 to 7 (6 to 7, 14 to 15),
    // and include 5109, which encrypts to 5120 bytes.
    for (std::size_t n : {0, 1, 5, 6, 7, 8, 9, 13, 14, 15, 16, 17, 31, 64, 100, 1023, 5109}) {
        SCOPED_TRACE(n);
        Bytes data = Seq(n, TeaByte(n));
        Bytes cipher = ChainEncrypt(data, kSessionKey);
        // Exactly sized heap copy: a read at or past the end shows up under the sanitizer.
        auto in = std::make_unique<TeaByte[]>(cipher.size());
        std::copy(cipher.begin(), cipher.end(), in.get());
        // One spare output byte, prefilled, with outLen passing the capacity in and the plaintext
        // length out.
        Bytes out(n + 1, 0xEE);
        std::size_t outLen = out.size();
        ASSERT_TRUE(TeaChainDecrypt(in.get(), cipher.size(), kSessionKey.data(), out.data(), &outLen));
        ASSERT_EQ(outLen, n);
        out.resize(n);
        EXPECT_EQ(out, data);
    }
}

TEST(Tea, ChainDecryptRefusesBadInputWithoutTouchingTheLength) {
    Bytes cipher20 = ChainEncrypt(Seq(20), kSessionKey);
    Bytes wrongKey = kSessionKey;
    wrongKey[3] ^= 1;
    Bytes flippedTail = cipher20;
    flippedTail.back() ^= 0x40;  // corrupts the zero tail of the last block

    struct Case {
        const char* name;
        Bytes in;
        Bytes key;
        std::size_t capacity;
    } cases[] = {
        {"8 bytes", Bytes(8, 1), kSessionKey, 100},
        {"17 bytes", Bytes(17, 1), kSessionKey, 100},
        {"0 bytes", {}, kSessionKey, 100},
        {"capacity one byte short", cipher20, kSessionKey, 19},
        {"wrong key", cipher20, wrongKey, 100},
        {"damaged tail", flippedTail, kSessionKey, 100},
    };
    // The cases are a length that is too short or not a multiple of 8, a capacity one byte under
    // the 20-byte plaintext, and ciphertexts whose zero tail fails after a wrong key or a flipped
    // byte; in every case outLen must keep the caller's capacity.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(100);
        std::size_t outLen = c.capacity;
        EXPECT_FALSE(TeaChainDecrypt(c.in.data(), c.in.size(), c.key.data(), out.data(), &outLen));
        EXPECT_EQ(outLen, c.capacity);
    }
}

TEST(Tea, ChainDecryptOfAnyBlockCountNeverOverrunsTheOutput) {
    // Random ciphertexts decrypt to random padding lengths, among them the one that makes the
    // plaintext length negative (16 bytes with p = 7).
    for (std::size_t len : {16, 24, 32}) {
        for (int seed = 0; seed < 300; ++seed) {
            SCOPED_TRACE(testing::Message() << len << "/" << seed);
            Bytes in(len);
            // A fixed pseudo-random ciphertext: byte i for seed s is s*31 + i*7, cut to one byte.
            for (std::size_t i = 0; i < len; ++i) in[i] = TeaByte(seed * 31 + i * 7);
            std::size_t outLen = len;
            auto out = std::make_unique<TeaByte[]>(len);
            if (TeaChainDecrypt(in.data(), len, kSessionKey.data(), out.get(), &outLen)) {
                // A successful decrypt removes at least the header byte, two salt bytes and seven
                // zeros, 10 bytes in all, from the length.
                EXPECT_LE(outLen, len - 10);
            } else {
                EXPECT_EQ(outLen, len);
            }
        }
    }
}

TEST(Tea, CbcRecordMatchesKnownCiphertextAndRoundTrips) {
    FixedRandomScope random;
    Bytes data = Seq(96);
    Bytes out(112, 0xEE);
    // 96 + 10 = 106, so p = 6 makes 112. The fixed key kTeaCbcKey is used without being passed.
    std::size_t outLen = 0;
    TeaCbcEncrypt(data.data(), out.data(), &outLen);
    ASSERT_EQ(outLen, 112u);
    const Bytes expected = {
        0x9F, 0xBC, 0xA6, 0x37, 0x20, 0x77, 0xE1, 0xF8, 0x2A, 0xCF, 0x28, 0xCA, 0xB3, 0x89, 0xEF, 0x8C, 0x49, 0xE4, 0xC9,
        0x9D, 0x72, 0x81, 0x27, 0x55, 0xFF, 0x26, 0x9B, 0x47, 0xC2, 0x89, 0x2A, 0x13, 0xAA, 0x93, 0x33, 0xF7, 0x11, 0x4D,
        0x94, 0xD3, 0xD1, 0xCB, 0xD0, 0x3B, 0x91, 0x62, 0x77, 0x23, 0x0B, 0x86, 0x10, 0xD0, 0x31, 0x09, 0xA9, 0xB3, 0xF3,
        0x7C, 0xB8, 0x05, 0xB0, 0x7E, 0x13, 0x73, 0xA6, 0x1E, 0xC9, 0x29, 0x25, 0x75, 0xC3, 0xB3, 0xA1, 0x83, 0xC9, 0xCD,
        0x2D, 0x7A, 0x0D, 0x88, 0xF6, 0x32, 0x8E, 0x92, 0xA0, 0x6C, 0xC5, 0x40, 0x82, 0xEF, 0x4D, 0x3B, 0x09, 0x58, 0xF1,
        0x6B, 0x97, 0xBA, 0xF4, 0x30, 0x51, 0x93, 0x2C, 0xBC, 0xBA, 0x02, 0xAB, 0x7B, 0xC1, 0x70, 0x28, 0xE0};
    EXPECT_EQ(out, expected);

    Bytes back(96);
    std::size_t backLen = back.size();
    ASSERT_TRUE(TeaCbcDecrypt(out.data(), out.size(), back.data(), &backLen));
    EXPECT_EQ(backLen, 96u);
    EXPECT_EQ(back, data);
}

TEST(Tea, CbcHeaderKeepsSixInItsLowBitsWhateverTheRandomByte) {
    for (int r : {0x00, 0x01, 0x07, 0xFF, 0x7FFF}) {
        SCOPED_TRACE(r);
        // A one-value generator: the header's random byte comes from r, only its bits above the
        // low three survive, and the low three are forced to 6.
        FixedRandomScope random({r});
        Bytes out(112);
        std::size_t outLen = 0;
        TeaCbcEncrypt(Seq(96).data(), out.data(), &outLen);
        Bytes first(8);
        TeaDecipher(out.data(), reinterpret_cast<const TeaByte*>(kTeaCbcKey), first.data());
        EXPECT_EQ(first[0] & 7, 6);
        EXPECT_EQ(first[0] & 0xF8, (r & 0xFE & 0xF8));
    }
}

TEST(Tea, CbcDecryptAcceptsOtherLengthsAndRefusesBadOnes) {
    // A record shorter than 112 bytes, built by hand: header byte with p = 0, two salt bytes,
    // six data bytes, seven zeros = 16 bytes.
    Bytes plain = {0x00, 0xAA, 0xBB, 'l', 'a', 'n', 'y', 'x', '!', 0, 0, 0, 0, 0, 0, 0};
    Bytes cipher(16), prev(8, 0);
    const TeaByte* key = reinterpret_cast<const TeaByte*>(kTeaCbcKey);
    // Chains by hand: each plaintext block is XORed with the previous ciphertext block, starting
    // from a zero block, and then passed to TeaEncipher under the CBC key.
    for (std::size_t i = 0; i < 16; i += 8) {
        Bytes x(8);
        for (int j = 0; j < 8; ++j) x[j] = plain[i + j] ^ prev[j];
        TeaEncipher(x.data(), key, cipher.data() + i);
        prev.assign(cipher.begin() + i, cipher.begin() + i + 8);
    }
    Bytes out(6);
    std::size_t outLen = out.size();
    ASSERT_TRUE(TeaCbcDecrypt(cipher.data(), cipher.size(), out.data(), &outLen));
    EXPECT_EQ(out, (Bytes{'l', 'a', 'n', 'y', 'x', '!'}));

    // A capacity of 5 is one short of the six data bytes, and 8 and 15 bytes are too short or not
    // a multiple of 8; on each refusal the length stays as passed.
    std::size_t small = 5;
    EXPECT_FALSE(TeaCbcDecrypt(cipher.data(), cipher.size(), out.data(), &small));
    EXPECT_EQ(small, 5u);
    std::size_t any = 100;
    EXPECT_FALSE(TeaCbcDecrypt(cipher.data(), 8, out.data(), &any));
    EXPECT_FALSE(TeaCbcDecrypt(cipher.data(), 15, out.data(), &any));
    EXPECT_EQ(any, 100u);
}

// Each byte becomes two upper-case hex digits with a leading zero, and an empty input gives an
// empty string.
TEST(Tea, BytesToHexWritesUpperCasePairs) {
    struct Case {
        Bytes in;
        const char* out;
    } cases[] = {{{}, ""}, {{0x00}, "00"}, {{0x0A, 0xBC, 0xFF, 0x10}, "0ABCFF10"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(BytesToHex(c.in.data(), c.in.size()), c.out);
    }
}

}  // namespace
