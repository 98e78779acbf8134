#pragma once
// The stored auto-login identity: a 96-byte little-endian record, kept encrypted with the
// fixed auto-login key in the profile value "AutoLogin"/"Info".
#include "com/WinTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class Profile;

struct tagAutoLoginInfo {
    static constexpr std::size_t kSize = 96;
    static constexpr std::size_t kPasswordChars = 32;

    DWORD dwBossId = 0;
    DWORD dwWorkerId = 0;
    /// At most kPasswordChars UTF-16 units.
    std::u16string szPassword;
    std::int64_t tSaved = 0;
    DWORD dwRandom = 0;

    /// The record with the password cut to 32 characters, saved now with the runtime's next
    /// random number.
    static tagAutoLoginInfo Build(DWORD bossId, DWORD workerId, std::u16string_view password);

    /// The 96 bytes: boss id, worker id, 33 UTF-16LE units of password (zero-filled), padding,
    /// save time, random number, reserved.
    std::array<BYTE, kSize> Pack() const;
    /// The record of 96 bytes; the password runs to its first 0 (at most 32 characters).
    static tagAutoLoginInfo Unpack(const std::array<BYTE, kSize>& bytes);

    /// The stored form: the 112-byte simple-mode ciphertext of Pack().
    std::array<BYTE, 112> Encrypt() const;
    /// Decrypts a stored value; nothing when it does not decrypt.
    static std::optional<tagAutoLoginInfo> Decrypt(const BYTE* data, std::size_t size);

    /// Reads and decrypts the profile value; a zeroed record when it is missing or damaged.
    static tagAutoLoginInfo Load(const Profile& profile, bool* found = nullptr);
    /// Encrypts and writes the profile value; false when it could not be stored.
    bool Store(Profile& profile) const;

    /// Overwrites the password's memory, then zeroes every field.
    void Wipe();

    bool operator==(const tagAutoLoginInfo&) const = default;
};
