#pragma once
// What every API object prepares on the IM platform's side when it is made: the platform's
// registration tool, the file types and the "Corvane" URL protocol with the platform's handler
// (in the registry and mirrored to the desktop's MIME and application entries), the
// platform's self-registering libraries, the platform service when the app manager is
// missing, and the pre-load event. Every failure is ignored.
#include <string>

class Registry;

/// Where the client and its platform live. The platform folder ends with a separator.
struct PlatformPaths {
    std::string clientPath;   // the client's executable; empty when unknown
    std::string platformDir;  // <client folder>/Yomi/Bin/

    /// The running program's.
    static PlatformPaths ForThisProcess();
    /// `clientPath`'s folder + "/Yomi/Bin/".
    static PlatformPaths ForClient(const std::string& clientPath);

    std::string HandlerPath() const { return platformDir + "lanyx-yomi"; }
    /// The handler's command for a file or URL in %1.
    std::string OpenCommand() const { return "\"" + HandlerPath() + "\" open \"%1\""; }
};

class CPlatformSetup {
public:
    /// Longest wait for each platform program.
    static constexpr int kProgramWaitMs = 5000;

    CPlatformSetup(PlatformPaths paths, Registry& registry) : m_paths(std::move(paths)), m_registry(registry) {}

    /// Starts "lanyx-reg" from the platform folder and waits for it (bounded).
    void RegisterMainReg();
    /// The three file types under HKCU\Software\Classes, in order.
    void RegisterFileTypes();
    /// Loads each of the platform's two libraries and calls its DllRegisterServer.
    void SelfRegisterLibraries();
    /// The "Corvane" URL protocol under HKCR and HKCU\Software\Classes.
    void RegisterPelwix();
    /// Shared-mime-info types and a .desktop entry for the handler in the user's data folder.
    void MirrorToDesktop();
    /// Starts the platform's service ("lanyx-yomi start") and waits for it (bounded).
    void RegisterMainCreator();
    /// Signals "EvtPreLoadThreadExit<pid>" when somebody waits on it.
    static void SignalPreLoadEvent();

    const PlatformPaths& Paths() const { return m_paths; }

private:
    void RegisterFileType(const char16_t* extension, const char16_t* className, const char16_t* iconIndex);

    PlatformPaths m_paths;
    Registry& m_registry;
};
