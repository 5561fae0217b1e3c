// The UART partition-write page against a simulated board behind a pseudo-terminal: a whole run
// with the board's console text in the log, the check on the window thread, the worker's own
// check that ends in a box, and the serial port chooser.
#include "ui/dlg_uart_np.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "page_test_host.h"
#include "protocol/command_request.h"
#include "sim/pty_board.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"
#include "ui/log_view.h"
#include "ui/partition_grid.h"

namespace tarnbell {
namespace {

// Fake time, except that the run's wait for the write-loader to start (3000 ms) is held until the
// test lets it go: meanwhile the board's greeting reaches the log, as in the real wait.
class HoldingClock : public Clock {
 public:
  uint32_t NowMs() override { return inner_.NowMs(); }
  void SleepMs(uint32_t ms) override {
    if (ms >= 3000) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return released_; });
    }
    inner_.SleepMs(ms);
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  FakeClock inner_;
  std::mutex mutex_;  // protects released_
  std::condition_variable changed_;
  bool released_ = false;
};

class UartPageTest : public ::testing::Test {
 protected:
  UartPageTest() {
    SimBoardConfig config;
    config.opcode = kOpcodeSerial;
    config.clock = &clock_;
    config.faults.console_chatter = "\033[32m[ROM] dram ready\033[0m\r\n";
    board_ = std::make_unique<SimBoard>(config);
    pty_ = std::make_unique<PtyBoard>(*board_);
    EXPECT_TRUE(pty_->Start());

    SettingsRecord& record = *host_.record;
    StoreTextCut(record.uartnp.wrloader_path,
                 dir_.Write("wrloader.bin", testing::PatternBytes(0x1000, 5)));
    StoreTextCut(record.uartnp.serial_port, pty_->slave_path());
    testing::SetRawRow(record.uartnp.partition[0], "0x2000", "0x100", "nand",
                       dir_.Write("a.img", testing::PatternBytes(0x100, 6)));
    page_ =
        std::make_unique<CDlgUartNp>(host_, PageEnvironment{{&sim_, &clock_, &clock_}, false, {}, {}});
    host_.page = page_.get();
    page_->ShowSettings(record);
  }

  ~UartPageTest() override {
    clock_.Release();
    page_.reset();
    pty_.reset();
  }

  // Presses "Upgrade" and, when a worker started, lets it end and the timer notice it.
  void RunToEnd(bool wait_for_greeting = false) {
    page_->UpgradeButton()->click();
    if (!page_->Run().in_use()) return;
    EXPECT_TRUE(page_->IsBusy());
    EXPECT_FALSE(page_->UpgradeButton()->isEnabled());
    if (wait_for_greeting) {
      EXPECT_TRUE(testing::ProcessEventsUntil(
          [&] { return LogText().contains(QStringLiteral("[ROM] dram ready")); }));
    }
    clock_.Release();
    page_->Run().WaitForWorker();
    page_->OnTimer();
    EXPECT_FALSE(page_->IsBusy());
    EXPECT_TRUE(page_->UpgradeButton()->isEnabled());
    EXPECT_EQ(page_->ActiveTimer(), PageTimer::kNone);
  }

  QString LogText() const { return page_->Log()->toPlainText(); }

  // The colour of the first character of the log's paragraph that contains `text`.
  QColor ColourOfLineWith(const QString& text) const {
    for (QTextBlock block = page_->Log()->document()->begin(); block.isValid();
         block = block.next()) {
      if (!block.text().contains(text)) continue;
      QTextCursor cursor(block);
      cursor.movePosition(QTextCursor::NextCharacter);
      return cursor.charFormat().foreground().color();
    }
    return QColor();
  }

  testing::TempDir dir_;
  HoldingClock clock_;
  SimulatedDrives sim_{clock_};
  std::unique_ptr<SimBoard> board_;
  std::unique_ptr<PtyBoard> pty_;
  testing::PageTestHost host_;
  std::unique_ptr<CDlgUartNp> page_;
};

TEST_F(UartPageTest, WholeRunWithTheBoardsConsoleInTheLog) {
  EXPECT_TRUE(page_->WrLoaderEdit()->isReadOnly());
  RunToEnd(true);
  ASSERT_TRUE(testing::ProcessEventsUntil([&] {
    return LogText().contains(QStringLiteral("[HOST] finished."));
  })) << LogText().toStdString();
  EXPECT_TRUE(
      LogText().contains(QStringLiteral("[HOST] writing ofs:0x2000, size:0x100, type:nand")));
  EXPECT_EQ(ColourOfLineWith(QStringLiteral("[HOST] finished.")), QColor(0, 0, 255));
  // The board's greeting after the write-loader started: green, without its escapes.
  EXPECT_TRUE(LogText().contains(QStringLiteral("[ROM] dram ready")));
  EXPECT_FALSE(LogText().contains(QChar(0x1B)));
  EXPECT_EQ(ColourOfLineWith(QStringLiteral("[ROM] dram ready")), QColor(0, 128, 0));
  EXPECT_EQ(board_->ReadFlash(1, 0x2000, 0x100), testing::PatternBytes(0x100, 6));
  EXPECT_TRUE(host_.dialogs.boxes.empty());
}

TEST_F(UartPageTest, OffsetWithoutPrefixStopsAtTheWindowThreadCheck) {
  page_->Grid()->SetCellText(0, 1, QStringLiteral("2000"));
  RunToEnd();
  EXPECT_FALSE(page_->Run().in_use());
  EXPECT_FALSE(page_->IsBusy());
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return !LogText().isEmpty(); }));
  EXPECT_EQ(LogText(),
            QStringLiteral("[ERR] No.00 offset format is invalid, must be 0x????????.\n"));
  EXPECT_TRUE(host_.dialogs.boxes.empty());
  EXPECT_EQ(pty_->BytesReceived(), 0u);
}

TEST_F(UartPageTest, MissingReplacementFileEndsTheWorkerWithABox) {
  FlashPartitionEntry& entry = host_.record->flash_partition[2];
  entry.en = 1;
  StoreTextCut(entry.label, "kernel");
  StoreTextCut(entry.user_file, "gone.img");
  RunToEnd();
  ASSERT_EQ(host_.dialogs.boxes.size(), 1u);
  EXPECT_EQ(host_.dialogs.boxes[0].kind, QStringLiteral("critical"));
  EXPECT_EQ(host_.dialogs.boxes[0].caption, QString());  // the application's title
  EXPECT_EQ(host_.dialogs.boxes[0].text,
            QStringLiteral("on partition 'kernel', unable to open file: 'gone.img'"));
}

TEST_F(UartPageTest, TypedPortNameIsSavedOnTheNextCollection) {
  QComboBox* ports = page_->SerialPortBox();
  EXPECT_TRUE(ports->isEditable());
  EXPECT_EQ(ports->currentText(), QString::fromStdString(pty_->slave_path()));
  ports->lineEdit()->clear();
  QTest::keyClicks(ports->lineEdit(), QStringLiteral("ttyUSB7"));
  page_->CollectSettings(*host_.record);
  EXPECT_EQ(std::string(FieldText(host_.record->uartnp.serial_port)), "ttyUSB7");
  for (int i = 0; i < ports->count(); ++i) {
    EXPECT_FALSE(ports->itemText(i).startsWith(QStringLiteral("COM"))) << i;
  }
}

}  // namespace
}  // namespace tarnbell
