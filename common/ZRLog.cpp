/*
 * Formats log records and appends each as one line to a per-user log file, through one
 * process-wide state guarded by a mutex. Write builds a header with MakeRecord, shortens the file
 * and function names, and passes everything to ZRLog_DoZRLogVW. That function formats the text and
 * timestamp, then under the lock calls the observer, opens or reuses the file, writes, flushes and
 * rotates by size. The client level sits in an atomic outside the mutex, so ZRLOG_IF checks it
 * without locking.
 */
#include "common/ZRLog.h"

#include "common/AtomicFile.h"
#include "common/Clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Holds 2 until SetClientLevelText is first called; read by ClientLevelAtLeast without taking the
// state mutex.
std::atomic<int> g_clientLevel{2};

struct LogState {
    std::mutex mutex;
    std::string dirOverride;
    std::string openPath;
    std::FILE* file = nullptr;
    // 4 << 20 = 4194304 bytes (4 MiB) before rotation.
    std::uint64_t maxBytes = 4ull << 20;
    ZRLog::Observer observer;
};

// A function-local static is built on first call, so code that logs during static initialisation
// still finds the state constructed.
LogState& State() {
    static LogState s;
    return s;
}

// Precedence is LANYX_LOG_DIR, then XDG_STATE_HOME/lanyx, then HOME/.local/state/lanyx, then a
// per-uid folder in /tmp. A set but empty variable counts as unset.
std::string DefaultDir() {
    if (const char* env = std::getenv("LANYX_LOG_DIR"); env && *env) return env;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return std::string(state) + "/lanyx";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/state/lanyx";
    return "/tmp/lanyx-" + std::to_string(getuid());
}

std::string PathLocked(LogState& s) {
    return (s.dirOverride.empty() ? DefaultDir() : s.dirOverride) + "/lanyx.log";
}

void CloseLocked(LogState& s) {
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.openPath.clear();
}

// The path is recomputed on every write, so a changed override or environment closes the old file
// and opens the new one. The folder is made 0700 and the file 0600, appended to, and not inherited
// across exec. A null return makes the caller drop the line.
std::FILE* FileLocked(LogState& s) {
    std::string path = PathLocked(s);
    if (s.file && s.openPath == path) return s.file;
    CloseLocked(s);
    AtomicFile::MakeDirs(path.substr(0, path.rfind('/')), 0700);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // When fdopen fails no FILE owns the descriptor, so it is closed by hand.
    s.file = fdopen(fd, "a");
    if (!s.file) {
        ::close(fd);
        return nullptr;
    }
    s.openPath = path;
    return s.file;
}

// lanyx.log -> lanyx.log.1 -> .2 -> .3; the oldest is dropped.
void RotateLocked(LogState& s) {
    // The path is copied first because CloseLocked clears openPath. Renames run from the top: .2
    // to .3 (replacing the old .3), .1 to .2, then the live file to .1. The next write reopens a
    // fresh file.
    std::string path = s.openPath;
    CloseLocked(s);
    for (int i = 3; i >= 1; --i) {
        std::string from = i == 1 ? path : path + "." + std::to_string(i - 1);
        std::rename(from.c_str(), (path + "." + std::to_string(i)).c_str());
    }
}

std::uint32_t ThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

}  // namespace

// The first vsnprintf consumes a copy because a va_list can be traversed only once, and the rare
// second pass needs the original. For a 1500-character message, n = 1500: the string grows to 1501
// for the terminator, then is trimmed back to 1500. A negative n is a format error and nothing is
// written.
extern "C" void ZRLog_DoZRLogVW(const tagLogObj* obj, const char* category, const char* format, va_list args) {
    if (!obj || !format) return;
    char stackBuf[1024];
    std::string message;
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(stackBuf, sizeof stackBuf, format, copy);
    va_end(copy);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof stackBuf) {
        message.assign(stackBuf, static_cast<std::size_t>(n));
    } else {
        message.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<std::size_t>(n));
    }
    const char* cat = category ? category : "";

    // Formatting and the timestamp are done before the lock, so only the observer, the write and
    // rotation are serialised.
    std::time_t t = static_cast<std::time_t>(obj->tTime);
    std::tm tm{};
    localtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);

    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The observer runs with the non-recursive mutex held, so it must not log. It still sees the
    // line when the file cannot be opened.
    if (s.observer) s.observer(*obj, cat, message);
    std::FILE* f = FileLocked(s);
    if (!f) return;
    std::fprintf(f, "%s L%d T%u K%u S%u [%s] %s | %s:%d %s", when, obj->nLevel, obj->dwThreadId, obj->dwTickCount,
                 ZRLog::GetSession(), cat, message.c_str(), obj->szFile ? obj->szFile : "", obj->nLine,
                 obj->szFunction ? obj->szFunction : "");
    if (obj->llPerfCounter) std::fprintf(f, " P%llu", static_cast<unsigned long long>(obj->llPerfCounter));
    std::fputc('\n', f);
    std::fflush(f);
    // After the flush, ftell gives the file's size. Rotation follows the line that crossed the
    // limit, so a file can exceed maxBytes by one line.
    long size = std::ftell(f);
    if (size >= 0 && static_cast<std::uint64_t>(size) >= s.maxBytes) RotateLocked(s);
}

