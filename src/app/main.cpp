#include <memory>
#include <string>
#include <vector>

#include "cli/command_line_mode.h"
#include "common/clock.h"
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
  // Simulated boards replace the machine's drives before any thread can reach them; they live
  // until main() returns, after every window and run has ended.
  const std::unique_ptr<tarnbell::DemoBoards> demo = tarnbell::DemoBoards::FromEnvironment();
  const tarnbell::Environment environment =
      demo != nullptr ? tarnbell::DemoEnvironment(*demo) : tarnbell::MachineEnvironment();
  const std::string command_line = tarnbell::JoinCommandLine(argc, argv);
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
