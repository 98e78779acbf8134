#pragma once
// Writes a minidump of the running process from inside a signal handler: no heap, no stdio,
// memory only from a crash arena, file output through raw system calls.
#include "platform/crash/ProcMaps.h"
#include "platform/crash/ThreadSuspender.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ucontext.h>

/// What the handler knows about the crash.
struct CrashSnapshot {
    int processId = 0;
    int threadId = 0;
    int signal = 0;
    const siginfo_t* info = nullptr;
    const ucontext_t* context = nullptr;
    /// The formatted text of a failed assertion on the crashing thread, or null.
    const char* assertionText = nullptr;
    /// Lines describing the run, prepared at installation.
    const char* recordText = nullptr;
    std::size_t recordSize = 0;
    int processors = 1;
    /// The other threads, stopped while the dump is written (those not `valid` are left out).
    const ThreadRegisters* others = nullptr;
    std::size_t otherCount = 0;
};

/// Stream types the writer emits, as readers know them.
namespace MinidumpStream {
inline constexpr std::uint32_t kThreadList = 3;
inline constexpr std::uint32_t kModuleList = 4;
inline constexpr std::uint32_t kMemoryList = 5;
inline constexpr std::uint32_t kException = 6;
inline constexpr std::uint32_t kSystemInfo = 7;
inline constexpr std::uint32_t kLinuxProcStatus = 0x47670004;
inline constexpr std::uint32_t kLinuxMaps = 0x47670009;
/// Ours: the crash record as text lines ("key=value"), then any assertion text.
inline constexpr std::uint32_t kCrashRecord = 0x4C790001;
}  // namespace MinidumpStream

class MinidumpWriter {
public:
    MinidumpWriter(int fd, CrashArena& arena) noexcept : m_fd(fd), m_arena(arena) {}

    /// Writes the whole file; false when a write failed (the file is then incomplete).
    bool Write(const CrashSnapshot& crash) noexcept;

    /// Most bytes of a thread's stack copied, from its stack pointer upwards.
    static constexpr std::uint64_t kMaxStackBytes = 256 * 1024;

private:
    struct Location {
        std::uint32_t size = 0;
        std::uint32_t rva = 0;
    };

    /// Appends at the end of the file, 8-byte aligned; the location of what was written.
    Location Append(const void* data, std::size_t size) noexcept;
    Location AppendString(const char* utf8, std::size_t length) noexcept;
    Location WriteSystemInfo(const CrashSnapshot& crash) noexcept;
    Location WriteContext(const ucontext_t* context) noexcept;
    Location WriteContext(const ThreadRegisters& thread) noexcept;
    /// The stack around `sp`: start address and where its bytes went.
    Location WriteStack(std::uint64_t sp, std::uint64_t* start) noexcept;
    Location WriteModules() noexcept;
    Location WriteFile(const char* path) noexcept;
    Location WriteRecord(const CrashSnapshot& crash) noexcept;

    int m_fd;
    CrashArena& m_arena;
    ProcMaps m_maps;
    std::uint64_t m_end = 0;
    bool m_failed = false;
};
