/*
 * Sends one command over a serial port as a fixed-size command block, then any outbound data, then
 * reads a fixed-size response block and any inbound data, each read bounded by phase_limit_ms_.
 * The port is held in command delivery mode for the exchange and put back afterwards.
 * xTransmitToDevice checks the request before the exchange and rejects a response whose word-index
 * sum is not zero.
 */
#include "serial/serial_command_transport.h"

#include <span>

#include "common/debug_channel.h"
#include "common/word_checksum.h"
#include "protocol/device_error.h"

namespace tarnbell {
namespace {

// Puts the delivery mode back on every way out of an exchange.
class DeliveryModeRestorer {
 public:
  // The current mode is saved before switching, so the destructor restores it on every early
  // return from Exchange.
  DeliveryModeRestorer(SerialPort& port, int mode) : port_(port), saved_(port.DeliveryMode()) {
    port_.SetDeliveryMode(mode);
  }
  ~DeliveryModeRestorer() { port_.SetDeliveryMode(saved_); }
  DeliveryModeRestorer(const DeliveryModeRestorer&) = delete;
  DeliveryModeRestorer& operator=(const DeliveryModeRestorer&) = delete;

 private:
  SerialPort& port_;
  int saved_;
};

bool HasDataPhase(const CommandRequest& request) {
  return (request.direction == kDirectionOut || request.direction == kDirectionIn) &&
         request.length != 0;
}

}  // namespace

SerialCommandTransport::SerialCommandTransport() : CommandTransport(kOpcodeSerial) {}

int SerialCommandTransport::xTransmitToDevice(CommandRequest& request) {
  if (!IsOpen()) return kErNotOpen;
  // Only a request with a data phase is held to kDefaultSizeBulkWrite; a zero-length or
  // directionless request passes with any length.
  if (HasDataPhase(request) && request.length > kDefaultSizeBulkWrite) {
    DebugPrintf(
        "%s(): [MsdcMoxHost] xTransmitToDevice: DataTransferLength exceed "
        "DEFAULT_SIZE_BLUK_WRITE\r\n",
        "xTransmitToDevice");
    return kErInvalidPacketParam;
  }
  // A data phase needs somewhere to come from or go to.
  if (HasDataPhase(request) && request.data == nullptr) return kErInvalidPacketParam;

  uint8_t response[kCommandBlockSize] = {};
  int result = Exchange(request, response);
  if (result != kErOk) return result;
  // Even when Exchange succeeds, a response block counts only if its word-index sum comes to zero.
  if (WordIndexSum(std::span<const uint8_t>(response, kCommandBlockSize)) != 0) {
    return kErReturnChecksum;
  }
  return kErOk;
}

int SerialCommandTransport::Exchange(CommandRequest& request, uint8_t response[kCommandBlockSize]) {
  DeliveryModeRestorer mode(*this, kModeCommand);

  uint8_t block[kCommandBlockSize];
  BuildCommandBlock(request, block);
  // The board does not acknowledge the block before the data; a short write shows up as a
  // missing or short response.
  Write(block, sizeof block);
  if (request.direction == kDirectionOut && request.length != 0) {
    Write(request.data, request.length);
  }

  int received = ReadWithTimeout(response, kCommandBlockSize, phase_limit_ms_);
  // Zero bytes means nothing arrived within the limit; fewer than a whole block is a short
  // response.
  if (received == 0) return kErReturnTimeout;
  if (received < kCommandBlockSize) return kErInvalidReturnSize;
  if (response[kResponseStatusOffset] != 0) return kErScsiStatus;

  // Inbound data is read only after a zero status byte; a short read of it counts as a wrong size.
  if (request.direction == kDirectionIn && request.length != 0) {
    int data = ReadWithTimeout(request.data, request.length, phase_limit_ms_);
    if (data != static_cast<int>(request.length)) return kErInvalidReturnSize;
  }
  return kErOk;
}

}  // namespace tarnbell
