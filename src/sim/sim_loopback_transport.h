#pragma once

#include <cstdint>
#include <vector>

#include "protocol/command_transport.h"
#include "sim/sim_board.h"

namespace tarnbell {

// A CommandTransport that hands every block straight to a SimBoard in the same process, for
// tests and benchmarks of the command operations. It keeps the transport contract: a closed
// connection gives kErNotOpen and a data phase over 0x10000 bytes kErInvalidPacketParam, both
// before anything reaches the board. Outcomes map as on the serial line: failing status
// kErScsiStatus, silence kErReturnTimeout, a short response or data phase kErInvalidReturnSize,
// a corrupt response kErReturnChecksum; a board that restarted under an open connection (or is
// still restarting) gives kErDevIoctl, as a stale USB drive does. The board must outlive it.
class SimLoopbackTransport : public CommandTransport {
 public:
  // Opens at once. `long_flash_write_timeout` makes it behave like USB around CMD_FLASH_WRITE.
  explicit SimLoopbackTransport(SimBoard& board, bool long_flash_write_timeout = false);

  int xTransmitToDevice(CommandRequest& request) override;

  // Reopens the connection (one SimBoard::OpenAttempt); false while the board is restarting.
  bool Open();
  void Close() { open_ = false; }

  // The timeout in effect for each request that reached the board, in order.
  const std::vector<uint32_t>& timeouts() const { return timeouts_; }
  // How often identification purged the line first.
  int purge_count() const { return purge_count_; }

 protected:
  void PurgeBeforeIdentify() override { ++purge_count_; }
  bool UsesLongFlashWriteTimeout() const override { return long_flash_write_timeout_; }

 private:
  SimBoard& board_;
  const bool long_flash_write_timeout_;
  bool open_ = false;
  uint32_t opened_at_restart_ = 0;
  std::vector<uint32_t> timeouts_;
  int purge_count_ = 0;
};

}  // namespace tarnbell
