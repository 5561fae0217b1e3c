#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "sim/sim_board.h"
#include "usb/drive_access.h"

namespace tarnbell {

// Drive letters in-process for tests, benchmarks and the demo mode. Each letter holds a simulated
// board, a fixed disk, a removable stick that is no board, or nothing. A board's drive follows
// the board: after RUN restarts it into the write-loader the drive is gone (for as many reopen
// attempts or ms as the board's fault plan says, or for good) and then comes back on the same
// letter (a test can re-plug it under another one, as Linux re-enumerates disks in any order); a
// channel opened before the restart is stale and fails with ENODEV. Boards and sticks hang on a
// USB port path that goes with them from letter to letter ("sim-e" unless the test names one). The
// board's plan also gives slow opens (slept on `clock`) and failing SCSI statuses; errno failures
// of the pass-through are set per letter here. Thread-safe; channels may outlive the drives object.
class SimulatedDrives : public DriveAccess {
 public:
  explicit SimulatedDrives(Clock& clock = SystemClock());
  ~SimulatedDrives() override;

  // `port_path` "" stands for "sim-<letter>" (lower case).
  void PlugBoard(char letter, std::shared_ptr<SimBoard> board, std::string port_path = {});
  void PlugFixedDisk(char letter);  // no USB port
  // A removable drive that refuses every vendor command (CHECK CONDITION), like a memory stick.
  void PlugStick(char letter, std::string port_path = {});
  // The drives on `from` and `to` trade letters (either may be empty), each keeping its board and
  // port path: boards that came back from a restart in another order.
  void Replug(char from, char to);
  // Empties the letter; channels open on it go stale.
  void Unplug(char letter);
  // The board on `letter`, or null.
  std::shared_ptr<SimBoard> board(char letter) const;

  // The next `count` pass-throughs on `letter` fail with errno `error` (EIO: the silent-retry
  // case) without reaching the device.
  void FailPassThroughs(char letter, int error, uint32_t count);
  // Every open of `letter` fails with errno `error` until called again with 0.
  void FailOpens(char letter, int error);

  // Channels opened and not yet destroyed, over all letters.
  uint32_t open_channels() const;

  uint32_t PresentMask() override;
  bool IsRemovable(char letter) override;
  std::string PortPath(char letter) override;
  std::unique_ptr<ScsiChannel> Open(char letter, int* error) override;

  struct Drive;  // one plugged device; shared with the channels opened on it

 private:
  std::shared_ptr<Drive> DriveAt(char letter) const;
  void Plug(char letter, std::shared_ptr<Drive> drive);

  Clock& clock_;
  std::shared_ptr<std::atomic<uint32_t>> open_channels_;  // counts live channels; shared with them
  mutable std::mutex mutex_;                              // protects drives_
  std::array<std::shared_ptr<Drive>, 26> drives_;         // null: nothing on that letter
};

}  // namespace tarnbell
