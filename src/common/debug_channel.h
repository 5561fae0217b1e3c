#pragma once

#include <functional>
#include <string_view>

namespace tarnbell {

// The diagnostic channel the operator never sees (failed pass-through requests, serial I/O
// oddities). Text goes to standard error when TARNBELL_DEBUG is set, otherwise it is dropped.
// Thread-safe.
void DebugOutput(std::string_view text);

// printf-style into a 255-byte buffer: at most 254 characters survive.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests capture the channel: while a sink is set, every text goes to it (and nowhere else).
// Pass an empty function to restore the default.
void SetDebugSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace tarnbell
