// The USB partition-write page with simulated boards: the partition grid and its settings rows,
// the "..." browse cell, and runs of several boards reporting into one log.
#include "ui/dlg_usb_np.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "fixtures/gated_drives.h"
#include "fixtures/package_builder.h"
#include "fixtures/sim_plug.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "page_test_host.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"
#include "ui/log_view.h"
#include "ui/partition_grid.h"

namespace tarnbell {
namespace {

// Members are built top to bottom, so cwd_ moves into dir_ before the page exists. page_ is
// declared last, so it is destroyed first, while the host, drives and clock it was given still
// exist.
class UsbNpPageTest : public ::testing::Test {
 protected:
  UsbNpPageTest() {
    // The write-loader path is stored in the record before the page is built, and it names a
    // 0x800-byte file that really exists in dir_.
    StoreTextCut(host_.record->usbnp.wrloader_path,
                 dir_.Write("wrloader.bin", testing::PatternBytes(0x800, 7)));
    // The same fake clock fills both clock slots, so no separate elapsed time is simulated here.
    page_ =
        std::make_unique<CDlgUsbNp>(host_, PageEnvironment{{&sim_, &clock_, &clock_}, false, {}, {}});
    host_.page = page_.get();
  }

  std::shared_ptr<SimBoard> PlugBoard(char letter) {
    return testing::PlugSimBoard(sim_, letter, clock_);
  }

  void Probe() { testing::ProbeWhole(*page_); }

  QString LogText() const { return page_->Log()->toPlainText(); }
  CPartitionGrid& grid() { return *page_->Grid(); }

  testing::TempDir dir_;
  // Makes dir_ the current directory for each test, which is why a file picked in dir_ comes back
  // as a ./ relative path.
  testing::CurrentDirGuard cwd_{dir_.path()};
  FakeClock clock_;
  SimulatedDrives sim_{clock_};
  testing::PageTestHost host_;
  std::unique_ptr<CDlgUsbNp> page_;
};

// rows aliases the record's partition array: ShowSettings loads it and CollectSettings writes back
// into it. Only its first 16 entries get grid rows, and entry 20 checks that the rest survive a
// collect untouched.
TEST_F(UsbNpPageTest, GridShowsAndCollectsTheFirstSixteenRows) {
  RawPartitionEntry(&rows)[kRawPartitionCount] = host_.record->usbnp.partition;
  testing::SetRawRow(rows[0], "0x1000", "0x2000", "", "boot.img");
  testing::SetRawRow(rows[15], "0x0", "0x10", "emmc", "last.img");
  // Cleared after SetRawRow so that row 15 starts unticked, and the collect below proves that the
  // grid's tick is written back.
  rows[15].en = 0;
  testing::SetRawRow(rows[20], "0x9000", "0x10", "nor", "hidden.img");
  page_->ShowSettings(*host_.record);

  ASSERT_EQ(grid().rowCount(), 16);
  EXPECT_EQ(grid().GetCellText(0, 0), QStringLiteral("00"));
  EXPECT_EQ(grid().GetCellCheck(0, 0), 1);
  EXPECT_EQ(grid().GetCellText(0, 3), QStringLiteral("auto"));  // an empty stored type
  EXPECT_EQ(grid().GetCellText(15, 0), QStringLiteral("15"));
  EXPECT_EQ(grid().GetCellCheck(15, 0), 0);
  EXPECT_EQ(grid().GetCellText(15, 3), QStringLiteral("emmc"));
  EXPECT_EQ(grid().GetCellText(15, 4), QStringLiteral("last.img"));
  EXPECT_EQ(grid().GetCellText(3, 5), QStringLiteral("..."));
  const XCellRecord* type = grid().CellRecord(3, 3);
  EXPECT_TRUE(type->drop_down);
  EXPECT_EQ(type->items, (QStringList{"auto", "nand", "nor", "emmc"}));
  EXPECT_EQ(type->list_height, 4);
  EXPECT_FALSE(type->sort_items);
  EXPECT_TRUE(grid().CellRecord(3, 1)->editable);

  // Texts are cut to their fields; rows beyond the grid stay as loaded.
  grid().SetCellCheck(15, 0, 1);
  // These overlong texts show how much each field keeps: 40 offset characters come back as 31, the
  // 21-character type as its first 15, and 300 path characters as 259.
  grid().SetCellText(2, 1, QString(40, QLatin1Char('1')));
  grid().SetCellText(2, 3, QStringLiteral("a-very-long-type-name"));
  grid().SetCellText(2, 4, QString(300, QLatin1Char('p')));
  page_->CollectSettings(*host_.record);
  EXPECT_EQ(rows[15].en, 1);
  EXPECT_EQ(std::string(FieldText(rows[2].offset)), std::string(31, '1'));
  EXPECT_EQ(std::string(FieldText(rows[2].type)), "a-very-long-typ");
  EXPECT_EQ(std::string(FieldText(rows[2].source_file)), std::string(259, 'p'));
  // Row 0's empty type was shown as auto, and collecting writes that word back, so an empty type
  // does not come back empty.
  EXPECT_EQ(std::string(FieldText(rows[0].type)), "auto");
  EXPECT_EQ(std::string(FieldText(rows[20].source_file)), "hidden.img");
}

// The page is sized and shown so the grid has a laid-out viewport to click into. Column 4 holds
// the path and column 5 holds the browse cell.
TEST_F(UsbNpPageTest, OnlyTheBrowseCellOpensTheFileDialog) {
  page_->resize(900, 700);
  page_->show();
  grid().SetCellText(7, 4, QStringLiteral("old.img"));
  grid().SetCellText(6, 4, QStringLiteral("six.img"));
  // The one queued answer is an absolute path inside dir_; the page shows it relative to the
  // current directory.
  host_.dialogs.file_answers.push_back(QString::fromStdString(dir_.File("new.img")));
  const auto click = [&](int row, int column) {
    const QRect cell = grid().visualRect(grid().model()->index(row, column));
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, cell.center());
  };

