#pragma once

#include <cstdio>

#include "cli/verb_options.h"

namespace tarnbell {

struct Environment;

// `tarnbell uart-write`: the UART partition write on every --port at once (default: the
// settings' uartnp.serial_port), each port its own board with its own engine, port and console;
// the port is the events' slot. Returns the exit status.
int RunUartVerb(const VerbOptions& options, const Environment& environment, std::FILE* out,
                std::FILE* err);

}  // namespace tarnbell
