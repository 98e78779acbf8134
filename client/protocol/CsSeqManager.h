#pragma once
// Sequence numbers per command and the 30-second memory of received (command, sequence) keys.
#include "com/WinTypes.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

class CCsSeqManager {
public:
    static constexpr int kRingSeconds = 30;

    /// The key of a (command, sequence) pair: command in the low 16 bits, sequence above 32.
    static constexpr std::uint64_t MakeKey(WORD cmd, DWORD seq) { return std::uint64_t(cmd) | (std::uint64_t(seq) << 32); }

    /// The next number for `cmd`: the last one plus 1, or for a command's first request a
    /// fresh value of the runtime's generator, seeded with the current time in seconds.
    DWORD NextSeq(WORD cmd);
    /// True when `key` arrived within about the last 30 seconds; otherwise remembers it when
    /// `remember` is set. `nowMs` is the tick count. A remembered key stays for its whole 30
    /// seconds.
    bool CheckDuplicate(std::uint64_t key, DWORD nowMs, bool remember = true);
    /// Keys remembered now.
    std::size_t RememberedCount() const { return m_received.size(); }

private:
    std::unordered_map<WORD, DWORD> m_lastSeq;
    std::unordered_map<std::uint64_t, DWORD> m_received;  // key -> tick count at receipt
    std::array<std::vector<std::uint64_t>, kRingSeconds> m_ring;
    int m_head = 0;
    DWORD m_base = 0;
};
