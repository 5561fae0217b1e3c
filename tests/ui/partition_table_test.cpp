/*
 * Checks how RebuildPartitionTable writes a layout's partitions into the fixed flash_partition
 * array of a settings record, and how ComparePartitionTable judges a record against that layout.
 * Each test opens a FlashLayout from a package built from sample partitions and rebuilds the table
 * into a record. It then reads entries back through FieldText, or alters them and compares again.
 */
#include "image/partition_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/fixed_text.h"
#include "fixtures/package_builder.h"
#include "image/flash_layout.h"
#include "settings/settings_record.h"

namespace tarnbell {
namespace {

using testing::SamplePartition;

class PartitionTableTest : public ::testing::Test {
 protected:
  void Open(const std::vector<SamplePartition>& partitions) {
    ASSERT_EQ(layout_.open_from_bytes(testing::BuildSamplePackage(partitions)), 0);
  }

  FlashLayout layout_;
  std::unique_ptr<SettingsRecord> record_ = std::make_unique<SettingsRecord>();
};

TEST_F(PartitionTableTest, RebuildFillsEntriesByIndexAndClearsTheRest) {
  Open({{"loader", "loader", 0, 0x1000, "loader.bin"},
        {"fdt", "fdt", 0x1000, 0x1000, ""},
        {"uboot", "uboot", 0x2000, 0x1000, "u-boot.bin"}});
  // Filling every byte with a nonzero pattern shows that the rebuild itself clears the entries
  // past the layout's partitions, rather than relying on a freshly made record.
  std::memset(record_.get(), 0x5a, sizeof(*record_));  // stale entries everywhere

  ASSERT_EQ(RebuildPartitionTable(layout_, *record_), 0);

  const FlashPartitionEntry* table = record_->flash_partition;
  // Ids come from the table index, so the third partition gets "id2" whatever its own name is.
  EXPECT_EQ(FieldText(table[0].id), "id0");
  EXPECT_EQ(FieldText(table[0].label), "loader");
  EXPECT_EQ(FieldText(table[0].source_file), "loader.bin");
  // An entry is enabled only when its partition names a source file: "loader.bin" gives en 1,
  // while the empty name of fdt gives 0.
  EXPECT_EQ(table[0].en, 1);
  EXPECT_EQ(FieldText(table[1].id), "id1");
  EXPECT_EQ(table[1].en, 0);  // no source file named
  EXPECT_EQ(FieldText(table[1].source_file), "");
  EXPECT_EQ(FieldText(table[2].id), "id2");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FieldText(table[i].user_file), "") << i;
  FlashPartitionEntry zero{};
  // From index 3 on, every entry must be all zero bytes, not merely blank text fields.
  for (int i = 3; i < kFlashPartitionCount; ++i) {
    EXPECT_EQ(std::memcmp(&table[i], &zero, sizeof(zero)), 0) << i;
  }
}

TEST_F(PartitionTableTest, PartitionsBeyondTheTableAreSkipped) {
  std::vector<SamplePartition> many;
  // Two more partitions than the table holds; offsets step by 0x1000, so partition i starts at i *
  // 0x1000.
  for (int i = 0; i < kFlashPartitionCount + 2; ++i) {
    const std::string name = i == 0 ? "loader" : "p" + std::to_string(i);
    many.push_back({name, name, static_cast<uint64_t>(i) * 0x1000, 0x1000, "p.bin"});
  }
  Open(many);
  ASSERT_EQ(layout_.get_partition_count(), kFlashPartitionCount + 2);
  ASSERT_EQ(RebuildPartitionTable(layout_, *record_), 0);
  // Index 63 still holds p63, so entries keep their layout index up to the table's end. The
  // compare that follows ignores the two extra partitions just as the rebuild does.
  EXPECT_EQ(FieldText(record_->flash_partition[63].label), "p63");
  EXPECT_EQ(ComparePartitionTable(layout_, *record_), kTableMatches);
}

TEST_F(PartitionTableTest, CompareFindsTheFirstDifferenceOnly) {
  Open(testing::TypicalPartitions());
  ASSERT_EQ(RebuildPartitionTable(layout_, *record_), 0);
  // The operator's choices are not compared.
  record_->flash_partition[1].en = 0;
  StoreText(record_->flash_partition[2].user_file, "mine.bin");
  EXPECT_EQ(ComparePartitionTable(layout_, *record_), kTableMatches);

  struct Change {
    const char* what;
    void (*apply)(FlashPartitionEntry&);
  };
  // Each change is applied to entry 3 of a fresh copy of the rebuilt record, so one change never
  // hides another. "label case" flips bit 0x20 of the first letter, which shows the label compare
  // is case-sensitive. "entry missing" zeroes the whole entry.
  const Change changes[] = {
      {"label", [](FlashPartitionEntry& e) { StoreText(e.label, "other"); }},
      {"label case", [](FlashPartitionEntry& e) { e.label[0] ^= 0x20; }},
      {"source file", [](FlashPartitionEntry& e) { StoreText(e.source_file, "x.bin"); }},
      {"entry missing", [](FlashPartitionEntry& e) { e = FlashPartitionEntry{}; }},
  };
  for (const Change& change : changes) {
    auto changed = std::make_unique<SettingsRecord>(*record_);
    change.apply(changed->flash_partition[3]);
    EXPECT_EQ(ComparePartitionTable(layout_, *changed), kTableDiffers) << change.what;
  }
}

TEST(PartitionTableEmptyLayout, RebuildClearsAndCompareMatches) {
  FlashLayout empty;
  auto record = std::make_unique<SettingsRecord>();
  StoreText(record->flash_partition[0].id, "id0");
  // With no partitions the rebuild still returns 0 and clears the stale id, and the all-cleared
  // table then matches the empty layout.
  EXPECT_EQ(RebuildPartitionTable(empty, *record), 0);
  EXPECT_EQ(record->flash_partition[0].id[0], '\0');
  EXPECT_EQ(ComparePartitionTable(empty, *record), kTableMatches);
}

}  // namespace
}  // namespace tarnbell
