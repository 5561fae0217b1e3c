/*
 * On POSIX, decides whether standard output is a terminal by calling isatty on it.
 */
#include <unistd.h>

#include "cli/console_output.h"

namespace tarnbell {

bool StandardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace tarnbell
