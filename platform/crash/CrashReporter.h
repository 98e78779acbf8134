#pragma once
// Crash reporting: on a fatal signal the crashing thread writes a minidump of the process into
// "Lanyx<pid>-<tid>-<yyyymmdd>-<hhmmss>.dmp" in the current directory and the process ends
// with exit code 4660 (the parent sees 4660 & 0xFF = 52). The dump is always a new file (mode
// 0600): when something already holds that name (a file, or a link, which is never followed),
// it takes "…-<hhmmss>-1.dmp", "-2" and so on, up to "-99".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

/// What the dump records about the run besides the process itself.
struct CrashConfig {
    std::string programPath;          ///< full path of the program
    std::uint32_t logSessionId = 0;   ///< the common log's session id
};

/// Exit code of a process that crashed (with or without a dump).
inline constexpr int kCrashExitCode = 4660;

/// The installed handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. One per process;
/// install it first thing on the main thread, before other threads exist. The dump holds the
/// crashing thread (registers from the signal, its stack) and every other thread that could be
/// stopped for it; the first thread to crash writes, a second one waits for the process to end.
/// Destroy the owner on the thread that installed it (its alternate stack goes with it).
class CrashReporter {
public:
    /// Installs the handlers and an alternate signal stack for the calling thread. Null when a
    /// reporter is already installed or memory for the writer cannot be mapped.
    [[nodiscard]] static std::unique_ptr<CrashReporter> Install(const CrashConfig& config);

    /// Puts back the previous handlers. Threads' alternate stacks stay until they end.
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    /// Re-installs any of our handlers that another library replaced (JavaScriptCore installs
    /// its own once script first runs): call it after the first page load. Returns how many
    /// had been replaced.
    int Recheck();

    /// An alternate signal stack for one thread, so that a runaway recursion on that thread is
    /// still caught (the stack of a thread is per thread): at least 64 KiB, mapped with a guard
    /// page below it, taken off and unmapped again when the object goes. Create it first thing
    /// in every thread the program starts and keep it until the thread ends; the main thread
    /// gets one from Install. Without an installed reporter it costs one mapping and no more.
    class ThreadStack {
    public:
        ThreadStack();
        ~ThreadStack();
        ThreadStack(const ThreadStack&) = delete;
        ThreadStack& operator=(const ThreadStack&) = delete;
        bool Active() const { return m_base != nullptr; }

    private:
        void* m_base = nullptr;
        std::size_t m_size = 0;
        // The stack this thread had before (sanitizers give every thread one), put back at the end.
        void* m_previousBase = nullptr;
        std::size_t m_previousSize = 0;
        int m_previousFlags = 0;
    };

private:
    CrashReporter() = default;
    ThreadStack m_mainStack;
};
