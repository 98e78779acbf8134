#pragma once
// The client's core, headless: socket, reliable sender, dispatcher and session logic wired as
// the application wires them, with hosts that have no windows: the session's, and the push
// receiver's console.
#include "tools/agent/AgentOutput.h"
#include "tools/agent/AgentPushHost.h"
#include "tools/agent/ProbeWatch.h"

#include "common/Network.h"
#include "client/protocol/CsCenter.h"
#include "client/protocol/UDPDataSender.h"
#include "client/session/ISessionHost.h"
#include "client/session/LanyxStatLogic.h"
#include "client/session/PushMsgReceiver.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The session's view of the application when there is no application: no windows, tray or
/// API module, and the agent's per-agent settings left alone (they belong to the desktop
/// client's user); a lost session is reported.
class CAgentHost final : public ISessionHost {
public:
    void ShowLoginWindow(const std::u16string& url) override { reloginUrl = url; }
    int CallPage(const std::u16string& name, PageArgs args, VARIANT* result) override;

    std::function<void()> onSessionLost;
    std::u16string reloginUrl;
};

/// The server list file's identity: a download that holds a list replaces the file by rename,
/// which gives it a new inode, so an unchanged identity means the download did not bring one.
struct tagListFileStamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0;
    long long mtimeNs = 0;
    static tagListFileStamp Of(const std::string& path);
    bool operator==(const tagListFileStamp&) const = default;
};

struct tagProbeResult {
    bool listArrived = false;   // the download ended (successfully or not)
    bool listDownloaded = false;  // it brought a list, which replaced the saved one
    tagListFileStamp savedList;   // the list file as it was before the download
    bool settled = false;       // every echo had its reply or time-out
    std::vector<tagServerRank> ranking;
    std::int64_t best = CLanyxStatLogic::kNoServer;  // the session's own choice
    bool AnyAnswered() const;
};

class CAgentCore {
public:
    CAgentCore() = default;
    ~CAgentCore();
    CAgentCore(const CAgentCore&) = delete;
    CAgentCore& operator=(const CAgentCore&) = delete;

    /// Opens the socket in 4000-6000 and wires everything, the push receiver included. False
    /// with *error set when no port is free or the receiver cannot register.
    bool Open(std::string* error);
    /// Fetches the server list and probes it, running the loop until every echo is settled
    /// or Cancel() is called.
    tagProbeResult Probe(std::chrono::milliseconds listLimit, std::chrono::milliseconds probeLimit);
    /// Ends a Probe() that is running (from a signal handler on the loop).
    void Cancel() { m_cancelled = true; }
    bool Cancelled() const { return m_cancelled; }

    CLanyxStatLogic& Session() { return *m_logic; }
    CProbeWatch& Watch() { return *m_watch; }
    CAgentHost& Host() { return m_host; }
    CAgentPushHost& PushHost() { return m_pushHost; }
    ICsCenter* Center() { return m_watch.Get(); }
    WORD LocalPort() const { return m_port; }

private:
    ComPtr<IZRUDP> m_socket;
    ComPtr<CUDPDataSender> m_sender;
    ComPtr<CCsCenter> m_center;
    ComPtr<CProbeWatch> m_watch;
    CAgentHost m_host;
    CAgentPushHost m_pushHost;
    std::unique_ptr<CLanyxStatLogic> m_logic;
    std::unique_ptr<CPushMsgReceiver> m_receiver;
    WORD m_port = 0;
    bool m_cancelled = false;
};
