#pragma once
// The runtime's pseudo-random source, replaceable so that tests can fix cipher padding and
// sequence numbers. The default behaves like the C runtime's rand(): a linear congruential
// generator giving 0..32767, seeded only when a caller seeds it.
#include <cstdint>
#include <vector>

class IRandom {
public:
    virtual ~IRandom() = default;
    virtual void Seed(std::uint32_t seed) = 0;
    /// Next value in 0..32767.
    virtual int Next() = 0;
};

namespace Random {
IRandom& Get();
/// Installs `source` (not owned; null restores the default generator). Main thread only.
void Set(IRandom* source);
inline void Seed(std::uint32_t seed) { Get().Seed(seed); }
inline int Next() { return Get().Next(); }
}  // namespace Random

/// seed = seed * 214013 + 2531011; value = (seed >> 16) & 0x7FFF; the seed starts at 1.
class LcgRandom final : public IRandom {
public:
    void Seed(std::uint32_t seed) override { m_state = seed; }
    int Next() override {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }

private:
    std::uint32_t m_state = 1;
};

/// Replays a fixed list of values (cycling); records the seeds it was given.
class FixedRandom final : public IRandom {
public:
    explicit FixedRandom(std::vector<int> values) : m_values(std::move(values)) {}
    void Seed(std::uint32_t seed) override { m_seeds.push_back(seed); }
    int Next() override {
        if (m_values.empty()) return 0;
        int v = m_values[m_pos % m_values.size()];
        ++m_pos;
        return v;
    }
    const std::vector<std::uint32_t>& Seeds() const { return m_seeds; }
    std::size_t Drawn() const { return m_pos; }

private:
    std::vector<int> m_values;
    std::vector<std::uint32_t> m_seeds;
    std::size_t m_pos = 0;
};
