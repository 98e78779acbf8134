#pragma once
// The session as the web host's window.external sees it: probing, the login the page started,
// chat messages, going offline and the values the page reads. CLanyxStatLogic implements it.
#include "com/WinTypes.h"

#include <cstdint>
#include <string>

class IViewSession {
public:
    virtual ~IViewSession() = default;

    /// Best server id, only among servers probed under `hostFilter` when it is not empty;
    /// -1 when none.
    virtual std::int64_t GetBestServer(std::u16string_view hostFilter) = 0;
    /// Probes every listed server again. Returns 1.
    virtual int DoPingServer() = 0;
    /// 1 started, 0 not.
    virtual int StartLogin(std::u16string_view key, DWORD bossId, DWORD workerId, DWORD groupId, DWORD serverId) = 0;
    /// 1 when the message went to the dispatcher, else 0.
    virtual int SendChatMsg(DWORD workerId, DWORD caseId, std::u16string_view text) = 0;
    virtual void GoOffline() = 0;

    virtual DWORD GetKFUin() const = 0;
    virtual DWORD GetKFExt() const = 0;
    virtual DWORD GetNetIp() const = 0;
    virtual WORD GetNetPort() const = 0;
    virtual DWORD GetLoginUtc() const = 0;
    virtual void SetLoginUtc(DWORD utc) = 0;
};
