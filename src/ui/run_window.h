#pragma once

namespace tarnbell {

// Runs the main window until the operator closes it; returns the process exit status.
int RunMainWindow(int argc, char** argv);

}  // namespace tarnbell
