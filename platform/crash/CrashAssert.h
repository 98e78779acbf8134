#pragma once
// The assertion that ends the program with a crash dump. A failed check formats
// "expr: ...\r\nfunc: ...\r\nfile: ...\r\nline: ...\r\nreserved: 0\r\n" on the failing thread's
// stack (so the dump holds it) and then crashes that thread. Without an installed reporter the
// process ends by the ordinary SIGSEGV.

/// Never returns.
[[noreturn]] void LanyxAssertFailed(const char* expression, const char* function, const char* file, int line) noexcept;

/// Checked in every build, release included.
#define LANYX_ASSERT(expr)                                                                      \
    do {                                                                                        \
        if (!(expr)) [[unlikely]]                                                               \
            LanyxAssertFailed(#expr, __PRETTY_FUNCTION__, __FILE__, __LINE__);                  \
    } while (0)
