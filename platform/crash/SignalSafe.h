#pragma once
// Helpers that are safe inside a signal handler of a crashing process: raw system calls (no
// libc state, no sanitizer interceptors, no errno), and small formatting without the heap.
#include <cstddef>
#include <cstdint>
#include <sys/syscall.h>

namespace SignalSafe {

/// A system call straight to the kernel. Returns the kernel's answer (-errno on failure).
long Call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) noexcept;

int Open(const char* path, int flags, int mode = 0) noexcept;
void Close(int fd) noexcept;
/// Reads until the buffer is full or the end of the file; returns the bytes read.
std::size_t ReadAll(int fd, char* buffer, std::size_t capacity) noexcept;
/// Writes all bytes at `offset`; false on any failure (the kernel reports unreadable source
/// memory as a failure instead of faulting).
bool WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) noexcept;
int ThreadId() noexcept;
int ProcessId() noexcept;
[[noreturn]] void ExitGroup(int code) noexcept;
void SleepMilliseconds(int ms) noexcept;
/// Seconds since the epoch.
std::int64_t WallSeconds() noexcept;

std::size_t Length(const char* text) noexcept;
void Copy(void* to, const void* from, std::size_t size) noexcept;
void Zero(void* to, std::size_t size) noexcept;

/// Appends to a fixed buffer and always keeps it NUL-terminated; text past the end is cut.
class Text {
public:
    Text(char* buffer, std::size_t capacity) noexcept;
    Text& Add(const char* s) noexcept;
    Text& Add(const char* s, std::size_t n) noexcept;
    Text& Add(char c) noexcept;
    /// Decimal, zero-padded to at least `width` digits.
    Text& Number(std::int64_t value, int width = 1) noexcept;
    Text& Hex(std::uint64_t value) noexcept;
    const char* Str() const noexcept { return m_buffer; }
    std::size_t Size() const noexcept { return m_size; }

private:
    char* m_buffer;
    std::size_t m_capacity;
    std::size_t m_size = 0;
};

/// A civil date and time.
struct CivilTime {
    int year, month, day, hour, minute, second;
};
/// Seconds since the epoch (already shifted to local time) to the calendar.
CivilTime ToCivil(std::int64_t seconds) noexcept;

}  // namespace SignalSafe
