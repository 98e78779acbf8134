#pragma once
// Whole-file writes that never leave a half-written file behind, and bounded whole-file reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace AtomicFile {
/// Writes `bytes` to `path` through a temporary file in the same folder, fsync, rename and an
/// fsync of the folder; `mode` is applied to the new file. False (with errno set) on failure,
/// in which case the previous file is untouched.
bool Write(const std::string& path, std::string_view bytes, unsigned mode = 0600);
/// Removes the temporary files Write leaves for `path` when the process dies before the
/// rename ("<name>.tmp-XXXXXX" beside it); the number removed. Only for a caller that holds a
/// lock every writer of `path` holds, or it could remove a write in progress.
std::size_t RemoveTemporaries(const std::string& path);
/// Reads a whole file of at most `maxBytes`; false when missing, unreadable or larger.
bool Read(const std::string& path, std::string* out, std::uint64_t maxBytes = 64ull << 20);
/// Creates `dir` and its parents with `mode` for the folders it creates.
bool MakeDirs(const std::string& dir, unsigned mode = 0700);
}  // namespace AtomicFile
