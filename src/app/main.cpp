#include "app/command_line_mode.h"
#include "sim/demo_mode.h"
#include "ui/run_window.h"

int main(int argc, char** argv) {
  // Simulated boards replace the machine's drives before any thread can reach them.
  tarnbell::InstallDemoModeFromEnvironment();
  const std::string command_line = tarnbell::JoinCommandLine(argc, argv);
  switch (tarnbell::SelectStartMode(command_line)) {
    case tarnbell::StartMode::kWindow:
      return tarnbell::RunMainWindow(argc, argv);
    case tarnbell::StartMode::kCommandLine:
      return tarnbell::RunCommandLineMode(command_line);
    case tarnbell::StartMode::kUnrecognised:
      break;
  }
  tarnbell::PrintUsage();
  return tarnbell::kExitUnrecognisedCommand;
}
