/*
 * Connects a CommandTransport straight to a SimBoard with no wire between them. Each command is
 * built into its block, its timeout is recorded, and it runs on the board; the board's status and
 * transport fault then become the protocol's error codes. Open counts as a reopen attempt and
 * remembers the restart count, so after the board restarts every command fails until Open is
 * called again.
 */
#include "sim/sim_loopback_transport.h"

#include "protocol/device_error.h"

namespace tarnbell {

SimLoopbackTransport::SimLoopbackTransport(SimBoard& board, bool long_flash_write_timeout)
    : CommandTransport(board.opcode()),
      board_(board),
      long_flash_write_timeout_(long_flash_write_timeout) {
  Open();
}

bool SimLoopbackTransport::Open() {
  open_ = board_.OpenAttempt();
  opened_at_restart_ = board_.restart_count();
  return open_;
}

int SimLoopbackTransport::xTransmitToDevice(CommandRequest& request) {
  if (!open_) return kErNotOpen;
  if (request.length > kDefaultSizeBulkWrite) return kErInvalidPacketParam;
  if (board_.restart_count() != opened_at_restart_) return kErDevIoctl;

  uint8_t block[kCommandBlockSize];
  BuildCommandBlock(request, block);
  timeouts_.push_back(timeout_seconds_);
  const SimCommandResult result = board_.Execute(std::span<const uint8_t, kCommandBlockSize>(block),
                                                 request.direction, request.data, request.length);
  switch (result.fault) {
    case SimTransportFault::kNone:
      break;
    case SimTransportFault::kSilence:
      return kErReturnTimeout;
    case SimTransportFault::kShortResponse:
      // A short response of zero bytes looks like no answer at all, so it becomes a timeout; any
      // partial answer becomes a size error.
      return result.fault_value == 0 ? kErReturnTimeout : kErInvalidReturnSize;
    case SimTransportFault::kNonZeroStatus:
      return kErScsiStatus;
    case SimTransportFault::kCorruptChecksum:
      // A corrupt checksum shows up as such only when the board succeeded; a failed command still
      // reports its status.
      if (result.status != SimStatus::kOk) return kErScsiStatus;
      return kErReturnChecksum;
    case SimTransportFault::kShortData:
      // Short data counts only for a successful in phase cut below the requested length; any other
      // case falls through to the board's status.
      if (result.status == SimStatus::kOk && request.direction == kDirectionIn &&
          result.fault_value < request.length) {
        return kErInvalidReturnSize;
      }
      break;
  }
  switch (result.status) {
    case SimStatus::kOk:
      return kErOk;
    case SimStatus::kFailed:
      return kErScsiStatus;
    case SimStatus::kOffline:
      return kErDevIoctl;
  }
  return kErSys;
}

}  // namespace tarnbell
