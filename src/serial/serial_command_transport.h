#pragma once

#include <cstdint>

#include "protocol/command_transport.h"
#include "serial/serial_port.h"

namespace tarnbell {

// The vendor commands over a serial port: the 16-byte command block (opcode 0xC0), the raw data
// phase, then a 16-byte response block (status at byte 13, word-index checksum at 14..15) and,
// for a reading command, its data. Each receive phase has its own time limit. The engine owns one;
// the protocol operations (ConnectToDevice, WriteMemory, ...) run on it unchanged.
class SerialCommandTransport : public CommandTransport, public SerialPort {
 public:
  static constexpr uint32_t kDefaultPhaseLimitMs = 15000;
  static constexpr int kResponseStatusOffset = 13;

  SerialCommandTransport();

  // One exchange on the calling thread; 0 or a device error code. The delivery mode is switched
  // to kModeCommand for the exchange and is back to its old value on every return.
  int xTransmitToDevice(CommandRequest& request) override;

  // Time allowed for each receive phase (the response block, then the read data).
  void SetPhaseLimitMs(uint32_t ms) { phase_limit_ms_ = ms; }
  uint32_t phase_limit_ms() const { return phase_limit_ms_; }

 protected:
  // Board chatter and leftovers of an earlier failed exchange are dropped before identification.
  void PurgeBeforeIdentify() override { PurgeReceive(); }

 private:
  int Exchange(CommandRequest& request, uint8_t response[kCommandBlockSize]);

  uint32_t phase_limit_ms_ = kDefaultPhaseLimitMs;
};

}  // namespace tarnbell
