#pragma once

#include <cstdint>
#include <vector>

namespace tarnbell {

// What is known of the command that failed last: which one, its device error, and what the
// transport saw (the errno of a failed request, the SCSI status, host/driver status and sense
// bytes of a USB answer). Fields the transport could not see stay 0 / empty.
struct CommandFailure {
  uint8_t sub_command = 0;  // CMD_* of the failing command
  int device_error = 0;     // kEr* (0: nothing failed)
  int os_error = 0;         // errno of the last failed request
  uint8_t scsi_status = 0;
  uint16_t host_status = 0;
  uint16_t driver_status = 0;
  std::vector<uint8_t> sense;

  bool failed() const { return device_error != 0; }
};

}  // namespace tarnbell
