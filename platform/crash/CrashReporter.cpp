#include "platform/crash/CrashReporter.h"

#include "platform/crash/CrashAssert.h"
#include "platform/crash/MinidumpWriter.h"
#include "platform/crash/SignalSafe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kArenaBytes = 16u << 20;
constexpr std::size_t kRecordBytes = 8192;
// How long a second crashing thread waits for the first to finish its dump and end the process.
constexpr int kWaitForWriterMs = 10000;
// Names a dump tries before it gives up: its own, then with "-1" ... "-99".
constexpr int kDumpNameTries = 100;

// Everything the handler reads lives here, prepared at installation. A signal handler can only
// reach process-wide state; the owner returned by Install is the one way to create or remove it.
struct InstalledState {
    std::atomic<bool> installed{false};
    std::atomic<int> writerThread{0};
    std::atomic<int> assertThread{0};
    std::atomic<const char*> assertText{nullptr};
    struct sigaction previous[kSignalCount];
    void* arena = nullptr;
    std::size_t arenaSize = 0;
    long utcOffset = 0;
    int processors = 1;
    char record[kRecordBytes];
    std::size_t recordSize = 0;
};

InstalledState g_state;

// "Lanyx<pid>-<tid>-<yyyymmdd>-<hhmmss>.dmp"; a try after the first adds "-<try>" before ".dmp".
void FormatDumpName(char* out, std::size_t capacity, int pid, int tid, const SignalSafe::CivilTime& t, int attempt) noexcept {
    SignalSafe::Text name(out, capacity);
    name.Add("Lanyx").Number(pid).Add('-').Number(tid).Add('-');
    name.Number(t.year, 4).Number(t.month, 2).Number(t.day, 2).Add('-');
    name.Number(t.hour, 2).Number(t.minute, 2).Number(t.second, 2);
    if (attempt > 0) name.Add('-').Number(attempt);
    name.Add(".dmp");
}

// Creates the dump in the current directory under a name nothing holds yet. The names are
// predictable, so another user of a shared folder could plant a link (or a file) there first:
// never open an existing entry, never follow a link, and go on to the next name instead.
// Returns the descriptor, or -1 when no name could be created.
int CreateDumpFile(int pid, int tid) noexcept {
    const SignalSafe::CivilTime t = SignalSafe::ToCivil(SignalSafe::WallSeconds() + g_state.utcOffset);
    for (int attempt = 0; attempt < kDumpNameTries; ++attempt) {
        char name[260];
        FormatDumpName(name, sizeof name, pid, tid, t, attempt);
        int fd = SignalSafe::Open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Taken (a file, a link, a folder): the next name. Anything else (no folder, no right to
        // write, no space) fails for every name alike.
        if (fd != -EEXIST && fd != -ELOOP) return -1;
    }
    return -1;
}

void OnCrashSignal(int signal, siginfo_t* info, void* context) {
    const int tid = SignalSafe::ThreadId();
    int expected = 0;
    if (!g_state.writerThread.compare_exchange_strong(expected, tid)) {
        // A fault inside our own writer: end at once with what is on disk.
        if (expected == tid) SignalSafe::ExitGroup(kCrashExitCode);
        // Another thread is writing and will end the process; do not let this crash kill it
        // before the dump is complete.
        for (int waited = 0; waited < kWaitForWriterMs; waited += 50) SignalSafe::SleepMilliseconds(50);
        SignalSafe::ExitGroup(kCrashExitCode);
    }

    CrashSnapshot crash;
    crash.processId = SignalSafe::ProcessId();
    crash.threadId = tid;
    crash.signal = signal;
    crash.info = info;
    crash.context = static_cast<const ucontext_t*>(context);
    crash.assertionText = g_state.assertThread.load() == tid ? g_state.assertText.load() : nullptr;
    crash.recordText = g_state.record;
    crash.recordSize = g_state.recordSize;
    crash.processors = g_state.processors;

    int fd = CreateDumpFile(crash.processId, tid);
    if (fd >= 0 && crash.context) {
        CrashArena arena;
        arena.Reset(g_state.arena, g_state.arenaSize);
        ThreadSuspender others;
        others.Suspend(arena, tid);
        crash.others = others.Threads();
        crash.otherCount = others.Count();
        MinidumpWriter(fd, arena).Write(crash);
        others.Release();
        SignalSafe::Close(fd);
    }
    SignalSafe::ExitGroup(kCrashExitCode);
}

bool IsOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &OnCrashSignal;
}

bool InstallHandler(int signal, struct sigaction* previous) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = &OnCrashSignal;
    // NODEFER: a fault inside the handler re-enters it and ends the process with our code
    // instead of the kernel's default.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    return sigaction(signal, &action, previous) == 0;
}

