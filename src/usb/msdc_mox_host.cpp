/*
 * Carries command-layer requests to a board through a removable drive's SCSI pass-through channel.
 * OpenDrive checks the letter and removability, opens a channel through DriveAccess under a time
 * limit, then hands over to ConnectToDevice. xTransmitToDevice sends each request as one command
 * block, retrying OS, host and driver faults, and keeps the last raw result for FillFailureDetail.
 * FindFirstDevice scans the letters with a short-lived host.
 */
#include "usb/msdc_mox_host.h"

#include <algorithm>
#include <cerrno>

#include "common/debug_channel.h"
#include "protocol/device_error.h"
#include "usb/errno_text.h"

namespace tarnbell {
namespace {

void DebugErrno(int error) {
  DebugPrintf("failed with errno %d: %s\n", error, ErrnoText(error).c_str());
}

}  // namespace

MsdcMoxHost::MsdcMoxHost(DriveAccess& drives, Clock& clock)
    : CommandTransport(kOpcodeUsb), drives_(drives), clock_(clock) {}

MsdcMoxHost::~MsdcMoxHost() = default;

int MsdcMoxHost::OpenDrive(char letter) {
  // The unsigned cast folds both bounds into one test: '@' - 'A' is -1, which becomes 255, while
  // 'Z' gives 25. This returns before Close, so a drive already open stays open.
  if (static_cast<uint8_t>(letter - 'A') > 25) return kErInvalidDev;
  Close();
  if (!drives_.IsRemovable(letter)) {
    NoteOpenFailure(kErNotRemovable, 0);
    return kErNotRemovable;
  }

  const uint32_t t0 = clock_.NowMs();
  int error = 0;
  std::unique_ptr<ScsiChannel> channel = drives_.Open(letter, &error);
  if (!channel) {
    NoteOpenFailure(kErOpenDev, error);
    return kErOpenDev;
  }
  // A channel that opened but took longer than kOpenLimitMs still counts as a failure.
  if (clock_.NowMs() - t0 > kOpenLimitMs) {
    NoteOpenFailure(kErOpenTooLong, 0);
    return kErOpenTooLong;  // `channel` closes here
  }

  channel_ = std::move(channel);
  return ConnectToDevice();
}

void MsdcMoxHost::Close() {
  channel_.reset();
}

int MsdcMoxHost::xTransmitToDevice(CommandRequest& request) {
  if (!channel_) return kErNotOpen;
  // Refused in either direction: nothing longer than one bulk write ever goes to a driver.
  if (request.length > kDefaultSizeBulkWrite) {
    DebugPrintf(
        "%s(): [MsdcMoxHost] xTransmitToDevice: DataTransferLength exceed "
        "DEFAULT_SIZE_BLUK_WRITE\r\n",
        "xTransmitToDevice");
    return kErInvalidPacketParam;
  }

  uint8_t block[kCommandBlockSize];
  BuildCommandBlock(request, block);

  // Cleared only here, so the early returns above leave the previous request's detail in place.
  last_result_ = PassThroughResult{};
  for (int attempt = 0; attempt < kTransmitAttempts; ++attempt) {
    const PassThroughResult result = channel_->PassThrough(block, request.direction, request.data,
                                                           request.length, timeout_seconds_);
    last_result_ = result;
    if (result.error == EIO) continue;  // the device stumbled; try again without a word
    if (result.error != 0) {
      DebugErrno(result.error);
      continue;
    }
    // The sense flag is masked out because a CHECK CONDITION is judged by scsi_status below:
    // driver_status 0x08 gives a fault of 0 and falls through.
    const uint16_t driver_fault = result.driver_status & ~kDriverSenseFlag;
    if (result.host_status != 0 || driver_fault != 0) {
      DebugPrintf("failed with host_status 0x%x, driver_status 0x%x\n", result.host_status,
                  result.driver_status);
      continue;
    }
    // A SCSI status failure returns at once and is not retried.
    if (result.scsi_status != 0) return kErScsiStatus;
    // The missing bytes of a short reply would read as whatever the buffer held before (zeros:
    // "accepted"), so a reply that did not arrive whole is a failed command, not retried.
    if (request.direction == kDirectionIn && request.length != 0 && result.residual != 0) {
      DebugPrintf("short data in: %u of %u bytes\n", request.length - result.residual,
                  request.length);
      return kErShortReturnData;
    }
    return kErOk;
  }
  // Reached only when every attempt ended in an OS, host or driver fault.
  return kErDevIoctl;
}

void MsdcMoxHost::FillFailureDetail(CommandFailure& failure) const {
  failure.os_error = last_result_.error;
  failure.scsi_status = last_result_.scsi_status;
  failure.host_status = last_result_.host_status;
  failure.driver_status = last_result_.driver_status;
  // The length is clamped to the array, so a larger sense_length cannot read past it.
  const size_t length = std::min<size_t>(last_result_.sense_length, last_result_.sense.size());
  failure.sense.assign(last_result_.sense.begin(), last_result_.sense.begin() + length);
}

char FindFirstDevice(DriveAccess& drives, Clock& clock) {
  MsdcMoxHost host(drives, clock);
  char found = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Each OpenDrive closes the previous try's drive, so at most one is open, and the Close below
    // releases the one found.
    if (drives.IsRemovable(letter) && host.OpenDrive(letter) == kErOk) {
      found = letter;
      break;
    }
  }
  host.Close();
  return found;
}

}  // namespace tarnbell
