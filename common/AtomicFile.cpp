/*
 * Implements crash-safe whole-file replacement and size-capped reads with POSIX calls. Write
 * creates a sibling temporary with mkstemp, fills and fsyncs it, renames it over the target, then
 * fsyncs the folder. RemoveTemporaries matches that same temporary name pattern to clean up after
 * a crash between those steps. Read loads a regular file into a string and enforces a byte cap,
 * and MakeDirs creates each path prefix in turn.
 */
#include "common/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kTempInfix = ".tmp-";
// RemoveTemporaries accepts only names exactly this many characters longer than the prefix.
constexpr std::size_t kTempSuffixLength = 6;  // mkstemp's XXXXXX

// Example: "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".".
std::string DirOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Loops because write may accept fewer bytes than asked; it retries on EINTR and fails on any
// other error.
bool WriteAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

namespace AtomicFile {

bool Write(const std::string& path, std::string_view bytes, unsigned mode) {
    std::string tmp = path + kTempInfix + "XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    // Short-circuits, so a failed fchmod skips the write. The fsync before the rename keeps a
    // crash from exposing an empty or partial file under the final name.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved because close and unlink can overwrite errno; the caller sees the first failure's
    // code.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // rename replaces the target atomically only within one filesystem, which is why the temporary
    // sits beside the target.
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    // Make the rename itself durable.
    int dfd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

std::size_t RemoveTemporaries(const std::string& path) {
    const std::string dir = DirOf(path);
    const auto slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + kTempInfix;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    std::size_t removed = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        // For path "cfg" the prefix is "cfg.tmp-", so only 14-character names such as
        // "cfg.tmp-AbC123" qualify.
        if (name.size() != prefix.size() + kTempSuffixLength || name.substr(0, prefix.size()) != prefix) continue;
        if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

bool Read(const std::string& path, std::string* out, std::uint64_t maxBytes) {
    if (!out) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Rejects non-regular files and files already over the cap before reading anything.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        int saved = errno;
        if (S_ISDIR(st.st_mode)) saved = EISDIR;
        else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) saved = EFBIG;
        ::close(fd);
        errno = saved;
        return false;
    }
    std::string data;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // The cap is checked again per chunk because the file may have grown since fstat.
        if (data.size() + static_cast<std::size_t>(n) > maxBytes) {  // grew while we read
            ::close(fd);
            errno = EFBIG;
            return false;
        }
        data.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Swapping only here leaves *out unchanged on every failure path.
    out->swap(data);
    return true;
}

bool MakeDirs(const std::string& dir, unsigned mode) {
    if (dir.empty()) return false;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash, so "/a/b" yields "/a" and then "/a/b". The
        // last find returns npos, and substr then takes the whole string.
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    // EEXIST is also reported for an existing non-directory, so this stat confirms a directory is
    // really there.
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace AtomicFile
