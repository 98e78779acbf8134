/*
 * Maps an event name to a named pipe under the user's temporary folder and signals it by writing
 * one byte to it. Opening with O_NOFOLLOW and checking the mode afterwards means a symbolic link
 * or a plain file is never written to.
 */
#include "api/NamedEvent.h"

#include "platform/shell/ShellPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NamedEvent {

std::string PathOf(const std::string& name) {
    std::string dir = Shell::UserTempDir();
    // A name containing '/' is refused, so the path cannot leave the "events/" folder.
    if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return {};
    return dir + "events/" + name;
}

bool SignalExisting(const std::string& name) {
    std::string path = PathOf(name);
    if (path.empty()) return false;
    // Non-blocking: a pipe without a reader fails at once (ENXIO) instead of waiting.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && write(fd, "1", 1) == 1;
    close(fd);
    return ok;
}

}  // namespace NamedEvent
