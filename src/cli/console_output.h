#pragma once

namespace tarnbell {

// The MessageCallback of the windowless mode: writes `text` unchanged to standard output (no
// formatting: a '%' stays a '%'), then "\r\n", and flushes. `user` is ignored.
void PrintConsoleLine(void* user, const char* text);

}  // namespace tarnbell
