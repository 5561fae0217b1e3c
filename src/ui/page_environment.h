#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runs/run_recorder.h"
#include "runs/usb_fleet.h"

namespace tarnbell {

// How a USB or UART page reaches boards and time, and whether its timers run by themselves
// (tests call the tick handlers instead).
struct PageEnvironment {
  SlotEnvironment slots;  // drives and clocks; null members: the machine's drives, real time
  bool start_timers = true;
  // Serial ports the UART page offers besides the machine's (demo mode's simulated board).
  std::function<std::vector<std::string>()> extra_serial_ports;
  // Where the boards' runs are recorded; null: nowhere.
  std::shared_ptr<RunRecorder> records;
};

// Which of a page's timers runs: the probe (USB pages, idle) or the run timer.
enum class PageTimer { kNone, kProbe, kRun };

}  // namespace tarnbell
