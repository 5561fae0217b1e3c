/*
 * Tests the info page, which shows a SettingsRecord's flash partitions in a grid and writes the
 * user's choices back. Rows run only up to the first entry without a label. Each row shows its
 * two-digit number, its label, its file (the replacement file when set, otherwise the source file)
 * and a "..." browse cell, with a tick from the entry's en. CollectSettings writes back only the
 * rows shown. A file equal to the entry's source clears the replacement, and overlong texts are
 * cut to their fields. Clicking column 3 opens the file dialog, which starts at the file if it
 * exists or else at the folder above the package's folder, and stores the chosen path relative to
 * the working directory.
 */
#include "ui/dlg_info.h"

#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "common/fixed_text.h"
#include "fake_host.h"
#include "fixtures/temp_dir.h"
#include "settings/settings_record.h"
#include "ui/list_res.h"

namespace tarnbell {
namespace {

// Fills entry i with id "id<i>" and the given texts and en. snprintf is bounded by the id field's
// own size.
void SetEntry(SettingsRecord& record, int i, const char* label, const char* source,
              const char* user = "", int en = 1) {
  FlashPartitionEntry& entry = record.flash_partition[i];
  std::snprintf(entry.id, sizeof(entry.id), "id%d", i);
  StoreText(entry.label, label);
  StoreText(entry.source_file, source);
  StoreText(entry.user_file, user);
  entry.en = en;
}

class InfoPageTest : public ::testing::Test {
 protected:
  // The page is sized and shown so the grid's cells have real geometry for the mouse clicks below.
  InfoPageTest() : cwd_(dir_.path()), page_(host_) {
    SetEntry(*record_, 0, "loader", "loader.bin");
    SetEntry(*record_, 1, "fdt", "board.dtb", "", 1);
    SetEntry(*record_, 2, "uboot", "u-boot.bin", "my-uboot.bin", 0);
    // Entry 3 is left without a label, so the rows shown stop at 02 and rootfs never appears.
    SetEntry(*record_, 4, "rootfs", "rootfs.img");  // after the gap at entry 3
    // The package lies two folders down, so the folder above its own is "./out/".
    StoreText(record_->bin_path, "./out/release/pack.bin");
    page_.resize(700, 400);
    page_.show();
    page_.ShowSettings(*record_);
  }

  CListRes& Grid() { return *page_.Grid(); }
  // Clicks the centre of the cell's rectangle in the grid's viewport, as a user would.
  void ClickCell(int row, int column) {
    const QRect cell = Grid().visualRect(Grid().model()->index(row, column));
    QTest::mouseClick(Grid().viewport(), Qt::LeftButton, {}, cell.center());
  }

  testing::TempDir dir_;
  testing::CurrentDirGuard cwd_;
  testing::FakeHost host_;
  CDlgInfo page_;
  std::unique_ptr<SettingsRecord> record_ = std::make_unique<SettingsRecord>();
};

TEST_F(InfoPageTest, ShowsEntriesUpToTheFirstWithoutLabel) {
  EXPECT_EQ(page_.RowCount(), 3);
  ASSERT_EQ(Grid().rowCount(), 3);
  const QString expected[3][4] = {
      {"00", "loader", "loader.bin", "..."},
      {"01", "fdt", "board.dtb", "..."},
      {"02", "uboot", "my-uboot.bin", "..."},  // the replacement wins
  };
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_EQ(Grid().GetCellText(row, column), expected[row][column]) << row << "," << column;
    }
  }
  EXPECT_EQ(Grid().GetCellCheck(0, 0), 1);
  EXPECT_EQ(Grid().GetCellCheck(2, 0), 0);
  EXPECT_EQ(Grid().horizontalHeaderItem(3)->text(), QStringLiteral("..."));
}

