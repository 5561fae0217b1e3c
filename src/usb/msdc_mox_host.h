#pragma once

#include <memory>

#include "common/clock.h"
#include "protocol/command_transport.h"
#include "usb/drive_access.h"

namespace tarnbell {

// The USB side of the command layer: opens the removable drive behind one letter, identifies the
// board while opening, and carries each CommandRequest as one vendor SCSI command (opcode 0xE0)
// whose data phase goes straight from or into the caller's buffer. Each user constructs its own
// object, uses it on one thread and closes it; objects share nothing.
class MsdcMoxHost : public CommandTransport {
 public:
  // Longest time an open may take before the drive is given up.
  static constexpr uint32_t kOpenLimitMs = 5000;
  // Attempts of one pass-through request before kErDevIoctl.
  static constexpr int kTransmitAttempts = 3;

  explicit MsdcMoxHost(DriveAccess& drives = PlatformDriveAccess(), Clock& clock = SystemClock());
  ~MsdcMoxHost() override;

  // Opens the drive of `letter` ('A'..'Z' only) and runs ConnectToDevice. A letter outside
  // 'A'..'Z' changes nothing (kErInvalidDev); every other outcome first closes what was open.
  // The drive stays open whatever identification returns, until Close or the next OpenDrive.
  [[nodiscard]] int OpenDrive(char letter);
  void Close();
  bool is_open() const { return channel_ != nullptr; }

  [[nodiscard]] int xTransmitToDevice(CommandRequest& request) override;

 protected:
  bool UsesLongFlashWriteTimeout() const override { return true; }
  void FillFailureDetail(CommandFailure& failure) const override;

 private:
  DriveAccess& drives_;
  Clock& clock_;
  std::unique_ptr<ScsiChannel> channel_;  // null while closed
  PassThroughResult last_result_;         // of the latest request, for a failure's detail
};

// The first letter 'A'..'Z' whose drive is removable and opens as a board (OpenDrive == kErOk),
// or 0 when there is none. Leaves nothing open.
char FindFirstDevice(DriveAccess& drives = PlatformDriveAccess(), Clock& clock = SystemClock());

}  // namespace tarnbell
