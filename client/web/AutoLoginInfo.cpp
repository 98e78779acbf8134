/*
 * Saves and loads an auto-login record. Build fills it, Pack lays it out as little-endian bytes at
 * fixed offsets, Encrypt runs those bytes through TEA-CBC into 112 bytes, and Store writes them
 * under AutoLogin/Info in the profile. Load reads that value back through Decrypt and Unpack.
 * Plaintext copies are zeroed once used, and Wipe clears a record's secret fields.
 */
#include "client/web/AutoLoginInfo.h"

#include "common/Clock.h"
#include "common/Random.h"
#include "client/protocol/Tea.h"
#include "platform/registry/Profile.h"

#include <algorithm>
#include <vector>

namespace {

// Byte offsets in the packed record: the ids at 0 and 4, the password's UTF-16 units from 8, the
// 8-byte saved time at 80 and the random value at 88.
constexpr std::size_t kPasswordOffset = 8;
constexpr std::size_t kPasswordBytes = 66;
constexpr std::size_t kSavedOffset = 80;
constexpr std::size_t kRandomOffset = 88;

template <class T>
void PutLe(BYTE* at, T value) {
    // Byte i holds bits 8i to 8i+7, lowest first: the DWORD 0x01020304 is stored as 04 03 02 01.
    for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<BYTE>(static_cast<std::uint64_t>(value) >> (8 * i));
}

template <class T>
T GetLe(const BYTE* at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return static_cast<T>(v);
}

// Keeps the compiler from dropping stores to memory that is about to be freed.
void SecureZero(void* p, std::size_t n) {
    volatile BYTE* b = static_cast<volatile BYTE*>(p);
    while (n--) *b++ = 0;
}

}  // namespace

tagAutoLoginInfo tagAutoLoginInfo::Build(DWORD bossId, DWORD workerId, std::u16string_view password) {
    tagAutoLoginInfo r;
    r.dwBossId = bossId;
    r.dwWorkerId = workerId;
    // Passwords longer than kPasswordChars are cut to that many units.
    r.szPassword = std::u16string(password.substr(0, kPasswordChars));
    r.tSaved = Clock::Now();
    r.dwRandom = static_cast<DWORD>(Random::Next());
    return r;
}

std::array<BYTE, tagAutoLoginInfo::kSize> tagAutoLoginInfo::Pack() const {
    // Zero-filled, so after a shorter password the next unit is 0, which is where Unpack stops:
    // "ab" fills bytes 8 to 11 and leaves 12 and 13 zero.
    std::array<BYTE, kSize> b{};
    PutLe<DWORD>(&b[0], dwBossId);
    PutLe<DWORD>(&b[4], dwWorkerId);
    const std::size_t n = std::min(szPassword.size(), kPasswordChars);
    for (std::size_t i = 0; i < n; ++i) PutLe<char16_t>(&b[kPasswordOffset + 2 * i], szPassword[i]);
    PutLe<std::int64_t>(&b[kSavedOffset], tSaved);
    PutLe<DWORD>(&b[kRandomOffset], dwRandom);
    return b;
}

tagAutoLoginInfo tagAutoLoginInfo::Unpack(const std::array<BYTE, kSize>& b) {
    tagAutoLoginInfo r;
    r.dwBossId = GetLe<DWORD>(&b[0]);
    r.dwWorkerId = GetLe<DWORD>(&b[4]);
    // A damaged record may lack its terminator: never read past the 32 characters.
    for (std::size_t i = 0; i < kPasswordChars; ++i) {
        const char16_t c = GetLe<char16_t>(&b[kPasswordOffset + 2 * i]);
        // The first zero unit ends the password, so an embedded zero cuts it short.
        if (!c) break;
        r.szPassword.push_back(c);
    }
    r.tSaved = GetLe<std::int64_t>(&b[kSavedOffset]);
    r.dwRandom = GetLe<DWORD>(&b[kRandomOffset]);
    return r;
}

std::array<BYTE, 112> tagAutoLoginInfo::Encrypt() const {
    static_assert(kTeaCbcPlainSize == kSize && kTeaCbcCipherSize == 112);
    std::array<BYTE, kSize> plain = Pack();
    std::array<BYTE, 112> out{};
    std::size_t outLen = 0;
    TeaCbcEncrypt(plain.data(), out.data(), &outLen);
    // The packed plaintext, password included, is zeroed before returning.
    SecureZero(plain.data(), plain.size());
    return out;
}

std::optional<tagAutoLoginInfo> tagAutoLoginInfo::Decrypt(const BYTE* data, std::size_t size) {
    if (!data) return std::nullopt;
    std::array<BYTE, kSize> plain{};
    // len starts at the buffer's size and holds the decrypted length after the call.
    std::size_t len = plain.size();
    // A cut value can still decrypt to a shorter plaintext; only a whole record is one.
    if (!TeaCbcDecrypt(data, size, plain.data(), &len) || len != kSize) return std::nullopt;
    tagAutoLoginInfo r = Unpack(plain);
    SecureZero(plain.data(), plain.size());
    return r;
}

tagAutoLoginInfo tagAutoLoginInfo::Load(const Profile& profile, bool* found) {
    std::vector<BYTE> stored;
    const bool exists = profile.GetBinary(u"AutoLogin", u"Info", &stored);
    // found reports only whether the value exists: a value that fails to decrypt still sets it
    // true and yields an empty record.
    if (found) *found = exists;
    if (!exists) return {};
    std::optional<tagAutoLoginInfo> r = Decrypt(stored.data(), stored.size());
    // The encrypted bytes read from the profile are zeroed as well.
    SecureZero(stored.data(), stored.size());
    return r ? *r : tagAutoLoginInfo{};
}

bool tagAutoLoginInfo::Store(Profile& profile) const {
    const std::array<BYTE, 112> bytes = Encrypt();
    return profile.WriteBinary(u"AutoLogin", u"Info", bytes);
}

void tagAutoLoginInfo::Wipe() {
    // Zeroes the password's characters in place before clearing, since clear() keeps the buffer.
    SecureZero(szPassword.data(), szPassword.size() * sizeof(char16_t));
    szPassword.clear();
    dwBossId = dwWorkerId = dwRandom = 0;
    tSaved = 0;
}
