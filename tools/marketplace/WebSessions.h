#pragma once
// The marketplace's web sign-in: the demo agents' accounts, the session keys handed to the
// client, how each session ended, and what the workbench asks of the marketplace besides
// (web visitors' cases, evaluation invitations).
#include "tools/marketplace/ServiceCenter.h"

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace market {

struct WebAccount {
    std::uint32_t bossId;
    std::uint16_t workerId;
    std::uint32_t groupId;
    const char* nickName;
    const char* shopName;
};

/// One sign-in. A session ends when the agent signs in again (reason "replaced"), logs out
/// ("agent") or the IM platform signs the agent out ("yomi").
struct WebSession {
    std::string key;
    AgentKey agent;
    const WebAccount* account = nullptr;
    std::int64_t since = 0;
    std::string endReason;  // empty while active
};

struct VisitorCase {
    std::uint32_t caseId = 0;
    std::uint32_t uin = 0;
    AgentKey agent;
    std::string sigt, sigu;  // as the page sent them (hexadecimal)
};

struct Evaluation {
    std::uint32_t caseId = 0, customerId = 0;
    AgentKey agent;
    std::int64_t at = 0;
};

class WebSessions {
public:
    explicit WebSessions(std::uint64_t seed);

    enum class SignInError { None, BadInput, UnknownAccount };
    /// Checks the form fields (decimal boss id 1..2^32-1 and worker id 1..65535, a password
    /// of 1 to 32 characters; any password is accepted for a known account) and opens a
    /// session, ending the agent's earlier one. `why` says what is wrong with bad input.
    SignInError SignIn(const std::string& boss, const std::string& worker, const std::string& password,
                       std::int64_t now, const WebSession** session, std::string* why);

    /// The session of `key`, active or ended; null when the key was never issued.
    const WebSession* Find(const std::string& key) const;
    /// Ends the session of `key` with `reason` ("agent" or "yomi"); false when it is unknown
    /// or already over.
    bool End(const std::string& key, const std::string& reason);
    /// Ends the agent's active session; false when it has none.
    bool EndAgent(const AgentKey& agent, const std::string& reason);

    /// A case for a web visitor who asked to talk to the agent's shop.
    const VisitorCase& OpenVisitorCase(const AgentKey& agent, std::uint32_t uin, std::string sigt, std::string sigu);
    void AddEvaluation(const Evaluation& e) { m_evaluations.push_back(e); }

    const std::map<std::string, WebSession>& Sessions() const { return m_sessions; }
    const std::vector<VisitorCase>& VisitorCases() const { return m_visitors; }
    const std::vector<Evaluation>& Evaluations() const { return m_evaluations; }

    /// Reads a decimal number of at most 10 digits within 1..max.
    static std::optional<std::uint32_t> ParseId(const std::string& text, std::uint32_t max);
    /// True for an even-length run of hexadecimal digits (empty included).
    static bool IsHex(const std::string& text);

private:
    std::string NewKey();

    std::mt19937_64 m_random;
    std::map<std::string, WebSession> m_sessions;
    std::map<AgentKey, std::string> m_active;  // agent -> key of its active session
    std::vector<VisitorCase> m_visitors;
    std::vector<Evaluation> m_evaluations;
    std::uint32_t m_nextVisitorCase = 900001;
};

}  // namespace market
