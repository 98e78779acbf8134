/*
 * Keeps web sign-ins for a fixed table of demo agents. SignIn checks the form, ends the agent's
 * earlier session and stores a new one under a fresh random key. Ended sessions stay in
 * m_sessions, marked by a non-empty endReason, while m_active maps each agent to its one live key,
 * so End must update both. Visitor cases take consecutive ids starting at 900001.
 */
#include "tools/marketplace/WebSessions.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace market {

namespace {

// The demo seller's agents; worker 3 is the one the README names.
const WebAccount kAccounts[] = {
    {12345, 1, 1, "客服小蓝", "蓝溪家居旗舰店"},
    {12345, 2, 1, "客服阿杰", "蓝溪家居旗舰店"},
    {12345, 3, 1, "客服小美", "蓝溪家居旗舰店"},
    {12345, 4, 2, "售后小周", "蓝溪家居旗舰店"},
    {12345, 5, 2, "售后小林", "蓝溪家居旗舰店"},
};

}  // namespace

// Mixing the seed with a constant keeps the key sequence reproducible for a given seed.
WebSessions::WebSessions(std::uint64_t seed) : m_random(seed ^ 0x5eed'1a9b'0000'0001ull) {}

// Ten digits is the most a 32-bit id can need. Capping the length first keeps stoull from
// overflowing, and the digit check rejects signs, spaces and an empty field. For example, "0"
// fails, "70000" fails with max 65535, and "4294967295" passes with max 0xFFFFFFFF.
std::optional<std::uint32_t> WebSessions::ParseId(const std::string& text, std::uint32_t max) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
    std::uint64_t v = std::stoull(text);
    if (v < 1 || v > max) return std::nullopt;
    return std::uint32_t(v);
}

bool WebSessions::IsHex(const std::string& text) {
    return text.size() % 2 == 0 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string WebSessions::NewKey() {
    // The client uses the first ten characters as its session key: make those count.
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Draws again while the key is already in m_sessions. That map also holds ended sessions, so a
    // key is never issued twice.
    for (;;) {
        std::string key(16, '0');
        for (char& c : key) c = kDigits[m_random() % 36];
        if (!m_sessions.count(key)) return key;
    }
}

WebSessions::SignInError WebSessions::SignIn(const std::string& boss, const std::string& worker,
                                             const std::string& password, std::int64_t now,
                                             const WebSession** session, std::string* why) {
    auto bossId = ParseId(boss, 0xFFFFFFFFu);
    auto workerId = ParseId(worker, 0xFFFF);
    if (!bossId || !workerId) {
        *why = "boss and worker must be whole numbers (boss 1-4294967295, worker 1-65535)";
        return SignInError::BadInput;
    }
    if (!g_utf8_validate(password.data(), gssize(password.size()), nullptr)) {
        *why = "the password is not UTF-8 text";
        return SignInError::BadInput;
    }
    // Counts UTF-8 characters, not bytes, so 32 three-byte characters (96 bytes) still pass.
    glong length = g_utf8_strlen(password.data(), gssize(password.size()));
    if (length < 1 || length > 32) {
        *why = "the password must have 1 to 32 characters";
        return SignInError::BadInput;
    }
    const WebAccount* account = nullptr;
    for (const auto& a : kAccounts)
        if (a.bossId == *bossId && a.workerId == *workerId) account = &a;
    if (!account) {
        *why = "no such agent";
        return SignInError::UnknownAccount;
    }
    AgentKey agent{*bossId, std::uint16_t(*workerId)};
    // Ending the old session before the new key is stored leaves exactly one live session per
    // agent in m_active. The old session stays findable with reason "replaced".
    EndAgent(agent, "replaced");
    WebSession s;
    s.key = NewKey();
    s.agent = agent;
    s.account = account;
    s.since = now;
    m_active[agent] = s.key;
    // The pointer handed back stays valid because std::map nodes do not move when later entries
    // are inserted.
    auto it = m_sessions.emplace(s.key, s).first;
    *session = &it->second;
    return SignInError::None;
}

const WebSession* WebSessions::Find(const std::string& key) const {
    auto it = m_sessions.find(key);
    return it == m_sessions.end() ? nullptr : &it->second;
}

bool WebSessions::End(const std::string& key, const std::string& reason) {
    auto it = m_sessions.find(key);
    // An ended session is never ended twice, so its first reason is kept.
    if (it == m_sessions.end() || !it->second.endReason.empty()) return false;
    it->second.endReason = reason;
    m_active.erase(it->second.agent);
    return true;
}

bool WebSessions::EndAgent(const AgentKey& agent, const std::string& reason) {
    auto it = m_active.find(agent);
    if (it == m_active.end()) return false;
    std::string key = it->second;
    return End(key, reason);
}

const VisitorCase& WebSessions::OpenVisitorCase(const AgentKey& agent, std::uint32_t uin, std::string sigt,
                                                std::string sigu) {
    VisitorCase c;
    c.caseId = m_nextVisitorCase++;
    c.uin = uin;
    c.agent = agent;
    c.sigt = std::move(sigt);
    c.sigu = std::move(sigu);
    m_visitors.push_back(std::move(c));
    return m_visitors.back();
}

}  // namespace market
