/*
 * Checks how Workspace keeps the current settings record, the package it names and the tab set,
 * and how LoadDocument, LoadPackage, NewDocument and SaveDocument change them. Each call returns a
 * WorkspaceOutcome whose error, status, shown and path the tests check. In these tests a callback
 * passed to a call runs when the call goes ahead and not when it is refused. A function given at
 * construction reports whether a run is active; while it does, the calls that would replace the
 * package or record are refused. Snapshot hands a run the package and record as they stand, and a
 * later LoadPackage leaves that pair as it was.
 */
#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "image/flash_layout.h"
#include "settings/settings_document.h"
#include "settings/settings_record.h"

namespace tarnbell {
namespace {

// Every test runs in a scratch working directory holding pack.bin (five partitions) and
// other.bin (one).
class WorkspaceTest : public ::testing::Test {
 protected:
  // cwd_ is declared after dir_, so it is built once the scratch directory exists and destroyed
  // before it, and paths such as ./pack.bin resolve inside that directory. The lambda reads
  // run_active_ on each call, so setting it in a test takes effect at once.
  WorkspaceTest() : cwd_(dir_.path()), workspace_([this] { return run_active_; }) {
    dir_.Write("pack.bin", testing::BuildSamplePackage(testing::TypicalPartitions()));
    dir_.Write("other.bin",
               testing::BuildSamplePackage({{"loader", "loader", 0, 0x1000, "ldr.bin"}}));
  }

  // A record naming pack.bin whose table matches the package, with operator choices.
  std::unique_ptr<SettingsRecord> RecordForPackage() {
    auto record = std::make_unique<SettingsRecord>();
    ResetToNewDocument(*record);
    StoreText(record->bin_path, "./pack.bin");
    StoreText(record->usb.wrloader_path, "./wrloader.bin");
    const auto parts = testing::TypicalPartitions();
    for (size_t i = 0; i < parts.size(); ++i) {
      FlashPartitionEntry& entry = record->flash_partition[i];
      StoreText(entry.id, "id" + std::to_string(i));
      StoreText(entry.label, parts[i].label);
      StoreText(entry.source_file, parts[i].source_file);
      entry.en = 1;
    }
    record->flash_partition[1].en = 0;
    return record;
  }

  std::string WriteDocument(const std::string& name, const SettingsRecord& record) {
    SettingsDocument document;
    EXPECT_EQ(document.SetRecord(record), 0);
    EXPECT_EQ(document.Save(dir_.File(name)), 0);
    return dir_.File(name);
  }

