// Simulated drives as the USB procedures meet them: a board restarting into its write-loader
// vanishes and comes back on its letter, stale channels fail, and the board's faults show up as
// SCSI outcomes.
#include "sim/sim_drives.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "common/debug_channel.h"
#include "protocol/device_error.h"
#include "usb/msdc_mox_host.h"

namespace tarnbell {
namespace {

constexpr uint32_t kLoaderChip = 0x72C40000;  // the write-loader answers with another chip id

class SimDrivesTest : public ::testing::Test {
 protected:
  // The debug channel gets a sink that drops everything, so these tests print nothing; TearDown
  // puts the default back.
  void SetUp() override {
    SetDebugSinkForTesting([](std::string_view) {});
    SimBoardConfig config;
    config.clock = &clock_;
    config.write_loader_chip_id = kLoaderChip;
    board_ = std::make_shared<SimBoard>(config);
    drives_.PlugBoard('E', board_);
  }
  void TearDown() override { SetDebugSinkForTesting({}); }

  // Opens E, downloads a small write-loader and starts it.
  void StartWriteLoader(MsdcMoxHost& host) {
    ASSERT_EQ(host.OpenDrive('E'), kErOk);
    const std::vector<uint8_t> loader(100, 0x5A);
    ASSERT_EQ(host.SendWriteLoader(loader.data(), static_cast<uint32_t>(loader.size())), kErOk);
  }
  bool Present() { return (drives_.PresentMask() >> ('E' - 'A')) & 1u; }

