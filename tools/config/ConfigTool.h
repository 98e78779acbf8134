#pragma once
// The lanyx-config command: shows and changes the settings file the client reads at start-up.
#include <iosfwd>
#include <string>
#include <vector>

namespace ConfigTool {
/// Exit codes.
enum Exit : int {
    kOk = 0,
    kNotFound = 1,   // --get of a section or key the file does not hold
    kUsage = 2,      // bad arguments
    kFileError = 3,  // the file cannot be read or written, or is not a settings file
};
/// Runs the command with its arguments (without the program name); normal output goes to
/// `out`, messages to `err`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
/// How a value is shown by --dump: backslash, control characters and line breaks escaped.
std::string Escape(const std::string& utf8);
}  // namespace ConfigTool
