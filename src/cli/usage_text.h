#pragma once

namespace tarnbell {

// The usage of the program: every mode, verb, option and TARNBELL_* variable. `tarnbell --help`
// prints it on standard output; a usage error of a verb prints it on standard error.
extern const char kUsageText[];

}  // namespace tarnbell
