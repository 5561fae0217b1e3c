#pragma once

#include <string>
#include <string_view>

namespace tarnbell {

// Replaces the file at `path` with `contents` so that readers see either the old file or the
// complete new one: the bytes go to a temporary file in the same folder, are flushed to disk and
// the temporary file is renamed over the target. A symbolic link is followed, so the file it
// points to is replaced. The new file takes the replaced file's permission bits, 0644 for a new
// file. On failure the target is left as it was, nothing is left behind, `error` (when given)
// names the step and the system's reason, and the result is false.
bool WriteFileAtomically(const std::string& path, std::string_view contents,
                         std::string* error = nullptr);

}  // namespace tarnbell
