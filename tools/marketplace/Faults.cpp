/*
 * Draws each datagram's drop, duplicate and reorder fates from a seeded generator whose whole
 * state is one 64-bit word.
 */
#include "tools/marketplace/Faults.h"

namespace market {

namespace {
std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
}  // namespace

// The seed is mixed and forced odd, so the state is never zero, which the shift-and-xor steps
// would keep at zero forever.
FaultPattern::FaultPattern(std::uint64_t seed) : m_state(SplitMix(seed) | 1) {}

double FaultPattern::Uniform() {
    // xorshift64*: good enough for fault patterns, and fully determined by the seed.
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    // Keeping the top 53 bits and dividing by 2^53 gives a value in [0, 1) that never reaches 1.
    return double((m_state * 0x2545F4914F6CDD1Dull) >> 11) / double(1ull << 53);
}

FaultDecision FaultPattern::Next(double drop, double duplicate, double reorder) {
    FaultDecision d;
    double a = Uniform(), b = Uniform(), c = Uniform();
    // A fraction of 0 never fires, since no draw is below 0, and a fraction of 1 always fires,
    // since every draw is below 1.
    d.drop = a < drop;
    d.duplicate = b < duplicate;
    d.reorder = c < reorder;
    return d;
}

}  // namespace market
