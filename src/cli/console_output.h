#pragma once

#include <string_view>

namespace tarnbell {

// Whether standard output is a terminal (progress lines are drawn only there).
bool StandardOutputIsTerminal();

// Writes `text` unchanged to standard output (the console that started the program) and flushes.
// Also the windowless mode's diagnostics sink, so the package reader's lines reach the console.
void PrintConsoleText(std::string_view text);

// The MessageCallback of the windowless mode: writes `text` unchanged to standard output (no
// formatting: a '%' stays a '%'), then "\r\n", and flushes. `user` is ignored.
void PrintConsoleLine(void* user, const char* text);

}  // namespace tarnbell
