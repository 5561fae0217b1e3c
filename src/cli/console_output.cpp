/*
 * Writes the windowless mode's console output to standard output and flushes after every write, so
 * lines appear at once.
 */
#include "cli/console_output.h"

#include <cstdio>

namespace tarnbell {

void PrintConsoleText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintConsoleLine(void* /*user*/, const char* text) {
  if (text) std::fputs(text, stdout);
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

}  // namespace tarnbell
