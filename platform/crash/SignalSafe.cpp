/*
 * Thin wrappers that issue x86-64 Linux system calls directly with the `syscall` instruction, plus
 * byte-wise copy, a bounded text builder and a date conversion. Call returns the kernel's raw
 * result, a negative errno on failure, and ReadAll and WriteAt retry on -4 (EINTR). Text appends
 * into a buffer the caller supplies. It silently drops what does not fit and keeps the buffer
 * NUL-terminated.
 */
#include "platform/crash/SignalSafe.h"

#include <fcntl.h>
#include <time.h>

namespace SignalSafe {

// Follows the kernel ABI: the number goes in rax and the arguments in rdi, rsi, rdx, r10, r8 and
// r9. The kernel clobbers rcx and r11. The "memory" clobber stops the compiler from keeping buffer
// contents in registers across the call.
long Call(long number, long a, long b, long c, long d, long e, long f) noexcept {
    long result;
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "0"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return result;
}

int Open(const char* path, int flags, int mode) noexcept {
    // AT_FDCWD resolves relative paths against the working directory. O_CLOEXEC is always added,
    // so the descriptor does not leak into an exec.
    return static_cast<int>(Call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), flags | O_CLOEXEC, mode));
}

void Close(int fd) noexcept {
    if (fd >= 0) Call(SYS_close, fd);
}

std::size_t ReadAll(int fd, char* buffer, std::size_t capacity) noexcept {
    std::size_t done = 0;
    while (done < capacity) {
        long n = Call(SYS_read, fd, reinterpret_cast<long>(buffer + done), static_cast<long>(capacity - done));
        if (n == -4) continue;  // EINTR
        // End of file (0) and errors both stop the loop, and the caller only sees the byte count
        // gathered so far.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool WriteAt(int fd, const void* data, std::size_t size, std::uint64_t offset) noexcept {
    auto from = static_cast<const char*>(data);
    while (size > 0) {
        long n = Call(SYS_pwrite64, fd, reinterpret_cast<long>(from), static_cast<long>(size), static_cast<long>(offset));
        if (n == -4) continue;
        // A zero-byte write counts as failure, which keeps the loop from spinning forever.
        if (n <= 0) return false;
        from += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

int ThreadId() noexcept { return static_cast<int>(Call(SYS_gettid)); }
int ProcessId() noexcept { return static_cast<int>(Call(SYS_getpid)); }

void ExitGroup(int code) noexcept {
    // Loops because the function must never return, even if the call somehow did.
    for (;;) Call(SYS_exit_group, code);
}

void SleepMilliseconds(int ms) noexcept {
    // Splits the milliseconds into seconds and nanoseconds, so 1500 gives {1, 500000000}.
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    Call(SYS_nanosleep, reinterpret_cast<long>(&t), 0);
}

std::int64_t WallSeconds() noexcept {
    struct timespec t = {};
    // If the call fails, `t` stays zeroed and the result is 0.
    Call(SYS_clock_gettime, CLOCK_REALTIME, reinterpret_cast<long>(&t));
    return t.tv_sec;
}

std::size_t Length(const char* text) noexcept {
    std::size_t n = 0;
    while (text && text[n]) ++n;
    return n;
}

// Byte loops on purpose: the library's memcpy may be intercepted or resolved lazily.
void Copy(void* to, const void* from, std::size_t size) noexcept {
    auto d = static_cast<volatile unsigned char*>(to);
    auto s = static_cast<const unsigned char*>(from);
    for (std::size_t i = 0; i < size; ++i) d[i] = s[i];
}

void Zero(void* to, std::size_t size) noexcept {
    auto d = static_cast<volatile unsigned char*>(to);
    for (std::size_t i = 0; i < size; ++i) d[i] = 0;
}

Text::Text(char* buffer, std::size_t capacity) noexcept : m_buffer(buffer), m_capacity(capacity) {
    if (m_capacity) m_buffer[0] = 0;
}

Text& Text::Add(const char* s, std::size_t n) noexcept {
    // Keeps one byte for the terminator: a capacity of 8 holds 7 characters and drops the rest.
    for (std::size_t i = 0; i < n && m_size + 1 < m_capacity; ++i) m_buffer[m_size++] = s[i];
    if (m_capacity) m_buffer[m_size] = 0;
    return *this;
}

Text& Text::Add(const char* s) noexcept { return Add(s, Length(s)); }
Text& Text::Add(char c) noexcept { return Add(&c, 1); }

Text& Text::Number(std::int64_t value, int width) noexcept {
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    // Negates in unsigned arithmetic, so INT64_MIN converts without signed overflow.
    std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 20);
    while (n < width && n < 20) digits[n++] = '0';
    if (negative) Add('-');
    while (n > 0) Add(digits[--n]);
    return *this;
}

Text& Text::Hex(std::uint64_t value) noexcept {
    static const char kDigits[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    // The do-while emits at least one digit, so zero prints as "0x0".
    do {
        digits[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value);
    Add("0x");
    while (n > 0) Add(digits[--n]);
    return *this;
}

CivilTime ToCivil(std::int64_t seconds) noexcept {
    // Days to year/month/day by the proleptic Gregorian calendar (H. Hinnant's algorithm).
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Makes the division floor for times before 1970, keeping `rest` within 0..86399.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Shifts the day count to start at 0000-03-01, so the leap day falls at the end of the counted
    // year. Eras are 400-year blocks of 146097 days.
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t doe = days - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // Trace for 0 seconds: days is 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1,
    // month 1, year 1970.
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), static_cast<int>(rest / 3600),
            static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

}  // namespace SignalSafe
