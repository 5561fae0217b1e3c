// The USB upgrade page with simulated boards: recognising drives, the device list during and after
// a run of several boards, and the refusals before a run. The timers are driven by hand.
#include "ui/dlg_usb.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "fixtures/gated_drives.h"
#include "fixtures/package_builder.h"
#include "fixtures/sim_plug.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "page_test_host.h"
#include "protocol/command_request.h"
#include "runs/board_session.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"
#include "ui/board_table_model.h"
#include "usb/port_labels.h"

namespace tarnbell {
namespace {

using testing::GatedDrives;

int Row(char letter) {
  return letter - 'A';
}

class UsbPageTest : public ::testing::Test {
 protected:
  UsbPageTest() {
    firmware_ = testing::MakeSampleFirmware();
    const std::string bin = dir_.Write("pack.bin", firmware_.package);
    EXPECT_EQ(host_.layout->open_all_in_one(bin.c_str()), kLayoutOk);
    host_.record = testing::UpgradeRecord(firmware_, bin, dir_.Write("wrloader.bin", {1, 2, 3}));
    page_ = std::make_unique<CDlgUsb>(
        host_, PageEnvironment{
                   {&gated_, &clock_, &elapsed_clock_, nullptr, &port_labels_}, false, {}, {}});
    host_.page = page_.get();
    page_->ShowSettings(*host_.record);
  }

  ~UsbPageTest() override {
    page_.reset();
    EXPECT_EQ(sim_.open_channels(), 0u);
  }

  std::shared_ptr<SimBoard> PlugBoard(char letter, FaultPlan faults = {}) {
    return testing::PlugSimBoard(sim_, letter, clock_, std::move(faults));
  }

  void Probe() { testing::ProbeWhole(*page_); }

  QString Cell(char letter, int column) const {
    return page_->Boards().CellText(Row(letter), column);
  }
  QColor Colour(char letter) const { return page_->Boards().TextColour(Row(letter)); }

  void ExpectIdle() {
    EXPECT_FALSE(page_->IsBusy());
    EXPECT_TRUE(page_->UpgradeButton()->isEnabled());
    EXPECT_EQ(page_->ActiveTimer(), PageTimer::kProbe);
  }

