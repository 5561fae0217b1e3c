#pragma once

#include "settings/settings_record.h"

namespace tarnbell {

class Clock;
class DriveAccess;
class RunRecordWriter;

// The USB all-in-one upgrade of the windowless mode, run with the settings loaded from the
// document named on the command line: opens the package named by bin_path, finds the first board
// and runs the engine's USB upgrade on it. Messages go to the console through PrintConsoleLine.
// Returns 0 when the run succeeded, non-zero when it failed or did not start (a run that cannot
// start is a failure too: production scripts read the exit status). A board's run, once started,
// leaves its record with `records` (null: none); standard output stays the same either way.
int RunCommandLineUpgrade(const SettingsRecord& record, DriveAccess& drives, Clock& clock,
                          RunRecordWriter* records = nullptr);

}  // namespace tarnbell
