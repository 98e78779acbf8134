#pragma once
// A demonstration day: buyers open cases with every online agent and send messages in them
// every few seconds, and now and then a case changes state or a trade tip arrives.
#include "tools/marketplace/ServiceCenter.h"

#include <cstdint>
#include <map>
#include <vector>

namespace market {

class Scenario {
public:
    Scenario(ServiceCenter& center, std::uint32_t intervalMs, std::uint64_t seed);
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    /// One round: every online agent hears from a buyer.
    void Tick();

private:
    struct OpenCase {
        std::uint32_t caseId, customerId;
    };
    static gboolean OnTimer(gpointer self);
    std::uint32_t Draw(std::uint32_t below);

    ServiceCenter& m_center;
    guint m_source = 0;
    std::uint64_t m_state;
    std::uint32_t m_nextCase = 5001, m_nextMsg = 1, m_nextCustomer = 70001;
    std::map<AgentKey, std::vector<OpenCase>> m_cases;
};

}  // namespace market
