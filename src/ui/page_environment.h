#pragma once

#include "usb/device_slots.h"

namespace tarnbell {

// How a USB or UART page reaches boards and time, and whether its timers run by themselves
// (tests call the tick handlers instead).
struct PageEnvironment {
  SlotEnvironment slots;  // drives and clocks; null members: the machine's drives, real time
  bool start_timers = true;
};

// Which of a page's timers runs: the probe (USB pages, idle) or the run timer.
enum class PageTimer { kNone, kProbe, kRun };

}  // namespace tarnbell
