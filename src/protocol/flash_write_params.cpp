/*
 * Writes the CMD_FLASH_WRITE parameter block as 32 little-endian bytes and reads it back. Each
 * field sits at a fixed offset: two 32-bit words at 0 and 4, then three 64-bit values at 8, 16 and
 * 24.
 */
#include "protocol/flash_write_params.h"

#include "common/byte_order.h"

namespace tarnbell {
namespace {

constexpr size_t kStorageTypeAt = 0;
constexpr size_t kConstantAt = 4;
constexpr size_t kOffsetAt = 8;
constexpr size_t kDataLengthAt = 16;
constexpr size_t kPartitionSizeAt = 24;
static_assert(kPartitionSizeAt + 8 == kFlashWriteParamsSize, "fields fill the 32 bytes exactly");

}  // namespace

void EncodeFlashWriteParams(const FlashWriteParams& params,
                            std::span<uint8_t, kFlashWriteParamsSize> out) {
  WriteLe32(out.data() + kStorageTypeAt, params.storage_type);
  WriteLe32(out.data() + kConstantAt, params.constant);
  WriteLe64(out.data() + kOffsetAt, params.partition_offset);
  // data_length takes a full 8 bytes at offset 16, whatever width the caller's length had.
  WriteLe64(out.data() + kDataLengthAt, params.data_length);
  WriteLe64(out.data() + kPartitionSizeAt, params.partition_size);
}

std::optional<FlashWriteParams> DecodeFlashWriteParams(std::span<const uint8_t> bytes) {
  // Shorter input gives nullopt. Longer input is accepted and its bytes after the first 32 are
  // ignored, so every fixed-offset read below stays in range.
  if (bytes.size() < kFlashWriteParamsSize) return std::nullopt;
  FlashWriteParams params;
  params.storage_type = *ReadLe32(bytes, kStorageTypeAt);
  params.constant = *ReadLe32(bytes, kConstantAt);
  params.partition_offset = *ReadLe64(bytes, kOffsetAt);
  params.data_length = *ReadLe64(bytes, kDataLengthAt);
  params.partition_size = *ReadLe64(bytes, kPartitionSizeAt);
  return params;
}

}  // namespace tarnbell