  testing::TempDir dir_;
  testing::CurrentDirGuard cwd_;
  bool run_active_ = false;
  Workspace workspace_;
};

// The tabs follow bin_path: an empty one gives partition-write tabs and leaves the package loaded
// earlier (other.bin, one partition) in place. A package that matches the table keeps it, so
// partition 1 stays disabled, while a different first label rebuilds the table from the package,
// enabling partition 1 and restoring loader. A package that does not open gives status -2, no
// package and a cleared table, yet shown is true in every case.
TEST_F(WorkspaceTest, LoadDocumentPicksTheTabsAndKeepsOrRebuildsOrClearsTheTable) {
  enum class Table { kKept, kRebuilt, kCleared };
  const struct {
    const char* name;
    const char* bin_path;
    const char* first_label;  // of the document's table
    TabSet tabs;
    WorkspaceError error;
    int status;
    int partitions;  // of the package afterwards
    Table table;
  } cases[] = {
      {"no package", "", "loader", TabSet::kPartitionWrite, WorkspaceError::kNone, 0, 1,
       Table::kKept},
      {"matching package", "./pack.bin", "loader", TabSet::kAllInOne, WorkspaceError::kNone, 0, 5,
       Table::kKept},
      {"changed label", "./pack.bin", "loader_old", TabSet::kAllInOne, WorkspaceError::kNone, 0, 5,
       Table::kRebuilt},
      {"package gone", "./gone.bin", "loader", TabSet::kAllInOne, WorkspaceError::kPackageNotOpened,
       -2, 0, Table::kCleared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh default-constructed Workspace per case, so no case sees another's record.
    Workspace workspace;
    // A package loaded before: a document without one leaves it as it is.
    ASSERT_TRUE(workspace.LoadPackage(dir_.File("other.bin"), {}).ok());
    auto record = RecordForPackage();
    StoreText(record->bin_path, c.bin_path);
    StoreText(record->flash_partition[0].label, c.first_label);
    const WorkspaceOutcome outcome = workspace.LoadDocument(WriteDocument("doc.ini", *record));

    EXPECT_TRUE(outcome.shown);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(workspace.Tabs(), c.tabs);
    EXPECT_EQ(FieldText(workspace.Settings().bin_path), c.bin_path);
    EXPECT_EQ(FieldText(workspace.Settings().usb.wrloader_path), "./wrloader.bin");
    EXPECT_EQ(workspace.Package()->get_partition_count(), c.partitions);
    const FlashPartitionEntry& second = workspace.Settings().flash_partition[1];
    switch (c.table) {
      case Table::kKept:
        EXPECT_EQ(second.en, 0);
        EXPECT_EQ(FieldText(workspace.Settings().flash_partition[0].label), c.first_label);
        break;
      case Table::kRebuilt:
        EXPECT_EQ(second.en, 1);
        EXPECT_EQ(FieldText(workspace.Settings().flash_partition[0].label), "loader");
        break;
      case Table::kCleared:
        EXPECT_EQ(second.id[0], '\0');
        EXPECT_EQ(workspace.Settings().flash_partition[0].label[0], '\0');
        EXPECT_FALSE(workspace.Package()->is_all_in_one());
        break;
    }
  }
}

// A document that does not load returns status -5 with shown false, and the package object, record
// and tabs stay exactly as the earlier load left them.
TEST_F(WorkspaceTest, ABadDocumentChangesNothing) {
  ASSERT_TRUE(workspace_.LoadDocument(WriteDocument("doc.ini", *RecordForPackage())).ok());
  const auto package = workspace_.Package();
  dir_.WriteText("bad.ini", R"({"jsontype": "Tarnbell", "version": "19081212"})");
  const WorkspaceOutcome outcome = workspace_.LoadDocument(dir_.File("bad.ini"));
  EXPECT_EQ(outcome.error, WorkspaceError::kDocumentNotLoaded);
  EXPECT_EQ(outcome.status, -5);
  EXPECT_FALSE(outcome.shown);
  EXPECT_EQ(workspace_.Package(), package);
  EXPECT_EQ(FieldText(workspace_.Settings().bin_path), "./pack.bin");
  EXPECT_EQ(workspace_.Tabs(), TabSet::kAllInOne);
}

// A file that is not a package is refused with status -11 and without running the callback,
// leaving the package and record as they were. other.bin then loads: the callback runs, bin_path
// becomes ./other.bin and the table is rebuilt from its single partition.
TEST_F(WorkspaceTest, LoadPackageReplacesOnlyWhatOpensAndNeverWhatARunReads) {
  ASSERT_TRUE(workspace_.LoadDocument(WriteDocument("doc.ini", *RecordForPackage())).ok());
  const RunSnapshot run = workspace_.Snapshot();
  dir_.WriteText("notes.txt", "not a package");

  bool collected = false;
  const auto collect = [&collected] { collected = true; };
  WorkspaceOutcome outcome = workspace_.LoadPackage(dir_.File("notes.txt"), collect);
  EXPECT_EQ(outcome.error, WorkspaceError::kPackageNotOpened);
  EXPECT_EQ(outcome.status, -11);
  EXPECT_FALSE(outcome.shown);
  EXPECT_FALSE(collected);
  EXPECT_EQ(workspace_.Package(), run.package);
  EXPECT_EQ(FieldText(workspace_.Settings().bin_path), "./pack.bin");
  EXPECT_EQ(workspace_.Settings().flash_partition[1].en, 0);

  outcome = workspace_.LoadPackage(dir_.File("other.bin"), collect);
  EXPECT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome.shown);
  EXPECT_TRUE(collected);
  EXPECT_EQ(FieldText(workspace_.Settings().bin_path), "./other.bin");
  EXPECT_EQ(workspace_.Package()->get_partition_count(), 1);
  EXPECT_EQ(FieldText(workspace_.Settings().flash_partition[0].source_file), "ldr.bin");
  // The run goes on with the package and the record it started with.
  EXPECT_EQ(run.package->get_partition_count(), 5);
  EXPECT_EQ(FieldText(run.settings->bin_path), "./pack.bin");
  EXPECT_EQ(FieldText(run.settings->flash_partition[4].source_file), "rootfs.img");
}

// With run_active_ set, the three calls that would replace the package or record are refused with
// kRunActive, are not shown and do not run the callback, while SaveDocument, which only reads the
// record, still runs it.
TEST_F(WorkspaceTest, WhileARunIsActiveThePackageAndRecordStay) {
  ASSERT_TRUE(workspace_.LoadDocument(WriteDocument("doc.ini", *RecordForPackage())).ok());
  const RunSnapshot run = workspace_.Snapshot();
  auto other = RecordForPackage();
  StoreText(other->bin_path, "./other.bin");
  const std::string other_document = WriteDocument("other.ini", *other);
  run_active_ = true;
  bool collected = false;
  const auto collect = [&collected] { collected = true; };
  const WorkspaceOutcome outcomes[] = {
      workspace_.LoadPackage(dir_.File("other.bin"), collect),
      workspace_.LoadDocument(other_document),
      workspace_.NewDocument(false, "", collect),
      workspace_.NewDocument(true, "./other.bin", collect),
  };
  for (const WorkspaceOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.error, WorkspaceError::kRunActive);
    EXPECT_FALSE(outcome.shown);
  }
  EXPECT_FALSE(collected);
  EXPECT_EQ(workspace_.Package(), run.package);
  EXPECT_EQ(workspace_.Tabs(), TabSet::kAllInOne);
  EXPECT_EQ(FieldText(workspace_.Settings().bin_path), "./pack.bin");

