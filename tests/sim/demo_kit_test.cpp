// The demo kit (make demo): both settings documents are written, named, and mean what they say.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/fixed_text.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "settings/settings_document.h"
#include "settings/settings_record.h"

namespace tarnbell {
namespace {

std::unique_ptr<SettingsRecord> LoadRecord(const std::string& path) {
  SettingsDocument document;
  EXPECT_EQ(document.Load(path), 0) << path;
  auto record = std::make_unique<SettingsRecord>();
  document.GetRecord(*record);
  return record;
}

TEST(DemoKit, WritesAndNamesTheUpgradeAndThePartitionWriteDocuments) {
  testing::TempDir dir;
  const testing::ChildOutcome kit = testing::RunChild(TARNBELL_DEMO_KIT, {"demo"}, dir.path());
  ASSERT_EQ(kit.status, 0) << kit.err;
  EXPECT_NE(kit.out.find("demo/settings.json"), std::string::npos) << kit.out;
  EXPECT_NE(kit.out.find("demo/partition-write.ini"), std::string::npos) << kit.out;

  const auto upgrade = LoadRecord(dir.File("demo/settings.json"));
  EXPECT_EQ(FieldText(upgrade->bin_path), "demo/all-in-one.bin");
  // No package: the window opens it on the partition-write pages, rows and loader in place.
  const auto rows = LoadRecord(dir.File("demo/partition-write.ini"));
  EXPECT_EQ(FieldText(rows->bin_path), "");
  EXPECT_EQ(FieldText(rows->flash_partition[0].label), "");
  EXPECT_EQ(FieldText(rows->usbnp.wrloader_path), "demo/wrloader.bin");
  EXPECT_EQ(FieldText(rows->usbnp.partition[0].source_file), "demo/rootfs.img");
  EXPECT_EQ(FieldText(rows->uartnp.partition[0].offset), "0x800000");
}

}  // namespace
}  // namespace tarnbell
