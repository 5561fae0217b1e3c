#pragma once

#include <cstdlib>

#include "protocol/chip_table.h"
#include "protocol/command_transport.h"
#include "protocol/device_error.h"

namespace tarnbell::fuzz {

// Identification only succeeds for a chip of the table, and then loads where that chip loads.
inline void RequireKnownLoadAddress(int result, const CommandTransport& transport) {
  if (result != kErOk) return;
  for (const ChipTableRow& row : kChipTable) {
    if (row.load_address == transport.load_address()) return;
  }
  std::abort();
}

// A command that failed is noted with its error (only the checks on a good answer's contents,
// the chip id and the image verdict, fail without one).
inline void RequireFailureNoted(int result, const CommandTransport& transport) {
  if (result == kErOk || result == kErInvalidMoxDevice || result == kErInvalidUboot) return;
  if (transport.last_failure().device_error != result) std::abort();
}

}  // namespace tarnbell::fuzz
