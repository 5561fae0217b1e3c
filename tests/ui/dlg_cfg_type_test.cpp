/*
 * Tests the firmware-type dialog through FakeDialogs. Its two radio buttons start with all-in-one
 * chosen. Choosing non-all-in-one accepts at once without asking for a file. For all-in-one, OK
 * asks for a package. A file that cannot be opened, is not a package, or has an unusable device
 * tree gives a critical box, and the file dialog is asked again. A good package accepts the dialog
 * with a path relative to the scratch working directory. A cancelled file dialog leaves the dialog
 * open for another try.
 */
#include "ui/dlg_cfg_type.h"

#include <gtest/gtest.h>

#include <QRadioButton>

#include "fake_dialogs.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"

namespace tarnbell {
namespace {

using testing::FakeDialogs;

// The dialog in a scratch working directory holding a good package, so chosen paths come back
// cwd-relative.
class FirmwareTypeTest : public ::testing::Test {
 protected:
  // dir_ is declared before cwd_ and members are built in declaration order, so the scratch
  // directory exists before the guard moves into it. good.bin is the answer that ends each retry
  // below.
  FirmwareTypeTest() : cwd_(dir_.path()) {
    good_ = QString::fromStdString(
        dir_.Write("good.bin", testing::BuildSamplePackage(testing::TypicalPartitions())));
  }

  testing::TempDir dir_;
  testing::CurrentDirGuard cwd_;
  QString good_;
  FakeDialogs dialogs_;
};

TEST_F(FirmwareTypeTest, StartsWithAllInOneSelected) {
  CDlgCfgType dialog(dialogs_);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Firmware Type"));
  const auto radios = dialog.findChildren<QRadioButton*>();
  ASSERT_EQ(radios.size(), 2);
  EXPECT_EQ(radios[0]->text(), QStringLiteral("all-in-one"));
  EXPECT_TRUE(radios[0]->isChecked());
  EXPECT_EQ(radios[1]->text(), QStringLiteral("non-all-in-one"));
}

TEST_F(FirmwareTypeTest, NonAllInOneClosesAtOnceWithoutFileDialog) {
  CDlgCfgType dialog(dialogs_);
  // Index 1 is the second radio button, non-all-in-one.
  dialog.SelectType(1);
  dialog.OnOk();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.FirmwareType(), 1);
  EXPECT_TRUE(dialogs_.file_requests.empty());
}

TEST_F(FirmwareTypeTest, EachFailedOpenIsShownAndTheFileDialogComesBack) {
  testing::DtbBuilder tree;
  // A partition node with a reg but no label makes opening the tree fail with -14.
  tree.Node("/nand/partition_loader").Reg64(0, 0x1000);  // no "label"
  const struct {
    std::string file;
    std::vector<uint8_t> bytes;
    QString text;
  } cases[] = {
      {"board.dtb", testing::BuildSampleTree(testing::TypicalPartitions()),
       QStringLiteral("invalid moxpack all-in-one bin\n")},
      {"nolabel.bin", testing::BuildPackageV2({{1, tree.Build()}}),
       QStringLiteral("open fdt failed, er =-14\n")},
      {"notree.bin", testing::BuildPackageV2({{2, testing::PatternBytes(64, 2)}}),
       QStringLiteral("unable to find fdt partition.\n")},
  };
  // Each case has its own FakeDialogs answering first the bad file, then the good one. So there is
  // exactly one box, exactly two file requests, and the dialog ends accepted with the good
  // package.
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.file);
    FakeDialogs dialogs;
    dialogs.file_answers = {QString::fromStdString(dir_.Write(bad.file, bad.bytes)), good_};
    CDlgCfgType dialog(dialogs);
    dialog.OnOk();

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Tarnbell"));
    EXPECT_EQ(dialogs.boxes[0].text, bad.text);
    ASSERT_EQ(dialogs.file_requests.size(), 2u);
    EXPECT_EQ(dialogs.file_requests[0].caption, QStringLiteral("Select all-in-one bin"));
    EXPECT_EQ(dialogs.file_requests[0].default_suffix, QStringLiteral("bin"));
    EXPECT_TRUE(dialogs.file_requests[0].initial.isEmpty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.FirmwareType(), 0);
    EXPECT_EQ(dialog.PackagePath(), "./good.bin");
  }
}

TEST_F(FirmwareTypeTest, MissingFileGivesItsOwnText) {
  // The path inside the scratch directory is never written, so opening it fails before any package
  // check.
  dialogs_.file_answers = {QString::fromStdString(dir_.File("gone.bin"))};
  CDlgCfgType dialog(dialogs_);
  dialog.OnOk();
  ASSERT_EQ(dialogs_.Errors().size(), 1u);
  EXPECT_EQ(dialogs_.Errors()[0], QStringLiteral("unable to open file.\n"));
}

TEST_F(FirmwareTypeTest, CancellingTheFileDialogLeavesTheDialogOpen) {
  CDlgCfgType dialog(dialogs_);
  dialog.OnOk();  // the file dialog answers cancel
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.PackagePath().empty());
  EXPECT_EQ(dialogs_.file_requests.size(), 1u);

  // After the cancel, the same dialog takes a second OK and accepts the good package.
  dialogs_.file_answers = {good_};
  dialog.OnOk();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.PackagePath(), "./good.bin");
}

}  // namespace
}  // namespace tarnbell
