#include "app/command_line_upgrade.h"

namespace tarnbell {

// Filled in with the upgrade itself: open the package named by bin_path, find the board, run
// the engine's USB upgrade with PrintConsoleLine as its message callback.
int RunCommandLineUpgrade(const SettingsRecord& /*record*/) {
  return 0;
}

}  // namespace tarnbell
