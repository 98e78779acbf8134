// Crashes a real process in each supported way and checks the dump it leaves: its name, the
// exit status, its structure, and that LLDB opens it and finds the crashing function.
#include "MinidumpFile.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Declared by hand so the parent's environment can be passed to posix_spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Minidump stream type numbers that each dump must contain, checked one by one with Has.
constexpr std::uint32_t kThreadList = 3, kModuleList = 4, kMemoryList = 5, kException = 6, kSystemInfo = 7;
// Two further stream types, outside the numbered range above, that each dump must also hold; Text
// reads the first back as text.
constexpr std::uint32_t kLinuxProcStatus = 0x47670004, kLinuxMaps = 0x47670009;

// Result of one victim run: pid stays -1 when the spawn fails, and ended stays false unless
// waitpid reported the end before the deadline, even after the SIGKILL fallback.
struct Victim {
    pid_t pid = -1;
    int status = -1;
    bool ended = false;
};

// Runs the victim in `folder`; for "signal" it waits until the victim is ready, calls
// `beforeSignal` with its pid and sends SIGSEGV from outside. Waits for the end with a bound.
Victim RunVictim(const std::string& mode, const fs::path& folder, const std::function<void(pid_t)>& beforeSignal = {}) {
    Victim v;
    int out[2];
    // The victim's stdout goes into this pipe so that signal mode can wait for its "ready" line.
    if (pipe(out) != 0) return v;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child must not hold the read end, or it would keep a reader on its own output open.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The victim runs with folder as its working directory, and each test looks for the dump in
    // that folder.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::string program = LANYX_CRASH_VICTIM;
    char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), nullptr};
    int rc = posix_spawn(&v.pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent keeps only the read end, so a read ends once the victim exits instead of blocking
    // on the parent's own copy of the writer.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        v.pid = -1;
        return v;
    }
    if (mode == "signal") {
        pollfd p = {out[0], POLLIN, 0};
        char line[16] = {};
        // Waits at most 20 s and reads at most 15 bytes; without the exact "ready\n" line no
        // signal is sent, and the victim is left to the 60 s deadline below.
        if (poll(&p, 1, 20000) == 1 && read(out[0], line, sizeof line - 1) > 0 && std::string(line) == "ready\n") {
            // Runs while the victim is paused and before the signal, so the callback's work is
            // done before the crash.
            if (beforeSignal) beforeSignal(v.pid);
            kill(v.pid, SIGSEGV);
        }
    }
    close(out[0]);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG returns 0 while the child still runs, so the loop can stop at the deadline
        // instead of blocking forever.
        pid_t done = waitpid(v.pid, &v.status, WNOHANG);
        if (done == v.pid) {
            v.ended = true;
            break;
        }
        // Polling the child's end; nothing else to wait on.
        std::this_thread::sleep_for(10ms);
    }
    if (!v.ended) {
        // Reaps a hung victim so it leaves no zombie; ended stays false, so the caller's
        // ASSERT_TRUE(v.ended) fails.
        kill(v.pid, SIGKILL);
        waitpid(v.pid, &v.status, 0);
    }
    return v;
}

// Collects .dmp files at any depth, so CrashAndLoad, which scans the whole test folder, also sees
// dumps in subfolders.
std::vector<fs::path> DumpsIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".dmp") found.push_back(entry.path());
    }
    return found;
}