  click(7, 4);
  click(7, 0);
  EXPECT_TRUE(host_.dialogs.file_requests.empty());
  click(7, 5);
  ASSERT_EQ(host_.dialogs.file_requests.size(), 1u);
  EXPECT_EQ(host_.dialogs.file_requests[0].initial, QStringLiteral("old.img"));
  EXPECT_EQ(host_.dialogs.file_requests[0].default_suffix, QString());
  EXPECT_EQ(host_.dialogs.file_requests[0].filter,
            QStringLiteral("Binary / Image File (*.bin *.img *.raw);;All Files (*.*) (*)"));
  EXPECT_EQ(grid().GetCellText(7, 4), QStringLiteral("./new.img"));
  EXPECT_EQ(grid().GetCellText(6, 4), QStringLiteral("six.img"));

  click(6, 5);  // cancelled: nothing changes
  // The answer queue is now empty, so the fake returns an empty string, which the page treats as a
  // cancel; the request is still recorded.
  EXPECT_EQ(host_.dialogs.file_requests.size(), 2u);
  EXPECT_EQ(grid().GetCellText(6, 4), QStringLiteral("six.img"));
}

// Both rows are written to each plugged board. The source files are shorter than their rows'
// sizes: 0x300 of 0x400, and 0x80 of 0x100.
TEST_F(UsbNpPageTest, TwoBoardsWriteBothRowsIntoOneLog) {
  auto e = PlugBoard('E');
  auto g = PlugBoard('G');
  Probe();
  RawPartitionEntry(&rows)[kRawPartitionCount] = host_.record->usbnp.partition;
  testing::SetRawRow(rows[0], "0x1000", "0x400", "nand",
                     dir_.Write("a.img", testing::PatternBytes(0x300, 1)));
  testing::SetRawRow(rows[1], "0x8000", "0x100", "nand",
                     dir_.Write("b.img", testing::PatternBytes(0x80, 2)));
  page_->ShowSettings(*host_.record);

  page_->UpgradeButton()->click();
  EXPECT_TRUE(page_->IsBusy());
  EXPECT_FALSE(page_->UpgradeButton()->isEnabled());
  // Once the workers end, one run-timer turn ends the run: busy clears, the button comes back and
  // the probe timer takes over.
  page_->Slots().WaitForWorkers();
  page_->OnRunTimer();
  EXPECT_FALSE(page_->IsBusy());
  EXPECT_TRUE(page_->UpgradeButton()->isEnabled());
  EXPECT_EQ(page_->ActiveTimer(), PageTimer::kProbe);

  // The log is polled through the event loop until each board has written its finished. line; if
  // that never happens, the log text is printed.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] {
    return LogText().count(QStringLiteral("finished.")) == 2;
  })) << LogText().toStdString();
  for (const char* letter : {"E", "G"}) {
    SCOPED_TRACE(letter);
    const QString tag = QStringLiteral("[%1:\\] ").arg(QLatin1String(letter));
    EXPECT_TRUE(LogText().contains(tag + QStringLiteral("writing ofs:0x1000, size:0x400")));
    EXPECT_TRUE(LogText().contains(tag + QStringLiteral("writing ofs:0x8000, size:0x100")));
  }
  for (const auto& board : {e, g}) {
    ASSERT_EQ(board->Burns().size(), 2u);
    EXPECT_EQ(board->Burns()[0].offset, 0x1000u);
    // Reads back just the 0x80 bytes that b.img held, at the second row's offset.
    EXPECT_EQ(board->ReadFlash(1, 0x8000, 0x80), testing::PatternBytes(0x80, 2));
  }
  EXPECT_TRUE(host_.dialogs.boxes.empty());
}

// The check runs before any worker starts: row 0 ticked with no offset gives one log line, no box
// and no running slots.
TEST_F(UsbNpPageTest, CheckFailureGoesToTheLogAndNothingStarts) {
  PlugBoard('E');
  Probe();
  page_->ShowSettings(*host_.record);
  grid().SetCellCheck(0, 0, 1);  // enabled, offset left empty
  page_->UpgradeButton()->click();
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !LogText().isEmpty(); }));
  EXPECT_EQ(LogText(), QStringLiteral("[ERR] No.00 offset cannot be empty.\n"));
  EXPECT_FALSE(page_->IsBusy());
  EXPECT_FALSE(page_->Slots().running());
  EXPECT_TRUE(host_.dialogs.boxes.empty());

  // Without a Plugged board the page says so in a box.
  grid().SetCellCheck(0, 0, 0);
  sim_.Unplug('E');
  // This probe lets the page see that no board remains, so the click reports it in a critical box
  // instead of the log.
  Probe();
  page_->UpgradeButton()->click();
  EXPECT_EQ(
      host_.dialogs.Errors(),
      std::vector<QString>{QStringLiteral("no device to update.\ntry to reset device again.")});
}

}  // namespace
}  // namespace tarnbell
