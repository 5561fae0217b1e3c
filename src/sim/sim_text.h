#pragma once

#include <string>

namespace tarnbell {

// printf-style text for the simulated board's violation messages (cut at 255 characters).
std::string SimFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarnbell
