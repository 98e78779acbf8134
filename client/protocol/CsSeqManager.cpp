/*
 * Issues per-command sequence numbers and spots repeated (command, sequence) keys, using a ring of
 * 30 one-second buckets whose keys expire as the clock advances.
 */
#include "client/protocol/CsSeqManager.h"

#include "common/Clock.h"
#include "common/Random.h"

#include <algorithm>

DWORD CCsSeqManager::NextSeq(WORD cmd) {
    auto it = m_lastSeq.find(cmd);
    DWORD seq;
    if (it != m_lastSeq.end()) {
        seq = it->second + 1;
    } else {
        Random::Seed(std::uint32_t(Clock::Now()));
        seq = DWORD(Random::Next());
    }
    m_lastSeq[cmd] = seq;
    return seq;
}

bool CCsSeqManager::CheckDuplicate(std::uint64_t key, DWORD nowMs, bool remember) {
    DWORD n = (nowMs - m_base) / 1000;  // tick counts wrap: the difference is taken modulo 2^32
    if (n >= DWORD(kRingSeconds)) {
        // Expired buckets are emptied and the window slides so now lands in the last bucket: base
        // 0 and now 31500 give n 31, so two buckets are cleared, head moves by 2, base becomes
        // 2500 and n becomes 29.
        DWORD steps = n - (kRingSeconds - 1);
        DWORD emptied = std::min<DWORD>(steps, kRingSeconds);
        for (DWORD i = 0; i < emptied; ++i) {
            auto& list = m_ring[(m_head + i) % kRingSeconds];
            for (std::uint64_t k : list) m_received.erase(k);
            list.clear();
        }
        m_head = int((std::uint64_t(m_head) + steps) % kRingSeconds);
        m_base = nowMs - (kRingSeconds - 1) * 1000;
        n = kRingSeconds - 1;
    }
    // Expiry runs first, so a key from outside the window counts as new.
    if (m_received.count(key)) return true;
    if (!remember) return false;
    m_ring[(n + m_head) % kRingSeconds].push_back(key);
    m_received.emplace(key, nowMs);
    return false;
}
