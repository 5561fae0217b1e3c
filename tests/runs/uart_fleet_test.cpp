// The UART page's run block against a simulated board behind a pseudo-terminal: how its worker
// ends and what it leaves for the page, polled the way the page's timer polls it.
#include "runs/uart_fleet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "image/flash_layout.h"
#include "protocol/command_request.h"
#include "sim/pty_board.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

using testing::MessageLog;

// Fixture that runs the UART worker against a simulated serial board reached through a
// pseudo-terminal; the settings point the port at the terminal's slave side and hold one row
// writing a 0x180-byte image at offset 0x4000 inside a 0x200 area.
class UartFleetTest : public ::testing::Test {
 protected:
  UartFleetTest() {
    SimBoardConfig config;
    config.opcode = kOpcodeSerial;
    config.clock = &clock_;
    board_ = std::make_unique<SimBoard>(config);
    pty_ = std::make_unique<PtyBoard>(*board_);
    // The pseudo-terminal must be started before its slave path is stored as the serial port.
    EXPECT_TRUE(pty_->Start());
    record_ = std::make_unique<SettingsRecord>();
    ResetToNewDocument(*record_);
    StoreTextCut(record_->uartnp.wrloader_path,
                 dir_.Write("wrloader.bin", testing::PatternBytes(0x2000, 3)));
    StoreTextCut(record_->uartnp.serial_port, pty_->slave_path());
    image_ = dir_.Write("a.img", testing::PatternBytes(0x180, 4));
    testing::SetRawRow(record_->uartnp.partition[0], "0x4000", "0x200", "nor", image_);
  }

  // Runs one worker to its end and returns its code, checking along the way that a second Start is
  // refused while the first is in use and that the ended result can be collected only once.
  int RunToEnd() {
    EXPECT_TRUE(run_.Start(*record_, &layout_, &MessageLog::Callback, &log_));
    EXPECT_TRUE(run_.in_use());
    EXPECT_FALSE(run_.Start(*record_, &layout_, &MessageLog::Callback, &log_));
    run_.WaitForWorker();
    // Seeded with a value outside the run codes, so a CollectEnded that fails to write the code
    // shows as a mismatch.
    int code = 99;
    EXPECT_TRUE(run_.CollectEnded(&code));
    EXPECT_FALSE(run_.in_use());
    EXPECT_FALSE(run_.CollectEnded(&code));  // reported once
    return code;
  }

  testing::TempDir dir_;
  FakeClock clock_;
  SimulatedDrives drives_{clock_};
  std::unique_ptr<SimBoard> board_;
  std::unique_ptr<PtyBoard> pty_;
  std::unique_ptr<SettingsRecord> record_;
  std::string image_;
  FlashLayout layout_;  // non-all-in-one settings: no package loaded
  MessageLog log_;
  // Declared after drives_ and clock_ because members are built in declaration order and the run
  // keeps their addresses.
  UartFleet run_{&drives_, &clock_};
};

TEST_F(UartFleetTest, WritesTheRowsAndEndsWithZero) {
  EXPECT_EQ(RunToEnd(), kUartRunOk);
  EXPECT_NE(log_.Joined().find("[HOST] finished.\r\n"), std::string::npos);
  EXPECT_EQ(board_->ReadFlash(2, 0x4000, 0x180), testing::PatternBytes(0x180, 4));
}

TEST_F(UartFleetTest, HowTheWorkerEnds) {
  struct Case {
    const char* name;
    void (*change)(SettingsRecord&, const std::string& folder);
    int code;
    std::string error_text;
  };
  const std::string folder = dir_.path().string();
  // The first two cases fail in the check before anything is written, each with its own error
  // text; the third passes the check and fails during the write, leaving the error text empty.
  const Case cases[] = {
      {"missing replacement in flash_partition",
       [](SettingsRecord& r, const std::string&) {
         r.flash_partition[3].en = 1;
         StoreTextCut(r.flash_partition[3].label, "rootfs");
         StoreTextCut(r.flash_partition[3].user_file, "gone.img");
       },
       kUartRunCheckFailed, "on partition 'rootfs', unable to open file: 'gone.img'"},
      {"empty port", [](SettingsRecord& r, const std::string&) { r.uartnp.serial_port[0] = 0; },
       kUartRunCheckFailed, "com port cannot be empty."},
      {"row file unreadable during the write",
       [](SettingsRecord& r, const std::string& dir) {
         // A folder passes the existence check but cannot be read as an image.
         testing::SetRawRow(r.uartnp.partition[1], "0x8000", "0x100000", "nor", dir);
       },
       kUartRunWriteFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are copied before each case and restored after it, so every case starts from
    // the fixture's single valid row.
    const auto saved = std::make_unique<SettingsRecord>(*record_);
    c.change(*record_, folder);
    EXPECT_EQ(RunToEnd(), c.code);
    EXPECT_EQ(std::string(run_.error_text()), c.error_text);
    *record_ = *saved;
  }
}

}  // namespace
}  // namespace tarnbell
