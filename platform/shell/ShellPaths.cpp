#include "platform/shell/ShellPaths.h"

#include "common/AtomicFile.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when `dir` is a real folder (not a link) owned by us and closed to everyone else.
bool IsPrivateDir(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string Candidate() {
    if (const char* env = std::getenv("LANYX_TEMP_DIR"); env && *env) return env;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) return std::string(run) + "/lanyx";
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) return std::string(cache) + "/lanyx/tmp";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/lanyx/tmp";
    return {};
}

}  // namespace

namespace Shell {

std::string ProgramPath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string ProgramDir() {
    std::string p = ProgramPath();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string UserTempDir() {
    std::string dir = Candidate();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty()) {
        AtomicFile::MakeDirs(dir, 0700);
        // A folder of ours that someone opened up is closed again rather than abandoned: the
        // server list of an earlier run lives there.
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
            ::chmod(dir.c_str(), 0700);
        if (IsPrivateDir(dir)) return dir + "/";
    }
    // Fall back to a fresh folder only we can enter, the same one for the rest of the run.
    static std::string fallback;
    if (!fallback.empty() && IsPrivateDir(fallback.substr(0, fallback.size() - 1))) return fallback;
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/lanyx-" + std::to_string(::geteuid()) +
                       "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return {};
    fallback = tmpl + "/";
    return fallback;
}

}  // namespace Shell
