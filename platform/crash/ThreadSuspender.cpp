#include "platform/crash/ThreadSuspender.h"

#include "platform/crash/SignalSafe.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <new>

namespace {

constexpr std::size_t kHelperStack = 64 * 1024;
constexpr int kAttachWaitMs = 3000;
constexpr int kReleaseWaitMs = 60000;

struct Dirent64 {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

int ParseTid(const char* s) {
    int v = 0;
    if (!*s) return 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return 0;
        v = v * 10 + (*s - '0');
    }
    return v;
}

// Lists the threads of this process from /proc/self/task into the shared block.
void ListThreads(ThreadSuspender::Shared& shared, CrashArena& arena) {
    constexpr std::size_t kBuffer = 32 * 1024;
    auto buffer = static_cast<char*>(arena.Take(kBuffer, 8));
    int fd = SignalSafe::Open("/proc/self/task", O_RDONLY | O_DIRECTORY);
    if (!buffer || fd < 0) {
        SignalSafe::Close(fd);
        return;
    }
    for (;;) {
        long n = SignalSafe::Call(SYS_getdents64, fd, reinterpret_cast<long>(buffer), kBuffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            auto entry = reinterpret_cast<const Dirent64*>(buffer + at);
            int tid = ParseTid(entry->name);
            if (tid > 0 && tid != shared.crashingThread && shared.count < ThreadSuspender::kMaxThreads) {
                shared.threads[shared.count].threadId = tid;
                shared.threads[shared.count].valid = false;
                ++shared.count;
            }
            at += entry->length;
        }
    }
    SignalSafe::Close(fd);
}

template <class Done>
bool WaitFor(Done done, int ms) {
    for (int waited = 0; waited < ms; ++waited) {
        if (done()) return true;
        SignalSafe::SleepMilliseconds(1);
    }
    return done();
}

// The kernel's own sigaction record.
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

int HelperMain(void* argument) {
    auto& shared = *static_cast<ThreadSuspender::Shared*>(argument);
    // Nothing must outlive the crashed process: end with the thread that cloned us.
    SignalSafe::Call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    // A fault in the helper ends the helper alone, at once; the writer goes on without it.
    KernelSigaction byDefault = {};
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        SignalSafe::Call(SYS_rt_sigaction, signal, reinterpret_cast<long>(&byDefault), 0, sizeof byDefault.mask);
    if (WaitFor([&] { return shared.go.load() != 0; }, kAttachWaitMs)) {
        for (std::size_t i = 0; i < shared.count; ++i) {
            ThreadRegisters& t = shared.threads[i];
            if (SignalSafe::Call(SYS_ptrace, PTRACE_ATTACH, t.threadId, 0, 0) != 0) continue;
            int status = 0;
            long waited = SignalSafe::Call(SYS_wait4, t.threadId, reinterpret_cast<long>(&status), __WALL, 0);
            if (waited != t.threadId || !WIFSTOPPED(status)) continue;
            bool regs = SignalSafe::Call(SYS_ptrace, PTRACE_GETREGS, t.threadId, 0, reinterpret_cast<long>(&t.regs)) == 0;
            bool fp = SignalSafe::Call(SYS_ptrace, PTRACE_GETFPREGS, t.threadId, 0, reinterpret_cast<long>(&t.fpregs)) == 0;
            if (!fp) SignalSafe::Zero(&t.fpregs, sizeof t.fpregs);
            t.valid = regs;
        }
    }
    shared.collected.store(1);
    // Keep the threads stopped while the dump is written; leaving detaches them.
    WaitFor([&] { return shared.released.load() != 0; }, kReleaseWaitMs);
    return 0;
}

}  // namespace

void ThreadSuspender::Suspend(CrashArena& arena, int crashingThread) noexcept {
    void* block = arena.Take(sizeof(Shared), alignof(Shared));
    if (!block) return;
    m_shared = new (block) Shared();
    m_shared->crashingThread = crashingThread;
    ListThreads(*m_shared, arena);
    if (m_shared->count == 0) return;

    auto stack = static_cast<char*>(arena.Take(kHelperStack, 16));
    if (!stack) return;
    // Shares our memory (so it reads and writes the arena directly) but is its own process: a
    // thread cannot trace threads of its own group.
    int helper = clone(&HelperMain, stack + kHelperStack, CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_UNTRACED, m_shared);
    if (helper <= 0) return;
    m_helper = helper;
    SignalSafe::Call(SYS_prctl, PR_SET_PTRACER, helper, 0, 0, 0);
    m_shared->go.store(1);
    WaitFor([&] { return m_shared->collected.load() != 0; }, kAttachWaitMs * 2);
}

void ThreadSuspender::Release() noexcept {
    if (!m_shared) return;
    m_shared->released.store(1);
    if (m_helper <= 0) return;
    // Reaped here, or it would linger as a zombie under an init that does not reap.
    int status = 0;
    WaitFor([&] { return SignalSafe::Call(SYS_wait4, m_helper, reinterpret_cast<long>(&status), __WALL | WNOHANG, 0) != 0; }, 200);
}
