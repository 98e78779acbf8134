#pragma once
// Faults of one server instance, switchable at run time. Loss, duplication and reordering are
// drawn from a seeded generator, three draws per datagram whatever the settings, so that the
// same seed and the same traffic give the same pattern.
#include <cstdint>

namespace market {

struct FaultSettings {
    double dropIn = 0, dropOut = 0;  // fraction of datagrams lost on the way in / out
    double dupIn = 0, dupOut = 0;    // fraction delivered twice
    double reorderIn = 0, reorderOut = 0;  // fraction held back behind the next datagram
    std::uint32_t delayOutMs = 0;    // added to every outgoing datagram
    std::uint32_t echoDelayMs = 0;   // extra wait before an echo reply
    bool answerHeartBeats = true;
};

struct FaultDecision {
    bool drop = false, duplicate = false, reorder = false;
};

class FaultPattern {
public:
    explicit FaultPattern(std::uint64_t seed);
    /// One datagram's fate under the given fractions.
    FaultDecision Next(double drop, double duplicate, double reorder);

private:
    double Uniform();
    std::uint64_t m_state;
};

}  // namespace market
