#include "cli/console_output.h"

#include <cstdio>

namespace tarnbell {

void PrintConsoleLine(void* /*user*/, const char* text) {
  if (text) std::fputs(text, stdout);
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

}  // namespace tarnbell