namespace ZRLog {

// Computed once under the language's thread-safe static initialisation: the pid XORed with the
// counter's low 32 bits, and a result of 0 becomes 1.
std::uint32_t GetSession() {
    static const std::uint32_t session = [] {
        std::uint32_t v = static_cast<std::uint32_t>(::getpid()) ^
                          static_cast<std::uint32_t>(SystemClock().HighResCounter() & 0xFFFFFFFFu);
        return v ? v : 1u;
    }();
    return session;
}

void SetDirectory(const std::string& dir) {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.dirOverride = dir;
    // Closing forces the next write to reopen at the new location. An empty dir makes PathLocked
    // fall back to DefaultDir.
    CloseLocked(s);
}

std::string LogFilePath() {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return PathLocked(s);
}

void SetMaxFileBytes(std::uint64_t bytes) {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Zero becomes 1, which rotates after every line.
    s.maxBytes = bytes ? bytes : 1;
}

// Skips spaces and \t through \r, takes one optional sign, then reads digits up to the first
// non-digit. For example, "  -12x" gives -12, and "" or "abc" gives 0. The magnitude is held at
// 2^31 while accumulating, so the long long cannot overflow. After negation -2147483648 fits, and
// a positive result is capped at 2147483647.
int TextToInt(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long v = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i] - u'0');
        if (v > 0x7FFFFFFFll + 1) v = 0x7FFFFFFFll + 1;  // clamp; the level only needs small values
    }
    if (negative) v = -v;
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    return static_cast<int>(v);
}

void SetClientLevelText(std::u16string_view text) { g_clientLevel.store(TextToInt(text)); }

bool ClientLevelAtLeast(int threshold) { return g_clientLevel.load(std::memory_order_relaxed) >= threshold; }

void SetObserver(Observer observer) {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.observer = std::move(observer);
}

// For "int A::B<int>::f(char) const" the head is "int A::B<int>::f", and the last depth-0 space
// leaves "A::B<int>::f". '*' and '&' also end the return type, so "char* g()" gives "g".
std::string QualifiedName(const char* pretty) {
    if (!pretty) return {};
    std::string_view p(pretty);
    // Cut the parameter list: the first '(' at template depth 0 after the name.
    int depth = 0;
    std::size_t paren = std::string_view::npos;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '<') ++depth;
        else if (c == '>') --depth;
        else if (c == '(' && depth == 0) {
            // "operator()" keeps its own parentheses.
            if (i >= 8 && p.substr(i - 8, 8) == "operator" && i + 1 < p.size() && p[i + 1] == ')') {
                ++i;
                continue;
            }
            paren = i;
            break;
        }
    }
    std::string_view head = p.substr(0, paren);
    // The name starts after the last space at template depth 0 (the return type ends there).
    depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '<') ++depth;
        else if (c == '>') --depth;
        else if ((c == ' ' || c == '*' || c == '&') && depth == 0) start = i + 1;
    }
    return std::string(head.substr(start));
}

std::string SourceName(const char* path) {
    if (!path) return {};
    std::string_view p(path);
    // Either slash kind ends the folder. Only the last extension is cut, and only when the dot is
    // not the first character, so "C:\\src\\x.tar.gz" becomes ".\x.tar".
    auto slash = p.find_last_of("/\\");
    if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
    auto dot = p.rfind('.');
    if (dot != std::string_view::npos && dot > 0) p = p.substr(0, dot);
    return ".\\" + std::string(p);
}

// The file and function arguments are unused here; Write fills szFile and szFunction itself.
tagLogObj MakeRecord(int level, int line, const char*, const char*) {
    tagLogObj o;
    o.nLevel = level;
    o.nLine = line;
    o.dwThreadId = ThreadId();
    IClock& clock = Clock::Get();
    o.dwTickCount = static_cast<std::uint32_t>(clock.NowMs());
    o.tTime = clock.WallSeconds();
    o.llPerfCounter = level >= 4 ? clock.HighResCounter() : 0;
    return o;
}

void Write(int level, int line, const char* file, const char* prettyFunction, const char* category,
           const char* format, ...) {
    tagLogObj o = MakeRecord(level, line, file, prettyFunction);
    std::string source = SourceName(file);
    std::string function = QualifiedName(prettyFunction);
    // These pointers refer to strings local to this call, so they are valid only until Write
    // returns; an observer must copy what it keeps.
    o.szFile = source.c_str();
    o.szFunction = function.c_str();
    va_list args;
    va_start(args, format);
    ZRLog_DoZRLogVW(&o, category, format, args);
    va_end(args);
}

}  // namespace ZRLog
