#pragma once

#include <string>

namespace tarnbell {

// The system's message for an errno value ("Input/output error"), thread-safe.
std::string ErrnoText(int error);

}  // namespace tarnbell
