#pragma once
// Where the program lives and where it may keep temporary files.
#include <string>

namespace Shell {
/// Full path of the running executable (/proc/self/exe).
std::string ProgramPath();
/// Folder of the running executable, without a trailing separator.
std::string ProgramDir();
/// The user's private temporary folder, with its trailing separator: LANYX_TEMP_DIR when set,
/// else $XDG_RUNTIME_DIR/lanyx/, else $XDG_CACHE_HOME/lanyx/tmp/, else ~/.cache/lanyx/tmp/.
/// Created with mode 0700, and closed to others again when it is ours but was opened up; a
/// folder that is not ours or not a real folder (a link) is refused and a fresh private one
/// is made instead, so no other user can plant or read files there. Empty when none can be had.
std::string UserTempDir();
}  // namespace Shell
