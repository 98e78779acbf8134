#pragma once
// lanyx-agent's commands and its command line.
#include "tools/agent/AgentOutput.h"

#include "com/WinTypes.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

/// Exit codes.
enum AgentExit : int {
    kExitOk = 0,
    kExitFailed = 1,       // no server answered, the session could not start, a datagram was not a packet
    kExitUsage = 2,
    kExitSessionLost = 3,  // heartbeats went unanswered
    kExitForcedLogout = 4,
    kExitListDownloadFailed = 5,  // probe: the server list did not download (a saved one may have been probed)
};

struct tagSessionOptions {
    std::string key;  // UTF-8
    DWORD boss = 0;
    DWORD worker = 0;
    DWORD group = 0;
    std::optional<DWORD> server;
    bool closeAll = false;
};

int RunProbe(AgentPrinter& out);
int RunSession(const tagSessionOptions& options, AgentPrinter& out);
int RunDecode(const std::optional<std::string>& key, const std::vector<std::string>& datagrams, AgentPrinter& out);

/// Parses the command line and runs the command. Usage errors go to `err`.
int AgentMain(int argc, char** argv, std::FILE* out, std::FILE* err);
extern const char kAgentUsage[];
