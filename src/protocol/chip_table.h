#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tarnbell {

// The boards this tool knows: the chip id a boot ROM or write-loader answers to CMD_GET_CHIP_ID,
// and where that chip's write-loader is loaded. Searched in row order.
struct ChipTableRow {
  uint32_t chip_id;
  uint32_t load_address;
};

inline constexpr std::array<ChipTableRow, 5> kChipTable = {{
    {0x4A310000, 0xFE080000},
    {0x6E130000, 0xF07C0000},
    {0x72C40000, 0xFE000000},
    {0x94E50000, 0xF0E00000},
    {0x58A20000, 0xFE000000},
}};

// The load address for a chip id; nullopt for 0, for an id with a non-zero low half, and for an
// id outside the table.
inline std::optional<uint32_t> LookupChipLoadAddress(uint32_t chip_id) {
  if (chip_id == 0 || (chip_id & 0xFFFF) != 0) return std::nullopt;
  for (const ChipTableRow& row : kChipTable) {
    if (row.chip_id == chip_id) return row.load_address;
  }
  return std::nullopt;
}

}  // namespace tarnbell
