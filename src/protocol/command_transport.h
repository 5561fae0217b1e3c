#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "common/byte_source.h"
#include "common/storage_type.h"
#include "protocol/command_failure.h"
#include "protocol/command_request.h"

namespace tarnbell {

// The vendor command operations, written once over any transport's xTransmitToDevice (USB mass
// storage or serial). Each operation returns a device error code (protocol/device_error.h) and
// stops at the first command that fails. The caller owns every data buffer. One thread at a time.
class CommandTransport {
 public:
  CommandTransport(const CommandTransport&) = delete;
  CommandTransport& operator=(const CommandTransport&) = delete;
  virtual ~CommandTransport() = default;

  // One complete exchange: refuses a closed device (kErNotOpen) and a data phase over
  // kDefaultSizeBulkWrite (kErInvalidPacketParam), adds the checksum, carries the block and data.
  [[nodiscard]] virtual int xTransmitToDevice(CommandRequest& request) = 0;

  [[nodiscard]] int
  ConnectToDevice();  // identification (chip table -> load address), then CMD_ATTACH
  // Sends nothing (kErBufferAddressWrap) when the data would end past 4 GiB (or the source holds
  // more than 4 GiB). A source that is not in memory is read a staging buffer at a time
  // (kStagingBytes, this transfer's only copy of the bytes); a read that fails stops the
  // transfer with kErSys and its errno. The bytes on the wire are the same either way.
  [[nodiscard]] int WriteMemory(uint32_t address, const uint8_t* data, uint32_t size);
  [[nodiscard]] int WriteMemory(uint32_t address, const ByteSource& source);
  [[nodiscard]] int SendWriteLoader(const uint8_t* data, uint32_t size);
  [[nodiscard]] int SendUboot(const uint8_t* data, uint32_t size);
  [[nodiscard]] int SendUboot(const ByteSource& package);
  [[nodiscard]] int FlashWrite(uint64_t partition_offset, const uint8_t* data, uint32_t length,
                               uint64_t partition_size, StorageType storage_type);
  [[nodiscard]] int FlashWrite(uint64_t partition_offset, const ByteSource& image,
                               uint64_t partition_size, StorageType storage_type);

  // How much of a streamed source a transfer holds at a time.
  static constexpr size_t kStagingBytes = size_t{4} << 20;

  // Called after every chunk of a transfer (the write-loader, a package, a partition image) with
  // the bytes sent so far and the transfer's total, on the transfer's thread. Empty: nobody
  // listens. The bytes on the wire do not change.
  using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;
  void SetProgress(ProgressFn progress) { progress_ = std::move(progress); }

  // The command that failed last, with what the transport saw of it; cleared by nothing.
  const CommandFailure& last_failure() const { return last_failure_; }

  uint32_t load_address() const { return load_address_; }
  // The chip id the board gave at the latest ConnectToDevice; nullopt before one was read.
  std::optional<uint32_t> chip_id() const { return chip_id_; }
  uint32_t timeout_seconds() const { return timeout_seconds_; }

 protected:
  explicit CommandTransport(uint8_t opcode) : opcode_(opcode) {}

  // Serial drops pending received bytes before identification; USB has nothing to drop.
  virtual void PurgeBeforeIdentify() {}
  // USB allows 120 s for CMD_FLASH_WRITE and 15 s again afterwards; serial keeps its limit.
  virtual bool UsesLongFlashWriteTimeout() const { return false; }

  uint8_t opcode() const { return opcode_; }
  // What the transport saw of the request that just failed (errno, SCSI status, sense).
  virtual void FillFailureDetail(CommandFailure& /*failure*/) const {}
  // A failure before any command could be sent (the device did not open): its errno.
  void NoteOpenFailure(int device_error, int os_error) {
    last_failure_ = CommandFailure{};
    last_failure_.device_error = device_error;
    last_failure_.os_error = os_error;
  }

  uint32_t load_address_ = 0;
  uint32_t timeout_seconds_ = 15;

 private:
  // One in command whose 4-byte answer is a little-endian word (zeroed before the command).
  [[nodiscard]] int ReadReplyWord(uint8_t sub_command, uint32_t length_field, uint32_t* value);
  [[nodiscard]] int SendWithoutData(uint8_t sub_command, uint8_t direction);
  // The command went through but its answer refuses the board (an unknown chip id) or the image:
  // noted as that command's failure; returns `device_error`.
  int NoteVerdict(uint8_t sub_command, int device_error);
  // Sends `count` bytes of `data` as `sub_command` out-commands of at most kDefaultSizeBulkWrite
  // bytes each, to `address` onwards; each carries `length_field` in its length field, or its own
  // length without one. Progress counts on from `done_before` of `total`.
  [[nodiscard]] int SendChunks(uint8_t sub_command, uint32_t address, const uint8_t* data,
                               uint64_t count, std::optional<uint32_t> length_field,
                               uint64_t done_before, uint64_t total);
  // xTransmitToDevice, noting a failure in last_failure_.
  [[nodiscard]] int Transmit(CommandRequest& request);
  void ReportProgress(uint64_t done, uint64_t total) const {
    if (progress_) progress_(done, total);
  }

  uint8_t opcode_;
  ProgressFn progress_;
  CommandFailure last_failure_;
  std::optional<uint32_t> chip_id_;
};

}  // namespace tarnbell
