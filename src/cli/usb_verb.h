#pragma once

#include <cstdio>

#include "cli/verb_options.h"

namespace tarnbell {

struct Environment;

// `tarnbell upgrade` and `tarnbell usb-write`: the procedure on every selected board at once
// (after waiting up to --wait for the first), or, with --watch, on each board as it is plugged
// until --count boards or a signal. Events go to `out` as text or JSON lines; the program's own
// complaints (no board, a refused check in JSON mode) to `err`. Returns the exit status.
int RunUsbVerb(const VerbOptions& options, const Environment& environment, std::FILE* out,
               std::FILE* err);

}  // namespace tarnbell
