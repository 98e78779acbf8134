#pragma once
// Stops the process's other threads for the crash writer and reads their registers: a helper
// process sharing our memory is cloned, allowed to trace us, and attaches to every other thread,
// which stays stopped until the dump is written. Signal-handler safe; memory from the arena.
#include "platform/crash/ProcMaps.h"

#include <sys/user.h>

#include <atomic>
#include <cstddef>

struct ThreadRegisters {
    int threadId = 0;
    bool valid = false;  ///< false when the thread could not be stopped
    user_regs_struct regs;
    user_fpregs_struct fpregs;
};

class ThreadSuspender {
public:
    /// Finds the threads other than `crashingThread` and stops them, waiting at most a few
    /// seconds. Threads that could not be stopped are listed with `valid` false.
    void Suspend(CrashArena& arena, int crashingThread) noexcept;
    /// Lets the helper go (the stopped threads resume) and reaps it, waiting a moment at most.
    void Release() noexcept;

    const ThreadRegisters* Threads() const noexcept { return m_shared ? m_shared->threads : nullptr; }
    std::size_t Count() const noexcept { return m_shared ? m_shared->count : 0; }

    /// Most threads listed.
    static constexpr std::size_t kMaxThreads = 512;

    struct Shared {
        std::atomic<int> go{0};
        std::atomic<int> collected{0};
        std::atomic<int> released{0};
        int crashingThread = 0;
        std::size_t count = 0;
        ThreadRegisters threads[kMaxThreads];
    };

private:
    Shared* m_shared = nullptr;
    int m_helper = 0;
};
