#pragma once

#include <string>
#include <string_view>

namespace tarnbell {

// Replaces the file at `path` with `contents` so that readers see either the old file or the
// complete new one: the bytes go to a temporary file in the same folder, are flushed to disk and
// the temporary file is renamed over the target. A chain of symbolic links is followed, so the
// file at its end is written (created when missing) and the links stay links. The new file takes
// the replaced file's permission bits (0644 for a new file) and, where this process may give
// them, its owner and group.
// Two cases are rewritten in place instead (full write, cut to length, fsync), which is not
// atomic: a file with other hard links (so that they keep sharing it), and an existing file
// whose folder refuses a temporary file (a writable file in a read-only folder).
// On failure `error` (when given) names the step and the system's reason, and the result is
// false; a failed atomic replace leaves the target as it was and nothing behind.
bool WriteFileAtomically(const std::string& path, std::string_view contents,
                         std::string* error = nullptr);

}  // namespace tarnbell
