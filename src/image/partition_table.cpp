#include "image/partition_table.h"

#include <cstdio>
#include <cstring>

#include "common/fixed_text.h"
#include "image/flash_layout.h"

namespace tarnbell {

void ClearPartitionTable(SettingsRecord& settings) {
  std::memset(settings.flash_partition, 0, sizeof(settings.flash_partition));
}

namespace {

// Calls `visit(partition)` for each of the layout's partitions that has an entry in the record's
// table, in layout order; stops at the first non-zero result or failed read, and returns it.
template <typename Visit>
int ForEachTablePartition(const FlashLayout& layout, Visit visit) {
  const int count = layout.get_partition_count();
  for (int i = 0; i < count; ++i) {
    LayoutPartition partition;
    if (const int status = layout.get_partition(i, &partition); status != 0) return status;
    const int n = partition.index;
    if (n < 0 || n >= kFlashPartitionCount) continue;  // beyond the record's table
    if (const int result = visit(partition); result != 0) return result;
  }
  return 0;
}

}  // namespace

int RebuildPartitionTable(const FlashLayout& layout, SettingsRecord& settings) {
  ClearPartitionTable(settings);
  return ForEachTablePartition(layout, [&settings](const LayoutPartition& partition) {
    const int n = partition.index;
    FlashPartitionEntry& entry = settings.flash_partition[n];
    std::snprintf(entry.id, sizeof(entry.id), "id%d", n);
    // The layout's label (64) and source file (256) always fit the entry's 128 and 260.
    StoreTextCut(entry.label, FieldText(partition.label));
    StoreTextCut(entry.source_file, FieldText(partition.source_file));
    entry.en = entry.source_file[0] != '\0' ? 1 : 0;
    return 0;
  });
}

int ComparePartitionTable(const FlashLayout& layout, const SettingsRecord& settings) {
  return ForEachTablePartition(layout, [&settings](const LayoutPartition& partition) {
    const FlashPartitionEntry& entry = settings.flash_partition[partition.index];
    const bool same = FieldText(entry.label) == FieldText(partition.label) &&
                      FieldText(entry.source_file) == FieldText(partition.source_file);
    return same ? kTableMatches : kTableDiffers;
  });
}

}  // namespace tarnbell
