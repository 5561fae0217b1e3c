/*
 * Carries out the vendor command sequences on top of a subclass's xTransmitToDevice: identifying
 * and attaching the board, loading the write-loader, sending a package and burning a partition
 * image. Every command goes through Transmit, which records the failing sub-command and error in
 * last_failure_ and lets the transport add its detail. A command that goes through but whose
 * answer refuses the board or the image is recorded by NoteVerdict. Bulk data is cut by SendChunks
 * into pieces of at most kDefaultSizeBulkWrite bytes, and progress is reported after each piece.
 * ConnectToDevice sets load_address_, which SendWriteLoader then uses.
 */
#include "protocol/command_transport.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/byte_order.h"
#include "protocol/chip_table.h"
#include "protocol/device_error.h"
#include "protocol/flash_write_params.h"

namespace tarnbell {
namespace {

constexpr uint32_t kReplyWordSize = 4;
constexpr uint32_t kFlashWriteTimeoutSeconds = 120;
constexpr uint32_t kDefaultTimeoutSeconds = 15;
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

// A zero-filled request. An out request carries the caller's buffer in place; transports only
// read from it, hence the const_cast.
CommandRequest MakeRequest(uint8_t opcode, uint8_t sub_command, uint8_t direction, uint32_t address,
                           uint32_t length_field, const uint8_t* data, uint32_t length) {
  CommandRequest request;
  request.direction = direction;
  // A zero-length request carries a null data pointer even when the caller passed a buffer, as
  // CommandRequest requires.
  request.data = length == 0 ? nullptr : const_cast<uint8_t*>(data);
  request.length = length;
  request.cdb[0] = opcode;
  request.cdb[1] = sub_command;
  WriteLe32(request.cdb + 2, address);
  WriteLe32(request.cdb + 6, length_field);
  return request;
}

}  // namespace

int CommandTransport::Transmit(CommandRequest& request) {
  const int er = xTransmitToDevice(request);
  if (er != kErOk) {
    // The record is reset before it is filled, so no field of an older failure mixes into this
    // one.
    last_failure_ = CommandFailure{};
    last_failure_.sub_command = request.cdb[1];
    last_failure_.device_error = er;
    FillFailureDetail(last_failure_);
  }
  return er;
}

int CommandTransport::NoteVerdict(uint8_t sub_command, int device_error) {
  last_failure_ = CommandFailure{};
  last_failure_.sub_command = sub_command;
  last_failure_.device_error = device_error;
  return device_error;
}

int CommandTransport::ReadReplyWord(uint8_t sub_command, uint32_t length_field, uint32_t* value) {
  // Zeroed first, so no stale bytes can pass for an answer; both transports fail a short one.
  uint8_t reply[kReplyWordSize] = {};
  CommandRequest request =
      MakeRequest(opcode_, sub_command, kDirectionIn, 0, length_field, reply, kReplyWordSize);
  int er = Transmit(request);
  if (er != kErOk) return er;
  *value = *ReadLe32(reply, 0);
  return kErOk;
}

int CommandTransport::SendWithoutData(uint8_t sub_command, uint8_t direction) {
  CommandRequest request = MakeRequest(opcode_, sub_command, direction, 0, 0, nullptr, 0);
  return Transmit(request);
}

int CommandTransport::ConnectToDevice() {
  PurgeBeforeIdentify();
  uint32_t chip_id = 0;
  // The chip id's length field is 0 although 4 bytes come back.
  int er = ReadReplyWord(kCmdGetChipId, 0, &chip_id);
  if (er != kErOk) return er;
  // The id is stored before the lookup, so a board with an unknown chip still shows the id it
  // gave.
  chip_id_ = chip_id;
  std::optional<uint32_t> load_address = LookupChipLoadAddress(chip_id);
  // For example, 0x6E130001 has a non-zero low half and ends here as kErInvalidMoxDevice, and
  // CMD_ATTACH is never sent.
  if (!load_address) return NoteVerdict(kCmdGetChipId, kErInvalidMoxDevice);
  load_address_ = *load_address;
  return SendWithoutData(kCmdAttach, kDirectionOut);
}

int CommandTransport::SendChunks(uint8_t sub_command, uint32_t address, const uint8_t* data,
                                 uint64_t count, std::optional<uint32_t> length_field,
                                 uint64_t done_before, uint64_t total) {
  // Example: count 0x25000 goes out as chunks of 0x10000, 0x10000 and 0x5000, each sent to the
  // address right after the previous chunk.
  for (uint64_t sent = 0; sent < count;) {
    const auto chunk =
        static_cast<uint32_t>(std::min<uint64_t>(count - sent, kDefaultSizeBulkWrite));
    CommandRequest request = MakeRequest(opcode_, sub_command, kDirectionOut, address,
                                         length_field.value_or(chunk), data + sent, chunk);
    const int er = Transmit(request);
    if (er != kErOk) return er;
    address += chunk;
    sent += chunk;
    // Progress counts on from done_before, so the staged rounds of WriteMemory report one running
    // total instead of restarting at each stage.
    ReportProgress(done_before + sent, total);
  }
  return kErOk;
}

int CommandTransport::WriteMemory(uint32_t address, const uint8_t* data, uint32_t size) {
  return WriteMemory(address, MemoryByteSource(data, size));
}

int CommandTransport::WriteMemory(uint32_t address, const ByteSource& source) {
  const uint64_t size = source.size();
  // The address comes from the board: data that would run past 4 GiB would wrap to address 0.
  if (uint64_t{address} + size > kAddressSpaceEnd) {
    // Example: buffer 0xFFFF0000 plus 0x20000 bytes comes to 0x100010000, past the end, so nothing
    // is sent. The failure is recorded here directly because no command went out.
    last_failure_ = CommandFailure{};
    last_failure_.sub_command = kCmdWriteMemory;
    last_failure_.device_error = kErBufferAddressWrap;
    return kErBufferAddressWrap;
  }
  const uint8_t* in_memory = source.contiguous();
  std::unique_ptr<uint8_t[]> staging;
  // Only a source that is not in memory gets a staging buffer, no larger than the source itself;
  // an empty source allocates nothing and the loop does not run.
  if (in_memory == nullptr && size != 0) {
    staging = std::make_unique_for_overwrite<uint8_t[]>(std::min<uint64_t>(size, kStagingBytes));
  }
  for (uint64_t staged = 0; staged < size;) {
    // A 10 MiB streamed source goes in stages of 4, 4 and 2 MiB, each read into the same buffer;
    // an in-memory source is sent in the same stages by moving its pointer forward.
    const uint64_t stage = std::min<uint64_t>(size - staged, kStagingBytes);
    const uint8_t* bytes = in_memory != nullptr ? in_memory + staged : staging.get();
    if (in_memory == nullptr && !source.ReadAt(staged, staging.get(), stage)) {
      last_failure_ = CommandFailure{};
      last_failure_.sub_command = kCmdWriteMemory;
      last_failure_.device_error = kErSys;
      // errno is taken right after the failed read, before any other call can change it.
      last_failure_.os_error = errno;
      return kErSys;
    }
    const int er = SendChunks(kCmdWriteMemory, address, bytes, stage, std::nullopt, staged, size);
    if (er != kErOk) return er;
    address += static_cast<uint32_t>(stage);
    staged += stage;
  }
  return kErOk;
}

int CommandTransport::SendWriteLoader(const uint8_t* data, uint32_t size) {
  // Every chunk carries the total size in its length field, not its own length.
  const int er = SendChunks(kCmdLoadLoader, load_address_, data, size, size, 0, size);
  if (er != kErOk) return er;
  // CMD_RUN starts the write-loader only after every chunk went through; it has no data phase.
  return SendWithoutData(kCmdRun, kDirectionIn);
}

int CommandTransport::SendUboot(const uint8_t* data, uint32_t size) {
  return SendUboot(MemoryByteSource(data, size));
}

int CommandTransport::SendUboot(const ByteSource& package) {
  uint32_t buffer_address = 0;
  // The board names the address where the package is staged; the length field 4 is the size of its
  // answer.
  int er = ReadReplyWord(kCmdGetBufferAddr, kReplyWordSize, &buffer_address);
  if (er != kErOk) return er;
  er = WriteMemory(buffer_address, package);
  if (er != kErOk) return er;
  uint32_t verdict = 0;
  er = ReadReplyWord(kCmdCheckImage, kReplyWordSize, &verdict);
  if (er != kErOk) return er;
  // Any non-zero answer from CMD_CHECK_IMAGE refuses the package: it is recorded as
  // kErInvalidUboot and CMD_RUN is not sent.
  if (verdict != 0) return NoteVerdict(kCmdCheckImage, kErInvalidUboot);
  return SendWithoutData(kCmdRun, kDirectionIn);
}

int CommandTransport::FlashWrite(uint64_t partition_offset, const uint8_t* data, uint32_t length,
                                 uint64_t partition_size, StorageType storage_type) {
  return FlashWrite(partition_offset, MemoryByteSource(data, length), partition_size, storage_type);
}

int CommandTransport::FlashWrite(uint64_t partition_offset, const ByteSource& image,
                                 uint64_t partition_size, StorageType storage_type) {
  uint32_t buffer_address = 0;
  int er = ReadReplyWord(kCmdGetBufferAddr, kReplyWordSize, &buffer_address);
  if (er != kErOk) return er;
  // WriteMemory refuses an image of 4 GiB or more (it cannot fit below the address space's end).
  er = WriteMemory(buffer_address, image);
  if (er != kErOk) return er;
  const auto length = static_cast<uint32_t>(image.size());

  FlashWriteParams params;
  params.storage_type = static_cast<uint32_t>(storage_type);
  params.constant = 1;
  params.partition_offset = partition_offset;
  params.data_length = length;
  params.partition_size = partition_size;
  uint8_t encoded[kFlashWriteParamsSize] = {};
  EncodeFlashWriteParams(params, encoded);

  // The 32 encoded bytes travel as the out data phase, with address 0 and the parameter size as
  // the length field.
  CommandRequest request = MakeRequest(opcode_, kCmdFlashWrite, kDirectionOut, 0,
                                       kFlashWriteParamsSize, encoded, kFlashWriteParamsSize);
  const bool long_timeout = UsesLongFlashWriteTimeout();
  // The burn answers only when done; USB gives it longer, then returns to the usual limit.
  if (long_timeout) timeout_seconds_ = kFlashWriteTimeoutSeconds;
  er = Transmit(request);
  // The limit is restored before er is returned, so a failed burn also leaves the usual 15 s.
  if (long_timeout) timeout_seconds_ = kDefaultTimeoutSeconds;
  return er;
}

}  // namespace tarnbell
