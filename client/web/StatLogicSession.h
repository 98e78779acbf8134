/*
 * Adapts the session logic to the IViewSession interface the web host calls, holding the logic by
 * reference.
 */
#pragma once
// The session logic as the web host sees it.
#include "webhost/IViewSession.h"

class CLanyxStatLogic;

// Marked final, so every IViewSession call through this type reaches the methods below.
class CStatLogicSession final : public IViewSession {
public:
    explicit CStatLogicSession(CLanyxStatLogic& logic) : m_logic(logic) {}

    std::int64_t GetBestServer(std::u16string_view hostFilter) override;
    void DoPingServer() override;
    int StartLogin(std::u16string_view key, DWORD bossId, DWORD workerId, DWORD groupId, DWORD serverId) override;
    void SendChatMsg(DWORD workerId, DWORD caseId, std::u16string_view text) override;
    void GoOffline() override;
    DWORD KFUin() const override;
    DWORD KFExt() const override;
    DWORD NetIp() const override;
    WORD NetPort() const override;
    DWORD LoginUtc() const override;
    void SetLoginUtc(DWORD utc) override;

private:
    // Not owned: the logic must outlive this adapter, because each call dereferences it.
    CLanyxStatLogic& m_logic;
};
