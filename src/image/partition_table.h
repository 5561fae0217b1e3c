#pragma once

#include "settings/settings_record.h"

namespace tarnbell {

class FlashLayout;

// Result of comparing a record's flash_partition table with a package.
inline constexpr int kTableMatches = 0;
inline constexpr int kTableDiffers = 1;
// Negative results are FlashLayout statuses of a failed get_partition.

// Refills flash_partition from the layout: every entry cleared, then per partition entry
// <index> gets id "id<index>", the label, the source file and en = 1 when the source file is
// named. Partitions whose index lies outside the 64 entries are skipped. Returns 0, or the
// status of a failing get_partition (the entries filled so far stay).
int RebuildPartitionTable(const FlashLayout& layout, SettingsRecord& settings);

// Compares each partition's label and source file with its entry, byte for byte (partitions
// beyond the 64 entries are not compared). kTableMatches, kTableDiffers at the first
// difference, or the status of a failing get_partition.
int ComparePartitionTable(const FlashLayout& layout, const SettingsRecord& settings);

// Clears all 64 entries (every field zero).
void ClearPartitionTable(SettingsRecord& settings);

}  // namespace tarnbell
