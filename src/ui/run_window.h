#pragma once

namespace tarnbell {

struct Environment;

// Runs the main window until the operator closes it; returns the process exit status.
// `environment` is where the pages reach boards and time.
int RunMainWindow(int argc, char** argv, const Environment& environment);

}  // namespace tarnbell
