#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line_mode.h"
#include "cli/elevated_start.h"
#include "cli/verb_command.h"
#include "common/clock.h"
#include "common/debug_channel.h"
#include "sim/demo_mode.h"
#include "ui/run_window.h"
#include "workspace/environment.h"

namespace tarnbell {
namespace {

// The simulated boards of demo mode in place of the machine's.
Environment DemoEnvironment(DemoBoards& demo) {
  return Environment{demo.drives(), SystemClock(), demo.Description(),
                     [&demo]() -> std::vector<std::string> {
                       std::string path = demo.SerialPortPath();
                       if (path.empty()) return {};
                       return {std::move(path)};
                     },
                     std::make_shared<LetterClaims>()};
}

}  // namespace
}  // namespace tarnbell

int main(int argc, char** argv) {
  const std::string command_line = tarnbell::JoinCommandLine(argc, argv);
  const bool verb = argc >= 2 && tarnbell::IsVerb(argv[1]);
  const bool window =
      !verb && tarnbell::SelectStartMode(command_line) == tarnbell::StartMode::kWindow;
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
  // Simulated boards replace the machine's drives before any thread can reach them; they live
  // until main() returns, after every window and run has ended.
  const std::unique_ptr<tarnbell::DemoBoards> demo = tarnbell::DemoBoards::FromEnvironment();
  const tarnbell::Environment environment =
      demo != nullptr ? tarnbell::DemoEnvironment(*demo) : tarnbell::MachineEnvironment();
  if (verb) {
    return tarnbell::RunVerb(std::vector<std::string>(argv + 1, argv + argc), environment, stdout,
                             stderr);
  }
  switch (tarnbell::SelectStartMode(command_line)) {
    case tarnbell::StartMode::kWindow:
      return tarnbell::RunMainWindow(argc, argv, environment);
    case tarnbell::StartMode::kCommandLine:
      return tarnbell::RunCommandLineMode(command_line, environment);
    case tarnbell::StartMode::kUnrecognised:
      break;
  }
  tarnbell::PrintUsage();
  return tarnbell::kExitUnrecognisedCommand;
}