  FakeClock clock_;
  SimulatedDrives drives_{clock_};
  std::shared_ptr<SimBoard> board_;
};

// loader_late_attempts counts opens, not time: the channel from before the restart fails, the next
// two opens find no drive, and the third finds the board in its write-loader state.
TEST_F(SimDrivesTest, RestartMakesTheDriveVanishForSomeAttemptsThenComeBackOnItsLetter) {
  FaultPlan plan;
  plan.loader_late_attempts = 2;
  board_->SetFaultPlan(plan);
  MsdcMoxHost host(drives_, clock_);
  StartWriteLoader(host);

  // The handle from before the restart is stale.
  EXPECT_EQ(host.ConnectToDevice(), kErDevIoctl);
  EXPECT_FALSE(Present());
  EXPECT_EQ(host.OpenDrive('E'), kErNotRemovable);
  EXPECT_EQ(host.OpenDrive('E'), kErNotRemovable);
  EXPECT_EQ(host.OpenDrive('E'), kErOk);
  EXPECT_TRUE(Present());
  EXPECT_EQ(board_->state(), SimBoardState::kWriteLoader);
  EXPECT_TRUE(board_->Violations().empty());
}

// Here the return is timed by the fake clock: 2999 ms after the restart E is still absent, and
// 3000 ms brings it back.
TEST_F(SimDrivesTest, LateWriteLoaderComesBackByTheClock) {
  FaultPlan plan;
  plan.loader_late_ms = 3000;
  board_->SetFaultPlan(plan);
  MsdcMoxHost host(drives_, clock_);
  StartWriteLoader(host);

  EXPECT_EQ(host.OpenDrive('E'), kErNotRemovable);
  clock_.Advance(2999);
  EXPECT_EQ(host.OpenDrive('E'), kErNotRemovable);
  clock_.Advance(1);
  EXPECT_EQ(host.OpenDrive('E'), kErOk);
}

// Ten opens spread over 10 s of fake time all fail, and the mask is zero because E was the only
// drive.
TEST_F(SimDrivesTest, WriteLoaderThatNeverComesBackLeavesTheLetterEmpty) {
  FaultPlan plan;
  plan.loader_never_back = true;
  board_->SetFaultPlan(plan);
  MsdcMoxHost host(drives_, clock_);
  StartWriteLoader(host);
  for (int attempt = 0; attempt < 10; ++attempt) {
    clock_.Advance(1000);
    EXPECT_EQ(host.OpenDrive('E'), kErNotRemovable);
  }
  EXPECT_EQ(drives_.PresentMask(), 0u);
}

// Each case opens a fresh host whose chip id request meets the fault. Sleep is measured as a
// difference because clock_ is shared by all cases; only silence sleeps, three attempts of 15000
// ms giving 45000.
TEST_F(SimDrivesTest, BoardFaultsBecomeScsiOutcomes) {
  const struct {
    const char* name;
    SimTransportFault fault;
    uint32_t value;
    int code;
    uint64_t slept_ms;
  } cases[] = {
      {"failing status", SimTransportFault::kNonZeroStatus, 2, kErScsiStatus, 0},
      {"chip id cut short", SimTransportFault::kShortData, 3, kErShortReturnData, 0},
      // Nobody answers: every attempt waits out the 15 s pass-through time-out.
      {"silence", SimTransportFault::kSilence, 0, kErDevIoctl, 3 * 15000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultPlan plan;
    plan.transport_faults = {{{kCmdGetChipId, 0}, c.fault, c.value}};
    board_->SetFaultPlan(plan);
    const uint64_t slept_before = clock_.TotalSleptMs();
    MsdcMoxHost host(drives_, clock_);
    EXPECT_EQ(host.OpenDrive('E'), c.code);
    EXPECT_EQ(clock_.TotalSleptMs() - slept_before, c.slept_ms);
  }
}

// Four ENXIO failures: the first ConnectToDevice spends its three attempts on three of them, and
// the second meets the fourth and succeeds on its retry.
TEST_F(SimDrivesTest, PassThroughErrnoFailuresAreCountedDown) {
  MsdcMoxHost host(drives_, clock_);
  ASSERT_EQ(host.OpenDrive('E'), kErOk);
  drives_.FailPassThroughs('E', ENXIO, 4);
  EXPECT_EQ(host.ConnectToDevice(), kErDevIoctl);  // three of the four
  EXPECT_EQ(host.ConnectToDevice(), kErOk);        // the fourth, then the board answers
}

// Unplugging leaves the host's channel stale; the refused reopen also closes it, so no channel
// stays open.
TEST_F(SimDrivesTest, UnpluggingMakesOpenChannelsStale) {
  MsdcMoxHost host(drives_, clock_);
  ASSERT_EQ(host.OpenDrive('E'), kErOk);
  drives_.Unplug('E');
  EXPECT_EQ(host.ConnectToDevice(), kErDevIoctl);
  EXPECT_EQ(host.OpenDrive('E'), kErNotRemovable);
  EXPECT_EQ(drives_.open_channels(), 0u);
}

// One worker per board, as the USB pages run them: every board gets its own data intact.
TEST_F(SimDrivesTest, ReplugMovesABoardToAnotherLetterWithItsPortPath) {
  auto other = std::make_shared<SimBoard>(SimBoardConfig{});
  drives_.PlugBoard('G', other, "1-2.4");
  drives_.PlugStick('H');
  drives_.PlugFixedDisk('A');
  EXPECT_EQ(drives_.PortPath('E'), "sim-e");
  EXPECT_EQ(drives_.PortPath('G'), "1-2.4");
  EXPECT_EQ(drives_.PortPath('H'), "sim-h");
  EXPECT_EQ(drives_.PortPath('A'), "");
  EXPECT_EQ(drives_.PortPath('B'), "");

  drives_.Replug('E', 'G');  // swapped
  EXPECT_EQ(drives_.board('G'), board_);
  EXPECT_EQ(drives_.PortPath('G'), "sim-e");
  EXPECT_EQ(drives_.board('E'), other);
  EXPECT_EQ(drives_.Describe('E').port_path, "1-2.4");
  drives_.Replug('G', 'K');  // onto a free letter
  EXPECT_EQ(drives_.PortPath('K'), "sim-e");
  EXPECT_EQ(drives_.board('G'), nullptr);
  EXPECT_EQ(drives_.PresentMask() & (1u << ('G' - 'A')), 0u);
}

// Each worker has its own host on its own letter with the real clock and writes 0x30000 bytes of
// 0x10 + i. results starts at -100, so a worker that never stored its code fails the check; each
// slot is written by one worker and read only after join.
TEST(SimDrivesThreadsTest, WorkersOnSeveralLettersWriteTheirBoardsAtOnce) {
  SimulatedDrives drives;
  const std::string letters = "EFGH";
  SimBoardConfig config;
  config.initial_state = SimBoardState::kWriteLoader;
  for (char letter : letters) drives.PlugBoard(letter, std::make_shared<SimBoard>(config));

  std::vector<std::thread> workers;
  std::vector<int> results(letters.size(), -100);
  for (size_t i = 0; i < letters.size(); ++i) {
    workers.emplace_back([&, i] {
      MsdcMoxHost host(drives, SystemClock());
      const std::vector<uint8_t> image(0x30000, static_cast<uint8_t>(0x10 + i));
      int code = host.OpenDrive(letters[i]);
      if (code == kErOk) {
        code = host.WriteMemory(0x1000, image.data(), static_cast<uint32_t>(image.size()));
      }
      host.Close();
      results[i] = code;
    });
    // Meanwhile the window thread keeps probing.
    (void)drives.PresentMask();
  }
  for (std::thread& worker : workers) worker.join();

  for (size_t i = 0; i < letters.size(); ++i) {
    SCOPED_TRACE(letters[i]);
    EXPECT_EQ(results[i], kErOk);
    EXPECT_EQ(drives.board(letters[i])->ReadMemory(0x1000, 0x30000),
              std::vector<uint8_t>(0x30000, static_cast<uint8_t>(0x10 + i)));
  }
  EXPECT_EQ(drives.open_channels(), 0u);
}

}  // namespace
}  // namespace tarnbell
