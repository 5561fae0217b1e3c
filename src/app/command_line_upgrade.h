#pragma once

#include "settings/settings_record.h"

namespace tarnbell {

// The USB all-in-one upgrade of the windowless mode, run with the settings loaded from the
// document named on the command line. Messages go to the console through PrintConsoleLine.
// Returns 0 when the run succeeded, non-zero when it failed.
int RunCommandLineUpgrade(const SettingsRecord& record);

}  // namespace tarnbell
