#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line_mode.h"
#include "app/elevated_start.h"
#include "app/list_command.h"
#include "common/debug_channel.h"
#include "sim/demo_mode.h"
#include "ui/run_window.h"
#include "usb/drive_access.h"

int main(int argc, char** argv) {
  const std::string command_line = tarnbell::JoinCommandLine(argc, argv);
  const bool list = argc >= 2 && std::string(argv[1]) == "list";
  const bool window =
      !list && tarnbell::SelectStartMode(command_line) == tarnbell::StartMode::kWindow;
  // Started elevated by its file, the program must not let the caller's environment load code
  // into it: before anything else reads the environment, the window refuses outright and the
  // windowless modes drop every variable that steers what gets loaded.
  if (tarnbell::StartedElevated()) {
    if (window) {
      std::fputs(tarnbell::kElevatedWindowRefusal, stderr);
      return tarnbell::kExitRunFailed;
    }
    std::string cleared;
    for (const std::string& name : tarnbell::ClearCodeLoadingEnvironment()) cleared += " " + name;
    tarnbell::DebugOutput("started elevated; environment cleared of:" + cleared + "\n");
  }
  // Simulated boards replace the machine's drives before any thread can reach them.
  tarnbell::InstallDemoModeFromEnvironment();
  if (list) {
    return tarnbell::RunListCommand(std::vector<std::string>(argv + 2, argv + argc),
                                    tarnbell::DefaultDriveAccess(), stdout);
  }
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
