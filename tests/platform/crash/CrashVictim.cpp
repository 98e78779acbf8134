// A small program that installs crash reporting and then crashes in the way its argument names.
// The crash tests run it in a directory of their own and read the dump it leaves.
#include "platform/crash/CrashAssert.h"
#include "platform/crash/CrashReporter.h"
#include "client/session/ThreadModel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

volatile int g_sink = 0;
// Values the optimiser cannot see through.
volatile int g_noLimit = -1;
volatile std::size_t g_copyLength = 48;
volatile int g_zero = 0;

// The sanitizer would report the store and exit before the fault this program exists to make.
__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull() {
    // Through an integer the optimiser cannot see, so the store is not dropped as undefined.
    volatile std::uintptr_t nowhere = 0;
    *reinterpret_cast<volatile int*>(nowhere) = 42;
}

// Not a tail call and a frame the optimiser cannot drop: every level keeps a buffer alive.
__attribute__((noinline)) int RecurseWithoutEnd(int depth) {
    if (depth == g_noLimit) return 0;
    volatile char frame[512];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    int below = RecurseWithoutEnd(depth + 1);
    return below + frame[(depth + 1) % sizeof frame];
}

__attribute__((noinline, no_sanitize("undefined"))) void DivideByZero() { g_sink = g_sink / g_zero; }

__attribute__((noinline)) void ExecuteAnIllegalInstruction() { __builtin_trap(); }

// A mapping of an empty file: touching it is a bus error, not a segmentation fault.
__attribute__((noinline)) void TouchPastTheEndOfAFile() {
    int fd = open("empty-file", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::_Exit(7);
    auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (page == MAP_FAILED) std::_Exit(7);
    g_sink = page[0];
}

__attribute__((noinline)) void FailAnAssertion(int value) { LANYX_ASSERT(value == 2); }

__attribute__((noinline)) void OverflowAFortifiedCopy() {
    std::size_t length = g_copyLength;
    char small[8];
    char source[64] = "more than eight bytes";
    // What a fortified build turns a memcpy of a run-time length into.
    __builtin___memcpy_chk(small, source, length, __builtin_object_size(small, 0));
    g_sink = small[0];
}

__attribute__((noinline)) void WaitForSignal() {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}

__attribute__((noinline)) void IdleInWorker(std::atomic<int>* started) {
    started->fetch_add(1);
    for (;;) pause();
}

// Two more threads, idle in a function of their own, while the main thread crashes.
void CrashBesideIdleThreads() {
    std::atomic<int> started{0};
    std::thread a(IdleInWorker, &started), b(IdleInWorker, &started);
    while (started.load() < 2) std::this_thread::yield();
    WriteThroughNull();
    a.join();
    b.join();
}

void CrashOnTwoThreadsAtOnce() {
    std::atomic<int> arrived{0};
    auto crash = [&] {
        arrived.fetch_add(1);
        while (arrived.load() < 2) {
        }
        WriteThroughNull();
    };
    std::thread other(crash);
    crash();
    other.join();
}

void RecurseOnAnotherThread() {
    std::thread worker([] {
        CrashReporter::ThreadStack stack;
        if (!stack.Active()) std::_Exit(3);
        g_sink = RecurseWithoutEnd(0);
    });
    worker.join();
}

// A worker started the way the product starts its workers, whose body never asks for an
// alternate signal stack itself: the overflow reaches the handler only if the product's thread
// start gave the thread one.
class RecursingWorker : public CThreadModel {
public:
    ~RecursingWorker() override { StopThread(); }

protected:
    void Run() override { g_sink = RecurseWithoutEnd(0); }
};

void RecurseOnAProductWorker() {
    RecursingWorker worker;
    if (!worker.StartThread()) std::_Exit(3);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s null|recursion|assert|divide|illegal|bus|fortify|signal|threads|beside-idle|thread-recursion|worker-recursion|replaced|no-folder\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    auto reporter = CrashReporter::Install({argv[0], 77});
    if (!reporter) return 3;

    if (mode == "null") WriteThroughNull();
    if (mode == "recursion") g_sink = RecurseWithoutEnd(0);
    if (mode == "assert") FailAnAssertion(argc + 1);
    if (mode == "divide") DivideByZero();
    if (mode == "illegal") ExecuteAnIllegalInstruction();
    if (mode == "bus") TouchPastTheEndOfAFile();
    if (mode == "fortify") OverflowAFortifiedCopy();
    if (mode == "signal") WaitForSignal();
    if (mode == "threads") CrashOnTwoThreadsAtOnce();
    if (mode == "beside-idle") CrashBesideIdleThreads();
    if (mode == "thread-recursion") RecurseOnAnotherThread();
    if (mode == "worker-recursion") RecurseOnAProductWorker();
    if (mode == "replaced") {
        // What a library installing its own handler does to ours.
        signal(SIGSEGV, SIG_DFL);
        if (reporter->Recheck() != 1 || reporter->Recheck() != 0) return 4;
        WriteThroughNull();
    }
    if (mode == "no-folder") {
        // The current directory disappears: the dump cannot be created, the exit code stays.
        if (mkdir("gone", 0700) != 0 || chdir("gone") != 0 || rmdir("../gone") != 0) return 5;
        WriteThroughNull();
    }
    return 6;
}
