#include "cli/command_line_upgrade.h"

#include <cstdio>
#include <memory>

#include "cli/console_output.h"
#include "common/clock.h"
#include "engine/result_codes.h"
#include "engine/upgrade_engine.h"
#include "image/flash_layout.h"
#include "usb/drive_access.h"
#include "usb/msdc_mox_host.h"

namespace tarnbell {
namespace {

// Result of a run that never reached the procedure (no package, no write-loader, no board).
constexpr int kRunNotStarted = 1;

}  // namespace

int RunCommandLineUpgrade(const SettingsRecord& record, DriveAccess& drives, Clock& clock) {
  if (record.bin_path[0] == '\0') {
    PrintConsoleText(
        "command line not support to update firmware via direct to write partition via "
        "write-loader");
    return kRunNotStarted;
  }
  // The package reader's own lines go to the console, ahead of the message that ends the run.
  auto layout = std::make_unique<FlashLayout>(&PrintConsoleText);
  if (const int result = layout->open_all_in_one(record.bin_path); result != 0) {
    std::printf("failed to parse fdt, er =%d\n", result);
    std::fflush(stdout);
    return kRunNotStarted;
  }
  // Nothing to send: the run ends quietly, but it did not upgrade anything.
  if (record.usb.wrloader_path[0] == '\0') return kRunNotStarted;

  const char letter = FindFirstDevice(drives, clock);
  if (letter == 0) {
    PrintConsoleText("unable to find usb device.");
    return kRunNotStarted;
  }

  UpgradeEngine engine(drives, clock);
  engine.Attach(&record, layout.get());
  const int result = engine.UsbUpgrade(nullptr, &PrintConsoleLine, letter);
  if (result != kEngineOk) {
    std::printf("unable to update fw via usb. er_upgrade=%d", result);
    std::fflush(stdout);
  }
  return result;
}

}  // namespace tarnbell
