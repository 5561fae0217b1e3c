#pragma once

#include <string>

#include "common/unique_fd.h"

namespace tarnbell {

// Opens the terminal at `path` read-write (O_NOCTTY | O_NONBLOCK | O_CLOEXEC), but only a
// character device that the kernel counts as a terminal: one it lists in the tty class, or a
// pseudo-terminal's slave side. Anything else (a regular file, a FIFO, /dev/null, a watchdog,
// which arms on open) is never opened for reading or writing. Returns the descriptor; on failure
// none, with errno set (ENOTTY for a file that is no terminal) and *why naming the reason.
UniqueFd OpenTerminal(const std::string& path, std::string* why);

}  // namespace tarnbell