// Returns the command's stdout, which holds stderr too when the command ends in 2>&1; it returns
// an empty string when popen fails.
std::string Output(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

class CrashDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name plus this runner's pid keeps parallel runs of the suite apart; any
        // leftover folder of the same name is removed first.
        m_folder = fs::path(LANYX_CRASH_WORK_DIR) / (std::string(info->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        // A failed test keeps its folder, dumps included, for inspection.
        if (!HasFailure()) fs::remove_all(m_folder);
    }

    /// Crashes the victim in the test's folder; it must end with 52 and leave one dump that loads.
    void CrashAndLoad(const std::string& mode, Victim* v, fs::path* file, MinidumpFile* dump) {
        *v = RunVictim(mode, m_folder);
        ASSERT_TRUE(v->ended);
        // An end by signal means the crash handler did not turn the crash into an exit code.
        ASSERT_TRUE(WIFEXITED(v->status)) << "ended by signal " << (WIFSIGNALED(v->status) ? WTERMSIG(v->status) : 0);
        EXPECT_EQ(WEXITSTATUS(v->status), 52);
        std::vector<fs::path> dumps = DumpsIn(m_folder);
        ASSERT_EQ(dumps.size(), 1u);
        *file = dumps[0];
        ASSERT_TRUE(dump->Load(*file)) << dump->Error();
    }

    fs::path m_folder;
};

// Fields read back from a dump's file name by ParseDumpName.
struct DumpName {
    long pid = 0, tid = 0;
    std::tm time = {};
    int suffix = 0;  // N of a "-N" before ".dmp" (the name was taken); 0 without
};

// "Lanyx<pid>-<tid>-<yyyymmdd>-<hhmmss>.dmp"; with a suffix "-N" (N from 1) when the writer
// found that name taken.
std::string MakeDumpName(long pid, long tid, const std::tm& t, int suffix) {
    char name[300];
    // Fixed widths give for example pid 812, tid 815, 2024-03-07 09:05:01 the name
    // "Lanyx812-815-20240307-090501"; suffix 2 then adds "-2.dmp".
    std::snprintf(name, sizeof name, "Lanyx%ld-%ld-%04d%02d%02d-%02d%02d%02d", pid, tid, t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(name) + (suffix > 0 ? "-" + std::to_string(suffix) : "") + ".dmp";
}

// Such a name, exactly: formatting the parsed fields again must give the same name back.
bool ParseDumpName(const std::string& name, DumpName* out) {
    int y, mo, d, h, mi, s, used = 0;
    // %n is not counted in sscanf's return value, so all eight fields read gives 8, and used is
    // the offset just past the seconds.
    if (std::sscanf(name.c_str(), "Lanyx%ld-%ld-%4d%2d%2d-%2d%2d%2d%n", &out->pid, &out->tid, &y, &mo, &d, &h, &mi, &s, &used) != 8)
        return false;
    const std::string rest = name.substr(static_cast<std::size_t>(used));
    out->suffix = 0;
    if (rest != ".dmp") {
        int tail = 0;
        // tail must cover all of rest, so "-3.dmp" is accepted but "-3.dmpx" and "-0.dmp" are
        // refused.
        if (std::sscanf(rest.c_str(), "-%d.dmp%n", &out->suffix, &tail) != 1 || static_cast<std::size_t>(tail) != rest.size() ||
            out->suffix < 1)
            return false;
    }
    out->time.tm_year = y - 1900;
    out->time.tm_mon = mo - 1;
    out->time.tm_mday = d;
    out->time.tm_hour = h;
    out->time.tm_min = mi;
    out->time.tm_sec = s;
    // -1 lets mktime decide daylight saving time from the zone.
    out->time.tm_isdst = -1;
    // Formatting again rejects names that sscanf accepts but the writer never makes, such as
    // "Lanyx0812-..." or a sign before a number.
    return name == MakeDumpName(out->pid, out->tid, out->time, out->suffix);
}

struct CrashCase {
    const char* mode;
    int signal;
    const char* function;  // must appear in the crashing thread's backtrace
    // kEither skips the thread id check, for cases where either of two threads may fault first.
    enum Thread { kMain, kOther, kEither } thread;
};

TEST_F(CrashDumpTest, EveryRouteLeavesOneReadableDumpAndStatus52) {
    const CrashCase cases[] = {
        {"null", SIGSEGV, "WriteThroughNull", CrashCase::kMain},
        {"recursion", SIGSEGV, "RecurseWithoutEnd", CrashCase::kMain},
        {"assert", SIGSEGV, "LanyxAssertFailed", CrashCase::kMain},
        {"divide", SIGFPE, "DivideByZero", CrashCase::kMain},
        {"illegal", SIGILL, "ExecuteAnIllegalInstruction", CrashCase::kMain},
        {"bus", SIGBUS, "TouchPastTheEndOfAFile", CrashCase::kMain},
        {"fortify", SIGABRT, "OverflowAFortifiedCopy", CrashCase::kMain},
        {"signal", SIGSEGV, "WaitForSignal", CrashCase::kMain},
        {"thread-recursion", SIGSEGV, "RecurseWithoutEnd", CrashCase::kOther},
        // A worker as the product starts it (CThreadModel), not asking for a stack of its own.
        {"worker-recursion", SIGSEGV, "RecurseWithoutEnd", CrashCase::kOther},
        {"replaced", SIGSEGV, "WriteThroughNull", CrashCase::kMain},
        // Both threads fault at once: one dump, by whichever came first.
        {"threads", SIGSEGV, "WriteThroughNull", CrashCase::kEither},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::path folder = m_folder / c.mode;
        fs::create_directories(folder);
        // The dump's time has one-second resolution, so readings taken before and after the run
        // bound it inclusively.
        std::time_t before = std::time(nullptr);
        Victim v = RunVictim(c.mode, folder);
        std::time_t after = std::time(nullptr);
        ASSERT_TRUE(v.ended) << "the crashed process did not end";
        ASSERT_TRUE(WIFEXITED(v.status)) << "ended by signal " << (WIFSIGNALED(v.status) ? WTERMSIG(v.status) : 0);
        // 4660 is 0x1234 and its low byte is 0x34, that is 52; WEXITSTATUS keeps only those 8 bits
        // of the exit code.
        EXPECT_EQ(WEXITSTATUS(v.status), 4660 & 0xFF);

        std::vector<fs::path> dumps = DumpsIn(folder);
        ASSERT_EQ(dumps.size(), 1u);
        std::string name = dumps[0].filename().string();
        DumpName parsed;
        ASSERT_TRUE(ParseDumpName(name, &parsed)) << name;
        EXPECT_EQ(parsed.suffix, 0) << name;
        EXPECT_EQ(parsed.pid, v.pid);
        long tid = parsed.tid;
        // On Linux the main thread's id equals the process id, so kMain and kOther can be told
        // apart by comparing tid with pid.
        if (c.thread == CrashCase::kMain) {
            EXPECT_EQ(tid, v.pid);
        } else if (c.thread == CrashCase::kOther) {
            EXPECT_NE(tid, v.pid);
        }
        // The local time of the crash, to the second, lies between the two readings.
        std::tm local = parsed.time;
        // mktime reads the fields as local time, which is how the name was formatted.
        std::time_t stamped = std::mktime(&local);
        EXPECT_GE(stamped, before);
        EXPECT_LE(stamped, after);

        MinidumpFile dump;
        ASSERT_TRUE(dump.Load(dumps[0])) << dump.Error();
        for (std::uint32_t type : {kThreadList, kModuleList, kMemoryList, kException, kSystemInfo, kLinuxProcStatus, kLinuxMaps})
            EXPECT_TRUE(dump.Has(type)) << "stream " << type;
        EXPECT_EQ(dump.Architecture(), 9);
        EXPECT_EQ(dump.Platform(), 0x8201u);
        // The exception code recorded is the signal number itself, for example SIGFPE for
        // "divide".
        EXPECT_EQ(dump.ExceptionCode(), static_cast<std::uint32_t>(c.signal));
        EXPECT_EQ(dump.ExceptionThread(), static_cast<std::uint32_t>(tid));
        ASSERT_FALSE(dump.ThreadIds().empty());
        EXPECT_EQ(dump.ThreadIds()[0], static_cast<std::uint32_t>(tid)) << "the crashing thread comes first";
        EXPECT_TRUE(dump.HasModuleEndingWith("crash_victim")) << "the program itself is a module";
        // After an overflow the stack pointer lies in the guard page; the stack starts above it.
        std::uint64_t sp = dump.ThreadStackPointer();
        // For example sp 0x7ffd1f40 gives 0x7ffd1fff + 1 = 0x7ffd2000, the next 4096-byte
        // boundary; a page-aligned sp moves a full page up.
        std::uint64_t stackAddress = std::string(c.mode).find("recursion") != std::string::npos ? (sp | 4095) + 1 : sp;
        EXPECT_TRUE(dump.MemoryHolds(stackAddress)) << "the crashing thread's stack is in the memory list";
        // The status stream is the victim's own /proc status text, so it names the victim's pid.
        EXPECT_NE(dump.Text(kLinuxProcStatus).find("Pid:\t" + std::to_string(v.pid)), std::string::npos);

        // timeout bounds LLDB at 120 s so that a hung debugger cannot stall the suite; the core
        // path is single-quoted for the shell.
        std::string lldb = Output(std::string("timeout 120 ") + LANYX_LLDB + " -b -o 'thread list' -o 'bt all' --core '" +
                               dumps[0].string() + "' 2>&1");
        EXPECT_NE(lldb.find("thread #1"), std::string::npos) << lldb;
        EXPECT_NE(lldb.find(c.function), std::string::npos) << lldb;
    }
}

TEST_F(CrashDumpTest, OtherThreadsAreListedWithTheirOwnStacks) {
    Victim v;
    fs::path file;
    MinidumpFile dump;
    // ASSERT_NO_FATAL_FAILURE stops this test when an assertion inside the helper failed, which a
    // plain call would not.
    ASSERT_NO_FATAL_FAILURE(CrashAndLoad("beside-idle", &v, &file, &dump));
    std::vector<std::uint32_t> ids = dump.ThreadIds();
    // Three threads: the main thread, which crashed and is listed first, and two idle workers.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], static_cast<std::uint32_t>(v.pid));
    EXPECT_EQ(dump.MemoryRangeCount(), 3u) << "one stack per thread";

    std::string lldb = Output(std::string("timeout 120 ") + LANYX_LLDB + " -b -o 'bt all' --core '" + file.string() + "' 2>&1");
    std::size_t first = lldb.find("IdleInWorker");
    ASSERT_NE(first, std::string::npos) << lldb;
    // The search starts one past the first match, so a second IdleInWorker frame must exist, one
    // for each idle thread.
    EXPECT_NE(lldb.find("IdleInWorker", first + 1), std::string::npos) << "both idle threads unwind: " << lldb;
    EXPECT_NE(lldb.find("WriteThroughNull"), std::string::npos) << lldb;
}

TEST_F(CrashDumpTest, AssertionTextLiesOnTheCrashingThreadsStack) {
    Victim v;
    fs::path file;
    MinidumpFile dump;
    ASSERT_NO_FATAL_FAILURE(CrashAndLoad("assert", &v, &file, &dump));
    const std::string expected = "expr: value == 2\r\nfunc: void {anonymous}::FailAnAssertion(int)\r\nfile: ";
    // The text is searched for in the stack memory copied near the crashing thread's stack
    // pointer, not in any stream of its own.
    std::string stack = dump.MemoryAround(dump.ThreadStackPointer());
    std::size_t at = stack.find(expected);
    ASSERT_NE(at, std::string::npos) << "the formatted text is not in the stack copy";
    // The text runs to the next NUL; with none, npos - at makes substr take the rest of the copy.
    std::string text = stack.substr(at, stack.find('\0', at) - at);
    EXPECT_NE(text.find("CrashVictim.cpp\r\nline: "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\nreserved: 0\r\n")) << text;
}

TEST_F(CrashDumpTest, UncreatableDumpStillEndsWithTheCrashCode) {
    Victim v = RunVictim("no-folder", m_folder);
    ASSERT_TRUE(v.ended);
    ASSERT_TRUE(WIFEXITED(v.status)) << "ended by signal " << (WIFSIGNALED(v.status) ? WTERMSIG(v.status) : 0);
    // The exit code must not depend on whether the dump could be written.
    EXPECT_EQ(WEXITSTATUS(v.status), 52);
    EXPECT_TRUE(DumpsIn(m_folder).empty());
}

// Reads the whole file unchanged, so a planted file and the target can be compared byte for byte.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The dump's names are predictable; another user of the folder may hold them before the crash.
// Whatever holds a name stays as it was (a link is never followed, a file never truncated) and
// the dump goes to the next free suffix.
TEST_F(CrashDumpTest, TakenNamesAreLeftAloneAndTheDumpTakesTheNextSuffix) {
    // What a test puts at a candidate dump name before the crash.
    enum Plant { kLinkToFile, kLinkToNothing, kFile };
    struct PlantCase {
        const char* what;
        std::vector<Plant> plants;  // what holds the plain name, then "-1", "-2", ...
        int suffix;                 // the dump's suffix then
    };
    const PlantCase cases[] = {
        {"link-to-a-file-outside", {kLinkToFile}, 1},
        {"link-to-no-file-outside", {kLinkToNothing}, 1},
        {"regular-file", {kFile}, 1},
        {"link-then-file", {kLinkToFile, kFile}, 2},
    };
    // Given only owner read and write permissions below; any byte written through a link would
    // change it.
    const std::string precious = "a file of the agent's that the crash must not touch\n";
    const std::string planted = "planted\n";
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = m_folder / c.what / "work";
        const fs::path outside = m_folder / c.what / "outside";
        fs::create_directories(folder);
        fs::create_directories(outside);
        const fs::path target = outside / "precious.txt";
        const fs::path nothing = outside / "made-by-the-crash";
        std::ofstream(target, std::ios::binary) << precious;
        // Permissions are set only after the file has been written.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);

        // The victim is ready (so its pid is known); the crash comes within the next seconds.
        std::set<std::string> plantedNames;
        std::time_t first = 0, last = 0;
        Victim v = RunVictim("signal", folder, [&](pid_t pid) {
            // Plants names for 32 seconds, from one before now to 30 after, so the crash second is
            // covered whatever the delay; index i of plants becomes suffix i, with 0 the plain
            // name.
            first = std::time(nullptr) - 1;
            last = first + 30;
            for (std::time_t second = first; second <= last; ++second) {
                std::tm local = {};
                localtime_r(&second, &local);
                for (std::size_t i = 0; i < c.plants.size(); ++i) {
                    // tid is pid because signal mode crashes on the main thread.
                    const std::string name = MakeDumpName(pid, pid, local, static_cast<int>(i));
                    plantedNames.insert(name);
                    const fs::path at = folder / name;
                    if (c.plants[i] == kLinkToFile) fs::create_symlink(target, at);
                    if (c.plants[i] == kLinkToNothing) fs::create_symlink(nothing, at);
                    if (c.plants[i] == kFile) std::ofstream(at, std::ios::binary) << planted;
                }
            }
        });
        ASSERT_TRUE(v.ended) << "the crashed process did not end";
        ASSERT_TRUE(WIFEXITED(v.status)) << "ended by signal " << (WIFSIGNALED(v.status) ? WTERMSIG(v.status) : 0);
        EXPECT_EQ(WEXITSTATUS(v.status), 4660 & 0xFF);

        const std::string now = FileText(target);
        EXPECT_TRUE(now == precious) << "the file a link pointed at was written: " << now.size() << " bytes now, starting "
                                     << now.substr(0, 4);
        EXPECT_FALSE(fs::exists(fs::symlink_status(nothing))) << "the crash created the file a link pointed at";
        // Only precious.txt may be left outside, so nothing was created through a dangling link.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

        std::vector<fs::path> dumps;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // Names that were not planted are candidate dumps; each planted one is checked below.
            if (!plantedNames.count(name)) {
                dumps.push_back(entry.path());
                continue;
            }
            // Every planted entry is as it was.
            DumpName parsed;
            ASSERT_TRUE(ParseDumpName(name, &parsed)) << name;
            // The parsed suffix is the index of the plant that made the entry.
            const Plant plant = c.plants[static_cast<std::size_t>(parsed.suffix)];
            if (plant == kFile) {
                EXPECT_TRUE(entry.is_regular_file() && !entry.is_symlink()) << name;
                const std::string text = FileText(entry.path());
                EXPECT_TRUE(text == planted) << name << " was written: " << text.size() << " bytes now";
            } else {
                ASSERT_TRUE(entry.is_symlink()) << name;
                EXPECT_EQ(fs::read_symlink(entry.path()), plant == kLinkToFile ? target : nothing) << name;
            }
        }
        // Exactly one file beyond the planted names, so the writer neither left partial files nor
        // wrote twice.
        ASSERT_EQ(dumps.size(), 1u) << "one dump besides what was planted";
        const std::string name = dumps[0].filename().string();
        DumpName parsed;
        ASSERT_TRUE(ParseDumpName(name, &parsed)) << name;
        // For example link-then-file plants the plain name and "-1", so the dump must be "-2".
        EXPECT_EQ(parsed.suffix, c.suffix) << name;
        EXPECT_EQ(parsed.pid, v.pid);
        EXPECT_EQ(parsed.tid, v.pid);
        std::tm local = parsed.time;
        std::time_t stamped = std::mktime(&local);
        EXPECT_GE(stamped, first) << "the crash came before the planted names";
        EXPECT_LE(stamped, last) << "the crash came after the planted names";
        // The plain name for the crash second was itself planted, so the suffix came from that
        // taken name and not from some other second.
        EXPECT_TRUE(plantedNames.count(MakeDumpName(parsed.pid, parsed.tid, parsed.time, 0))) << name;

        struct stat info = {};
        // lstat does not follow links, so S_ISREG shows that the dump itself is a regular file and
        // not a link.
        ASSERT_EQ(lstat(dumps[0].c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        // Only the owner may read or write the dump.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
        MinidumpFile dump;
        ASSERT_TRUE(dump.Load(dumps[0])) << dump.Error();
        EXPECT_EQ(dump.ExceptionCode(), static_cast<std::uint32_t>(SIGSEGV));
        EXPECT_EQ(dump.ExceptionThread(), static_cast<std::uint32_t>(v.pid));
    }
}

}  // namespace