std::size_t AltStackSize() {
    std::size_t wanted = getauxval(AT_MINSIGSTKSZ) + SIGSTKSZ;
    std::size_t size = wanted > 64 * 1024 ? wanted : 64 * 1024;
    long page = sysconf(_SC_PAGESIZE);
    std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return (size + p - 1) / p * p;
}

void PrepareRecord(const CrashConfig& config) {
    char moduleBuffer[4096];
    ssize_t n = readlink("/proc/self/exe", moduleBuffer, sizeof moduleBuffer - 1);
    moduleBuffer[n > 0 ? n : 0] = 0;
    SignalSafe::Text record(g_state.record, sizeof g_state.record);
    record.Add("product=Lanyx\nversion=1.0.5560\nlanguage=2052\n");
    record.Add("program=").Add(config.programPath.c_str()).Add('\n');
    record.Add("program_file=Lanyx\nmodule=").Add(moduleBuffer).Add('\n');
    record.Add("log_session=").Number(config.logSessionId).Add('\n');
    record.Add("pid=").Number(getpid()).Add("\ninstall_thread=").Number(gettid()).Add('\n');
    g_state.recordSize = record.Size();
}

}  // namespace

std::unique_ptr<CrashReporter> CrashReporter::Install(const CrashConfig& config) {
    if (g_state.installed.exchange(true)) return nullptr;
    void* arena = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (arena == MAP_FAILED) {
        g_state.installed = false;
        return nullptr;
    }
    g_state.arena = arena;
    g_state.arenaSize = kArenaBytes;
    g_state.writerThread = 0;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    g_state.processors = cpus > 0 ? static_cast<int>(cpus) : 1;
    // localtime is not safe in a handler: take the zone's offset now.
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    g_state.utcOffset = local.tm_gmtoff;
    PrepareRecord(config);

    std::unique_ptr<CrashReporter> owner(new CrashReporter());
    for (int i = 0; i < kSignalCount; ++i) InstallHandler(kSignals[i], &g_state.previous[i]);
    return owner;
}

CrashReporter::~CrashReporter() {
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current = {};
        // Put back the previous handler only where ours is still the one installed.
        if (sigaction(kSignals[i], nullptr, &current) == 0 && IsOurs(current)) sigaction(kSignals[i], &g_state.previous[i], nullptr);
    }
    munmap(g_state.arena, g_state.arenaSize);
    g_state.arena = nullptr;
    g_state.arenaSize = 0;
    g_state.installed = false;
}

int CrashReporter::Recheck() {
    int replaced = 0;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current = {};
        if (sigaction(kSignals[i], nullptr, &current) != 0 || IsOurs(current)) continue;
        if (InstallHandler(kSignals[i], nullptr)) ++replaced;
    }
    return replaced;
}

CrashReporter::ThreadStack::ThreadStack() {
    std::size_t size = AltStackSize();
    long page = sysconf(_SC_PAGESIZE);
    std::size_t guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
    // A guard page below the stack turns an overflow of the handler itself into a fault that
    // re-enters the handler's own end, never a silent write into other memory.
    void* base = mmap(nullptr, size + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return;
    mprotect(base, guard, PROT_NONE);
    stack_t stack = {};
    stack.ss_sp = static_cast<char*>(base) + guard;
    stack.ss_size = size;
    stack_t previous = {};
    if (sigaltstack(&stack, &previous) != 0) {
        munmap(base, size + guard);
        return;
    }
    m_base = base;
    m_size = size + guard;
    if (!(previous.ss_flags & SS_DISABLE)) {
        m_previousBase = previous.ss_sp;
        m_previousSize = previous.ss_size;
        m_previousFlags = previous.ss_flags;
    }
}

CrashReporter::ThreadStack::~ThreadStack() {
    if (!m_base) return;
    stack_t restore = {};
    restore.ss_flags = m_previousBase ? m_previousFlags & ~SS_ONSTACK : SS_DISABLE;
    restore.ss_sp = m_previousBase;
    restore.ss_size = m_previousSize;
    // Still the thread's stack for signals when it cannot be taken off: keep it mapped.
    if (sigaltstack(&restore, nullptr) != 0) return;
    munmap(m_base, m_size);
}

void LanyxAssertFailed(const char* expression, const char* function, const char* file, int line) noexcept {
    // The text stays in this frame so that the dump's copy of this thread's stack holds it.
    char text[4096];
    std::snprintf(text, sizeof text, "expr: %s\r\nfunc: %s\r\nfile: %s\r\nline: %d\r\nreserved: %d\r\n",
                  expression ? expression : "", function ? function : "", file ? file : "", line, 0);
    g_state.assertText.store(text);
    g_state.assertThread.store(SignalSafe::ThreadId());
    // A write to a low, never-mapped address: the handler sees an ordinary fault in this frame.
    volatile std::uintptr_t low = 0x10;
    *reinterpret_cast<volatile int*>(low) = 0;
    // Only reached when something swallowed the fault.
    SignalSafe::ExitGroup(1);
}
