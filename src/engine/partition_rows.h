#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/storage_type.h"
#include "settings/settings_record.h"

namespace tarnbell {

// The partition-write rows shared by the USB and the UART partition write: the reading of "0x"
// offsets and sizes, and the check of every enabled row.

// The value of an offset or size text: the two characters '0' 'x', then one or more hexadecimal
// digits; characters after the digits are ignored, so "0x10zz" reads 0x10. nullopt when no digit
// follows "0x" (white space or a sign there, as in "0x-1000", is not a digit) or the value does
// not fit 64 bits.
std::optional<uint64_t> ParseHexField(const char* text);

// A row as the procedures write it: the values the check accepted (0 for unreadable text).
struct ParsedRow {
  uint64_t offset = 0;
  uint64_t size = 0;
  StorageType type = StorageType::kAuto;
};
ParsedRow ParseRow(const RawPartitionEntry& row);

// The first problem among the enabled rows, in row order, or code 0. `text` is the error text
// ("No.%02d ..." with its "\r\n").
struct RowProblem {
  int code = 0;
  std::string text;
};
RowProblem CheckRawPartitionRows(const RawPartitionEntry (&rows)[kRawPartitionCount]);

}  // namespace tarnbell