  testing::TempDir dir_;
  testing::CurrentDirGuard cwd_{dir_.path()};
  FakeClock clock_;
  FakeClock elapsed_clock_{70000};
  SimulatedDrives sim_{clock_};
  GatedDrives gated_{sim_};
  const PortLabels port_labels_{
      std::map<std::string, std::string, std::less<>>{{"1-2.3", "Bay 1"}}};
  testing::SampleFirmware firmware_;
  testing::PageTestHost host_;
  std::unique_ptr<CDlgUsb> page_;
};

TEST_F(UsbPageTest, ListShowsEveryLetterAndWhatTheProbeFound) {
  ASSERT_EQ(page_->Boards().rowCount(), 26);
  QAbstractItemModelTester tester(page_->DeviceList()->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(Cell('A', kColumnDrive), QStringLiteral("A"));
  EXPECT_EQ(Cell('Z', kColumnStatus), QStringLiteral("Waiting"));
  EXPECT_EQ(Colour('Z'), QColor(192, 192, 192));
  ExpectIdle();

  testing::PlugSimBoard(sim_, 'E', clock_, {}, "1-2.3");
  gated_.FailOpens('E', 1);  // the board answers only on the second open
  sim_.PlugStick('F');
  Probe();
  EXPECT_EQ(Cell('E', kColumnStatus), QStringLiteral("Plugged"));
  // The Port column, right after the letter, names each present disk's socket.
  EXPECT_EQ(page_->Boards().headerData(kColumnPort, Qt::Horizontal).toString(),
            QStringLiteral("Port"));
  EXPECT_EQ(Cell('E', kColumnPort), QStringLiteral("1-2.3 (Bay 1)"));
  EXPECT_EQ(Cell('F', kColumnPort), QStringLiteral("sim-f"));
  EXPECT_EQ(Cell('Z', kColumnPort), QString());
  EXPECT_EQ(Colour('E'), QColor(0, 0, 0));
  EXPECT_EQ(Cell('F', kColumnStatus), QStringLiteral("-"));
  EXPECT_EQ(Cell('F', kColumnComment), QStringLiteral("device not support"));

  // The stick is not opened again while it stays; once it goes, its row is Waiting and empty.
  const int opens = gated_.opens('F');
  Probe();
  EXPECT_EQ(gated_.opens('F'), opens);
  sim_.Unplug('F');
  Probe();
  EXPECT_EQ(Cell('F', kColumnStatus), QStringLiteral("Waiting"));
  EXPECT_EQ(Cell('F', kColumnElapsed), QString());
  EXPECT_EQ(Cell('F', kColumnComment), QString());
}

TEST_F(UsbPageTest, UpgradeOfTwoBoardsFollowsEachInItsRow) {
  PlugBoard('E');
  FaultPlan rejecting;
  rejecting.reject_image = true;
  PlugBoard('G', rejecting);
  Probe();
  gated_.HoldAfter('E', 0);
  gated_.HoldAfter('G', 1);

  page_->UpgradeButton()->click();
  EXPECT_TRUE(page_->IsBusy());
  EXPECT_FALSE(page_->UpgradeButton()->isEnabled());
  EXPECT_EQ(page_->ActiveTimer(), PageTimer::kRun);
  EXPECT_EQ(Cell('E', kColumnElapsed), QStringLiteral("00:00"));
  EXPECT_EQ(Cell('G', kColumnElapsed), QStringLiteral("00:00"));
  gated_.WaitUntilHeld('E');
  gated_.WaitUntilHeld('G');

  // A second press (a key, a queued click) while the run is active changes nothing.
  page_->OnUpgrade();
  EXPECT_TRUE(host_.dialogs.boxes.empty());

  elapsed_clock_.Advance(2000);
  page_->OnRunTimer();
  EXPECT_EQ(Cell('E', kColumnElapsed), QStringLiteral("00:02"));
  EXPECT_EQ(Cell('G', kColumnElapsed), QStringLiteral("00:02"));
  EXPECT_EQ(Cell('E', kColumnStatus), QStringLiteral("Progressing"));
  EXPECT_EQ(Cell('E', kColumnComment), QStringLiteral("connecting..."));
  EXPECT_EQ(Cell('G', kColumnComment), QStringLiteral("wait for write-loader ready"));

  gated_.Release('E');
  gated_.Release('G');
  page_->Slots().WaitForWorkers();
  page_->OnRunTimer();
  ExpectIdle();
  EXPECT_EQ(Cell('E', kColumnStatus), QStringLiteral("Success"));
  EXPECT_EQ(Colour('E'), QColor(0, 0, 255));
  EXPECT_EQ(Cell('E', kColumnComment), QStringLiteral("finish"));
  EXPECT_EQ(Cell('G', kColumnStatus), QStringLiteral("NG"));
  EXPECT_EQ(Colour('G'), QColor(255, 0, 0));
  EXPECT_EQ(Cell('G', kColumnComment), QStringLiteral("[G:\\] SendUboot er=ER_INVALID_UBOOT\r\n"));
  EXPECT_TRUE(host_.dialogs.boxes.empty());
}

TEST_F(UsbPageTest, RefusalsBeforeARunLeaveThePageIdle) {
  sim_.PlugStick('F');
  Probe();
  page_->UpgradeButton()->click();
  ASSERT_EQ(host_.dialogs.Errors().size(), 1u);
  EXPECT_EQ(host_.dialogs.Errors()[0],
            QStringLiteral("no device to update.\ntry to reset device again."));
  ExpectIdle();

  PlugBoard('E');
  Probe();
  page_->WrLoaderEdit()->clear();  // collected from the page when "Upgrade" is pressed
  page_->UpgradeButton()->click();
  ASSERT_EQ(host_.dialogs.Errors().size(), 2u);
  EXPECT_EQ(host_.dialogs.Errors()[1], QStringLiteral("invalid WrLoader file path.\r\n"));
  ExpectIdle();
  EXPECT_EQ(Cell('E', kColumnStatus), QStringLiteral("Plugged"));
  EXPECT_EQ(gated_.opens('E'), 1);  // the probe's only
}

TEST_F(UsbPageTest, LoadWrLoaderPicksARelativePath) {
  host_.dialogs.file_answers.push_back(QString::fromStdString(dir_.File("other.bin")));
  host_.dialogs.file_answers.push_back(QString());  // cancel
  QPushButton* load = nullptr;
  for (QPushButton* button : page_->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Load WrLoader")) load = button;
  }
  ASSERT_NE(load, nullptr);
  const QString before = page_->WrLoaderEdit()->text();
  load->click();
  ASSERT_EQ(host_.dialogs.file_requests.size(), 1u);
  EXPECT_EQ(host_.dialogs.file_requests[0].initial, before);
  EXPECT_EQ(host_.dialogs.file_requests[0].default_suffix, QStringLiteral("bin"));
  EXPECT_EQ(host_.dialogs.file_requests[0].filter,
            QStringLiteral("bin files (*.bin);;dtb files (*.dtb);;all files (*.*) (*)"));
  EXPECT_EQ(page_->WrLoaderEdit()->text(), QStringLiteral("./other.bin"));
  load->click();
  EXPECT_EQ(page_->WrLoaderEdit()->text(), QStringLiteral("./other.bin"));
}

}  // namespace
}  // namespace tarnbell

namespace tarnbell {
namespace {

// "Auto": a board plugged during another board's run starts on the run timer without a click,
// and runs once until it has been unplugged; the tally sits beside the box.
TEST_F(UsbPageTest, AutoStartsEachNewlyPluggedBoardOnceUntilItIsUnplugged) {
  EXPECT_FALSE(page_->AutoBox()->isChecked());
  page_->AutoBox()->setChecked(true);
  auto e = PlugBoard('E');
  Probe();
  gated_.HoldAfter('E', 0);
  page_->UpgradeButton()->click();
  EXPECT_EQ(page_->ActiveTimer(), PageTimer::kRun);
  gated_.WaitUntilHeld('E');

  auto g = PlugBoard('G');
  const auto tick = [this] {
    page_->OnRunTimer();
    page_->Slots().WaitForProbe();
    page_->OnRunTimer();
  };
  tick();
  EXPECT_EQ(Cell('G', kColumnElapsed), QStringLiteral("00:00"));  // started, no click
  page_->Slots().slot(Row('G')).session->Wait();
  tick();
  EXPECT_EQ(Cell('G', kColumnStatus), QStringLiteral("Success"));
  EXPECT_EQ(Cell('E', kColumnStatus), QStringLiteral("Progressing"));
  EXPECT_EQ(page_->TallyLabel()->text(), QStringLiteral("ok 1, failed 0, running 1"));
  const size_t burns = g->Burns().size();
  tick();
  EXPECT_EQ(g->Burns().size(), burns);  // not again while it stays plugged
  EXPECT_EQ(page_->Slots().started_boards(), 2);

  sim_.Unplug('G');
  tick();
  EXPECT_EQ(Cell('G', kColumnStatus), QStringLiteral("Waiting"));
  PlugBoard('G');
  tick();
  EXPECT_EQ(page_->Slots().started_boards(), 3);

  // Unticked, the run ends with its last board and the page is idle again.
  page_->AutoBox()->setChecked(false);
  gated_.Release('E');
  page_->Slots().WaitForWorkers();
  page_->OnRunTimer();
  ExpectIdle();
  EXPECT_EQ(page_->TallyLabel()->text(), QStringLiteral("ok 3, failed 0, running 0"));
}

// A board that stops answering in the middle of its package leaves the window responsive: every
// turn of the run timer and the event loop stays short, and the other board's row goes on to
// its end.
TEST_F(UsbPageTest, AHungBoardStallsNeitherTheWindowNorTheOtherRows) {
  PlugBoard('E');
  SimBoardConfig paced;
  paced.clock = &clock_;
  // Slow enough that its row is seen running for a while in real time.
  paced.bytes_per_second = firmware_.package.size() * 3;
  sim_.PlugBoard('G', std::make_shared<SimBoard>(paced));
  Probe();
  gated_.HangAt('E', kCmdWriteMemory);
  page_->UpgradeButton()->click();
  gated_.WaitUntilHeld('E');

  qint64 longest_ms = 0;
  std::set<QString> g_elapsed;
  std::set<QString> e_elapsed;
  QElapsedTimer safety;
  safety.start();
  while (Cell('G', kColumnStatus) != QStringLiteral("Success") && safety.elapsed() < 20000) {
    elapsed_clock_.Advance(1000);
    QElapsedTimer turn;
    turn.start();
    page_->OnRunTimer();
    QCoreApplication::processEvents();
    longest_ms = std::max(longest_ms, turn.elapsed());
    if (Cell('G', kColumnStatus) == QStringLiteral("Progressing")) {
      g_elapsed.insert(Cell('G', kColumnElapsed));
    }
    e_elapsed.insert(Cell('E', kColumnElapsed));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Cell('G', kColumnStatus), QStringLiteral("Success"));
  EXPECT_GE(g_elapsed.size(), 2u);  // its row went on counting while E hung
  EXPECT_GE(e_elapsed.size(), 2u);
  EXPECT_EQ(Cell('E', kColumnStatus), QStringLiteral("Progressing"));
  EXPECT_LT(longest_ms, 100);

  gated_.Release('E');
  page_->Slots().WaitForWorkers();
  page_->OnRunTimer();
  ExpectIdle();
  EXPECT_EQ(Cell('E', kColumnStatus), QStringLiteral("Success"));
}

}  // namespace
}  // namespace tarnbell