// Unticking row 1 clears its en. Setting row 2's file back to its own source leaves no
// replacement. Entry 4 is not shown, so its replacement must survive CollectSettings.
TEST_F(InfoPageTest, StoresChoicesBackOnlyForShownRows) {
  ClickCell(1, 0);  // untick row 01
  Grid().SetCellText(0, 2, QStringLiteral("new-loader.bin"));
  Grid().SetCellText(2, 2, QStringLiteral("u-boot.bin"));  // back to its own source
  // A separate copy, so the record the page was shown from stays as it was.
  auto collected = std::make_unique<SettingsRecord>(*record_);
  StoreText(collected->flash_partition[4].user_file, "untouched.img");

  page_.CollectSettings(*collected);

  const FlashPartitionEntry* table = collected->flash_partition;
  EXPECT_EQ(FieldText(table[0].user_file), "new-loader.bin");
  EXPECT_EQ(table[1].en, 0);
  EXPECT_EQ(FieldText(table[1].user_file), "");  // shows its source file: no replacement
  EXPECT_EQ(FieldText(table[2].user_file), "");
  EXPECT_EQ(FieldText(table[2].source_file), "u-boot.bin");
  EXPECT_EQ(FieldText(table[2].id), "id2");
  EXPECT_EQ(FieldText(table[4].user_file), "untouched.img");
}

// 200 and 300 characters come back as 127 and 259.
TEST_F(InfoPageTest, OverlongCellTextsAreCutToTheirFields) {
  Grid().SetCellText(0, 1, QString(200, QLatin1Char('L')));
  Grid().SetCellText(0, 2, QString(300, QLatin1Char('f')));
  page_.CollectSettings(*record_);
  EXPECT_EQ(FieldText(record_->flash_partition[0].label).size(), 127u);
  EXPECT_EQ(FieldText(record_->flash_partition[0].user_file).size(), 259u);
}

// Clicks in columns 0 to 2 never open a file dialog. In column 3, the image filter is used with no
// default suffix, and a path chosen inside the working directory is stored as "./img/loader2.bin".
// The second click gets no answer, which the fake treats as cancel.
TEST_F(InfoPageTest, BrowseOnlyFromColumnThreeAndStoresTheRelativePath) {
  for (int column : {0, 1, 2}) ClickCell(0, column);
  EXPECT_TRUE(host_.dialogs.file_requests.empty());

  host_.dialogs.file_answers = {QString::fromStdString(dir_.File("img/loader2.bin"))};
  ClickCell(0, 3);
  ASSERT_EQ(host_.dialogs.file_requests.size(), 1u);
  EXPECT_EQ(host_.dialogs.file_requests[0].filter,
            QStringLiteral("Binary / Image File (*.bin *.img);;All Files (*.*) (*)"));
  EXPECT_TRUE(host_.dialogs.file_requests[0].default_suffix.isEmpty());
  EXPECT_EQ(Grid().GetCellText(0, 2), QStringLiteral("./img/loader2.bin"));

  ClickCell(1, 3);  // cancelled: nothing changes
  EXPECT_EQ(Grid().GetCellText(1, 2), QStringLiteral("board.dtb"));
}

// board.dtb exists, so browsing starts at its name. loader.bin does not, so browsing starts at the
// folder above the package's folder: "./out/release/pack.bin" gives "./out/".
TEST_F(InfoPageTest, BrowseStartsAtTheFileOrTheFolderAboveThePackage) {
  dir_.WriteText("board.dtb", "x");
  ClickCell(1, 3);  // "board.dtb" exists in the working directory
  ClickCell(0, 3);  // "loader.bin" does not
  ASSERT_EQ(host_.dialogs.file_requests.size(), 2u);
  EXPECT_EQ(host_.dialogs.file_requests[0].initial, QStringLiteral("board.dtb"));
  EXPECT_EQ(host_.dialogs.file_requests[1].initial, QStringLiteral("./out/"));

  const struct {
    const char* package;
    const char* initial;
  } cases[] = {
      {"/work/out/pack.bin", "/work/"},
      {"/pack/all.bin", "/"},
      {"./pack.bin", ""},  // no folder above: the dialog's own start
      {"pack.bin", ""},
      {"", ""},
  };
  // The page is shown again after each change, so BrowseInitialName sees the new package path.
  // "/work/out/pack.bin" gives "/work/", and a package with no folder above gives "".
  for (const auto& c : cases) {
    StoreText(record_->bin_path, c.package);
    page_.ShowSettings(*record_);
    EXPECT_EQ(page_.BrowseInitialName("missing.bin"), c.initial) << c.package;
  }
}

}  // namespace
}  // namespace tarnbell
