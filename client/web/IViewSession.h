#pragma once
// The session operations the web host calls (the session logic, CLanyxStatLogic, behind an
// adapter: StatLogicSession.h).
#include "com/WinTypes.h"

#include <cstdint>
#include <string>

class IViewSession {
public:
    virtual ~IViewSession() = default;

    /// Best server id, only among servers probed under `hostFilter` when it is not empty;
    /// -1 when none.
    virtual std::int64_t GetBestServer(std::u16string_view hostFilter) = 0;
    /// Probes every listed server again.
    virtual void DoPingServer() = 0;
    /// 1 started, 0 not.
    virtual int StartLogin(std::u16string_view key, DWORD bossId, DWORD workerId, DWORD groupId, DWORD serverId) = 0;
    virtual void SendChatMsg(DWORD workerId, DWORD caseId, std::u16string_view text) = 0;
    virtual void GoOffline() = 0;

    virtual DWORD KFUin() const = 0;
    virtual DWORD KFExt() const = 0;
    virtual DWORD NetIp() const = 0;
    virtual WORD NetPort() const = 0;
    virtual DWORD LoginUtc() const = 0;
    virtual void SetLoginUtc(DWORD utc) = 0;
};
