#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tarnbell {

// The 32-byte data phase of CMD_FLASH_WRITE, little-endian on the wire:
// storage type (4), constant 1 (4), partition offset (8), data length (8, upper half 0),
// partition size (8).
struct FlashWriteParams {
  uint32_t storage_type = 0;  // a StorageType as it travels (the board may receive any number)
  uint32_t constant = 1;
  uint64_t partition_offset = 0;
  uint64_t data_length = 0;
  uint64_t partition_size = 0;
};

inline constexpr uint32_t kFlashWriteParamsSize = 32;

void EncodeFlashWriteParams(const FlashWriteParams& params,
                            std::span<uint8_t, kFlashWriteParamsSize> out);
// Nullopt when fewer than 32 bytes are given.
std::optional<FlashWriteParams> DecodeFlashWriteParams(std::span<const uint8_t> bytes);

}  // namespace tarnbell
