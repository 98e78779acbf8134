/*
 * Forwards each IViewSession call one-to-one to the CLanyxStatLogic given at construction. It
 * keeps no state of its own, so every value read here is the logic's current value.
 */
#include "webhost/StatLogicSession.h"

#include "session/LanyxStatLogic.h"

// The rank comes back as the logic's 64-bit value, and the caller narrows it if needed.
std::int64_t CStatLogicSession::GetBestServer(std::u16string_view hostFilter) { return m_logic.GetBestServer(hostFilter); }
void CStatLogicSession::DoPingServer() { m_logic.DoPingServer(); }
int CStatLogicSession::StartLogin(std::u16string_view key, DWORD bossId, DWORD workerId, DWORD groupId, DWORD serverId) {
    return m_logic.StartLogin(key, bossId, workerId, groupId, serverId);
}
void CStatLogicSession::SendChatMsg(DWORD workerId, DWORD caseId, std::u16string_view text) {
    m_logic.SendChatMsg(workerId, caseId, text);
}
void CStatLogicSession::GoOffline() { m_logic.GoOffline(); }
// The interface's getters map onto the logic's Get-prefixed methods of the same meaning.
DWORD CStatLogicSession::KFUin() const { return m_logic.GetKFUin(); }
DWORD CStatLogicSession::KFExt() const { return m_logic.GetKFExt(); }
DWORD CStatLogicSession::NetIp() const { return m_logic.GetNetIp(); }
WORD CStatLogicSession::NetPort() const { return m_logic.GetNetPort(); }
DWORD CStatLogicSession::LoginUtc() const { return m_logic.GetLoginUtc(); }
void CStatLogicSession::SetLoginUtc(DWORD utc) { m_logic.SetLoginUtc(utc); }
