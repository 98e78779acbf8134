/*
 * Generates demonstration traffic from a GLib timer. Each tick walks the agents ServiceCenter
 * reports online and, for each one, either opens a buyer case through a new-case push or sends one
 * push about one of its open cases. Choices come from a small seeded generator, so one seed always
 * gives the same draws, and case, customer and message ids only count upward.
 */
#include "tools/marketplace/Scenario.h"

#include <ctime>
#include <string>

namespace market {

namespace {
const char* const kLines[] = {
    "你好，请问这件商品还有货吗？",
    "什么时候可以发货？",
    "Can you ship to Lisbon?",
    "我想换一个颜色，可以吗？",
    "The parcel arrived damaged, what now?",
    "有优惠券吗？",
};
const char* const kNames[] = {"小明", "Ana", "王芳", "Kofi", "李雷", "Mira"};
}  // namespace

Scenario::Scenario(ServiceCenter& center, std::uint32_t intervalMs, std::uint64_t seed)
    : m_center(center), m_state(seed * 2654435761u + 1) {
    m_source = g_timeout_add(intervalMs ? intervalMs : 1000, &Scenario::OnTimer, this);
}

Scenario::~Scenario() {
    if (m_source) g_source_remove(m_source);
}

gboolean Scenario::OnTimer(gpointer self) {
    static_cast<Scenario*>(self)->Tick();
    return G_SOURCE_CONTINUE;
}

std::uint32_t Scenario::Draw(std::uint32_t below) {
    // One 64-bit linear congruential step, whose high bits are reduced modulo below, so below must
    // be above 0.
    m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
    return std::uint32_t((m_state >> 33) % below);
}

void Scenario::Tick() {
    for (const AgentKey& agent : m_center.OnlineAgents()) {
        auto& cases = m_cases[agent];
        std::uint32_t roll = Draw(100);
        // An agent with no case always gets one, and a roll below 25 opens another while it has
        // fewer than 5. Failing that, below 32 sends a state change, below 36 a trade tip, and
        // otherwise a chat line.
        if (cases.empty() || (roll < 25 && cases.size() < 5)) {
            OpenCase c{m_nextCase++, m_nextCustomer++};
            NewCasePush p{c.customerId, c.caseId, 0, std::uint32_t(std::time(nullptr)),
                          "咨询 #" + std::to_string(c.caseId), kNames[Draw(6)]};
            // A case is remembered only if its push was accepted.
            if (m_center.Push(agent, cmd::kNewCase, NewCaseBody(p), nullptr) == ServiceCenter::PushError::None)
                cases.push_back(c);
            continue;
        }
        const OpenCase& c = cases[Draw(std::uint32_t(cases.size()))];
        if (roll < 32) {
            StatChangePush p{c.customerId, c.caseId, 1, 2, std::uint16_t(agent.workerId), std::uint16_t(agent.workerId)};
            m_center.Push(agent, cmd::kStatChange, StatChangeBody(p), nullptr);
        } else if (roll < 36) {
            TipsPush p{1, 0, 0, 300, 200, "交易提醒", "订单 #" + std::to_string(c.caseId) + " 已付款",
                       "http://127.0.0.1/order/" + std::to_string(c.caseId)};
            m_center.Push(agent, cmd::kTips, TipsBody(p), nullptr);
        } else {
            NewMsgPush p{c.customerId, c.caseId, m_nextMsg++, kLines[Draw(6)]};
            m_center.Push(agent, cmd::kNewMsg, NewMsgBody(p), nullptr);
        }
    }
}

}  // namespace market
