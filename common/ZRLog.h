#pragma once
// The log call every line of the system goes through, and the shared "setting"/"log_client"
// threshold rule.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

/// One log record's header. Fields not listed in the log convention stay 0.
struct tagLogObj {
    int nLevel = 0;
    int nLine = 0;
    std::uint32_t dwThreadId = 0;
    std::uint32_t dwTickCount = 0;
    std::int64_t tTime = 0;
    std::uint64_t llPerfCounter = 0;  // level 4 and above only
    const char* szFile = nullptr;      // ".\Name": source file without folder or extension
    const char* szFunction = nullptr;  // qualified name, e.g. "CLanyxStatLogic::OnEchoReplay"
    std::uint32_t dwReserved[4] = {};
};

/// Writes one line: the record's header, the category and the formatted text (UTF-8).
/// Safe from any thread. The name keeps the runtime's spelling; texts are UTF-8 here.
extern "C" void ZRLog_DoZRLogVW(const tagLogObj* obj, const char* category, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

namespace ZRLog {
/// The id of this run's log session (chosen once per process, never 0).
std::uint32_t GetSession();

/// Folder of the log file; default $XDG_STATE_HOME/lanyx (or ~/.local/state/lanyx),
/// overridable by LANYX_LOG_DIR or this call (tests). Empty restores the default.
void SetDirectory(const std::string& dir);
std::string LogFilePath();
/// Size at which the file is rotated to ".1" (older ones shift up to ".3").
void SetMaxFileBytes(std::uint64_t bytes);

/// The settings object hands over the "setting"/"log_client" text whenever its table changes;
/// until then the built-in default "2" applies.
void SetClientLevelText(std::u16string_view text);
/// True when the "log_client" text converts to an integer >= threshold (an empty or
/// non-numeric text converts to 0, so it never logs at threshold 1 and above).
bool ClientLevelAtLeast(int threshold);
/// The integer the level text converts to, the way the runtime's text-to-int does
/// (leading spaces, optional sign, digits up to the first other character).
int TextToInt(std::u16string_view text);

/// Test hook: every line also goes to the observer (record, category, message).
using Observer = std::function<void(const tagLogObj&, const std::string& category, const std::string& message)>;
void SetObserver(Observer observer);

/// Builds the header for a call site (thread, ticks, time, counter at level >= 4).
tagLogObj MakeRecord(int level, int line, const char* file, const char* prettyFunction);
void Write(int level, int line, const char* file, const char* prettyFunction, const char* category,
           const char* format, ...) __attribute__((format(printf, 6, 7)));

/// "Ret Ns::Cls::Fn(args) const" -> "Ns::Cls::Fn"; "/a/b/LanyxStatLogic.cpp" -> ".\LanyxStatLogic".
std::string QualifiedName(const char* prettyFunction);
std::string SourceName(const char* path);
}  // namespace ZRLog

/// Unconditional line.
#define ZRLOG(level, category, ...) ZRLog::Write((level), __LINE__, __FILE__, __PRETTY_FUNCTION__, (category), __VA_ARGS__)
/// Diagnostic line written only when "log_client" reaches `threshold`.
#define ZRLOG_IF(threshold, level, category, ...)        \
    do {                                                 \
        if (ZRLog::ClientLevelAtLeast(threshold))        \
            ZRLOG((level), (category), __VA_ARGS__);     \
    } while (0)