  // Saving reads the record only.
  EXPECT_TRUE(workspace_.SaveDocument(dir_.File("during.ini"), collect).ok());
  EXPECT_TRUE(collected);
}

// With a package, NewDocument keeps the record, so the path the edit callback set survives; it
// also sets bin_path and rebuilds the table from other.bin, whose one partition leaves entry 1
// empty.
TEST_F(WorkspaceTest, NewDocumentKeepsTheRecordForAPackageAndResetsItOtherwise) {
  ASSERT_TRUE(workspace_.LoadDocument(WriteDocument("doc.ini", *RecordForPackage())).ok());
  const auto edit = [this] {
    StoreText(workspace_.MutableSettings().usb.wrloader_path, "./e.bin");
  };

  WorkspaceOutcome outcome = workspace_.NewDocument(true, "./other.bin", edit);
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(workspace_.Tabs(), TabSet::kAllInOne);
  EXPECT_EQ(FieldText(workspace_.Settings().usb.wrloader_path), "./e.bin");
  EXPECT_EQ(FieldText(workspace_.Settings().bin_path), "./other.bin");
  EXPECT_EQ(workspace_.Package()->get_partition_count(), 1);
  EXPECT_EQ(workspace_.Settings().flash_partition[1].id[0], '\0');  // rebuilt

  // A package that does not open leaves none behind, and its path in the record.
  outcome = workspace_.NewDocument(true, "./gone.bin", {});
  EXPECT_TRUE(outcome.shown);
  EXPECT_FALSE(workspace_.Package()->is_all_in_one());
  EXPECT_EQ(FieldText(workspace_.Settings().bin_path), "./gone.bin");

  // A path of exactly sizeof(bin_path) characters is refused with kPathTooLong before anything
  // changes.
  outcome = workspace_.NewDocument(true, std::string(sizeof(SettingsRecord::bin_path), 'p'), {});
  EXPECT_EQ(outcome.error, WorkspaceError::kPathTooLong);
  EXPECT_FALSE(outcome.shown);
  EXPECT_EQ(FieldText(workspace_.Settings().bin_path), "./gone.bin");

  // Without a package the record is reset to a new document: the edit's wrloader path is gone,
  // bin_path is empty, jsontype is tarnbell and the tabs are partition-write.
  outcome = workspace_.NewDocument(false, "", edit);
  EXPECT_TRUE(outcome.shown);
  EXPECT_EQ(workspace_.Tabs(), TabSet::kPartitionWrite);
  EXPECT_EQ(FieldText(workspace_.Settings().usb.wrloader_path), "");
  EXPECT_EQ(FieldText(workspace_.Settings().bin_path), "");
  EXPECT_EQ(FieldText(workspace_.Settings().jsontype), "tarnbell");
}

TEST_F(WorkspaceTest, SaveWritesWhatLoadsBackAndNothingWhereItCannot) {
  auto record = RecordForPackage();
  StoreText(record->usbnp.partition[3].offset, "0x4000");
  ASSERT_TRUE(workspace_.LoadDocument(WriteDocument("doc.ini", *record)).ok());
  const auto edit = [this] { StoreText(workspace_.MutableSettings().boot.uart_loader, "./b.bin"); };
  // The edit callback's change is saved, and the returned path is ./copy.ini, relative to the
  // working directory.
  const WorkspaceOutcome saved = workspace_.SaveDocument(dir_.File("copy.ini"), edit);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.path, "./copy.ini");

  Workspace reloaded;
  // Loading the copy and saving it again gives identical text, so the round trip keeps everything,
  // including the partition offset, the disabled entry and the package reopened from bin_path.
  ASSERT_TRUE(reloaded.LoadDocument(dir_.File("copy.ini")).ok());
  ASSERT_TRUE(reloaded.SaveDocument(dir_.File("again.ini"), {}).ok());
  EXPECT_EQ(testing::ReadFileText(dir_.File("again.ini")),
            testing::ReadFileText(dir_.File("copy.ini")));
  EXPECT_EQ(FieldText(reloaded.Settings().boot.uart_loader), "./b.bin");
  EXPECT_EQ(FieldText(reloaded.Settings().usbnp.partition[3].offset), "0x4000");
  EXPECT_EQ(reloaded.Settings().flash_partition[1].en, 0);
  EXPECT_EQ(reloaded.Package()->get_partition_count(), 5);

  // A missing folder and an empty name both give kCannotCreate, and the directory listing is
  // unchanged, so a failed save leaves no file behind.
  const std::vector<std::string> before = dir_.List();
  for (const char* name : {"missing/a.ini", ""}) {
    SCOPED_TRACE(name);
    const WorkspaceOutcome outcome = workspace_.SaveDocument(dir_.File(name), {});
    EXPECT_EQ(outcome.error, WorkspaceError::kCannotCreate);
    EXPECT_EQ(outcome.path, std::string("./") + name);
  }
  EXPECT_EQ(dir_.List(), before);
}

}  // namespace
}  // namespace tarnbell
