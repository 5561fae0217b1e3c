#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tarnbell {

// Outcome of one SCSI pass-through request. `error` is 0 when the request reached the device
// (then the statuses count) or the errno of a failed request; EIO is the silent-retry case.
struct PassThroughResult {
  int error = 0;
  uint8_t scsi_status = 0;
  uint16_t host_status = 0;
  uint16_t driver_status = 0;
  // Sense data the device returned with its answer (a CHECK CONDITION), sense_length bytes.
  std::array<uint8_t, 32> sense{};
  uint8_t sense_length = 0;
  // Bytes of the data phase that were not transferred (the device answered short); 0..length.
  uint32_t residual = 0;
};

// Set in driver_status when sense data came back with the answer; on its own it is no failure
// (a CHECK CONDITION carries it together with its SCSI status).
inline constexpr uint16_t kDriverSenseFlag = 0x08;

// An opened drive: sends one 16-byte CDB with a data phase in one direction, directly from or
// into the caller's buffer (no copy). Closing is destruction. Used by one thread at a time.
class ScsiChannel {
 public:
  ScsiChannel() = default;
  ScsiChannel(const ScsiChannel&) = delete;
  ScsiChannel& operator=(const ScsiChannel&) = delete;
  virtual ~ScsiChannel() = default;
  // `direction` is kDirectionOut (0) or kDirectionIn (1); a length of 0 means no data phase.
  virtual PassThroughResult PassThrough(const uint8_t cdb[16], uint8_t direction, uint8_t* data,
                                        uint32_t length, uint32_t timeout_seconds) = 0;
};

// What the operator is shown about a present disk (`tarnbell list`); finding it out opens nothing.
struct DriveDescription {
  std::string node;       // where commands go ("/dev/sg4", or "/dev/sde" without a generic node)
  std::string usb_ids;    // "vvvv:pppp" of the USB device above the disk; empty when there is none
  bool excluded = false;  // a removable disk that the board list leaves out
  std::string port_path;  // the USB port ("1-2.3") the disk hangs on; empty when there is none
};

// The machine's drive letters 'A'..'Z' (on Linux /dev/sda../dev/sdz). Implementations: the Linux
// backend and the simulated drives. Thread-safe: probes and workers use it at once.
class DriveAccess {
 public:
  DriveAccess() = default;
  DriveAccess(const DriveAccess&) = delete;
  DriveAccess& operator=(const DriveAccess&) = delete;
  virtual ~DriveAccess() = default;
  // Bit i set when letter 'A' + i is present.
  virtual uint32_t PresentMask() = 0;
  // True only for a present, removable drive; a fixed disk is never opened.
  virtual bool IsRemovable(char letter) = 0;
  // True for a present, removable drive that the operator's board list leaves out: it is never
  // opened, and the USB pages leave its row "Waiting".
  virtual bool IsExcluded(char /*letter*/) { return false; }
  // Opens the raw drive read-write. On failure returns null and sets *error to the errno
  // (EACCES means the operator lacks access to the device node).
  virtual std::unique_ptr<ScsiChannel> Open(char letter, int* error) = 0;
  // The USB port path of a present drive ("1-2.3": bus, then the port chain): it stays with the
  // socket when the board re-enumerates under another letter. "" without a USB device above it.
  virtual std::string PortPath(char /*letter*/) { return {}; }
  // The node, USB ids, port path and exclusion of a present drive, without opening anything.
  virtual DriveDescription Describe(char letter) {
    return {{}, {}, IsExcluded(letter), PortPath(letter)};
  }
};

// This machine's drives (the per-OS backend, usb/drive_access_linux.cpp on Linux). Lives as long
// as the process.
DriveAccess& PlatformDriveAccess();

}  // namespace tarnbell
