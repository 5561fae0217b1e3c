// MsdcMoxHost over a scripted channel (what each pass-through outcome becomes) and over simulated
// drives (opening a letter, recognising a board).
#include "usb/msdc_mox_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/debug_channel.h"
#include "common/storage_type.h"
#include "protocol/device_error.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

// Collects the debug channel while in scope.
class DebugCapture {
 public:
  // The sink stores each call's text as one entry, so a test compares the exact sequence of debug
  // messages; the lock lets the sink and lines() be used from different threads.
  DebugCapture() {
    SetDebugSinkForTesting([this](std::string_view text) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(text);
    });
  }
  // Installing an empty sink on destruction ends the capture with the scope, so each DebugCapture
  // sees only what was emitted while it existed.
  ~DebugCapture() { SetDebugSinkForTesting({}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;  // protects lines_
  std::vector<std::string> lines_;
};

// One PassThrough call as the channel received it; data keeps the pointer itself, so a test can
// check that the caller's buffer was handed straight through.
struct SeenRequest {
  std::vector<uint8_t> cdb;
  uint8_t direction;
  uint8_t* data;
  uint32_t length;
  uint32_t timeout_seconds;
};

// One removable drive 'E' whose channel answers from a script; once the script is used up every
// request succeeds, and a chip id request gets a known chip's id.
class ScriptedDrives : public DriveAccess {
 public:
  // script is consumed front first, one outcome per pass-through; seen gets every call in order,
  // including those answered by default, so its size counts attempts.
  std::deque<PassThroughResult> script;
  std::vector<SeenRequest> seen;

  uint32_t PresentMask() override { return 1u << ('E' - 'A'); }
  bool IsRemovable(char letter) override { return letter == 'E'; }
  // Every letter opens with error 0, and each channel refers back to this object, which must
  // outlive the channels it hands out.
  std::unique_ptr<ScsiChannel> Open(char /*letter*/, int* error) override {
    *error = 0;
    return std::make_unique<Channel>(*this);
  }

 private:
  class Channel : public ScsiChannel {
   public:
    explicit Channel(ScriptedDrives& drives) : drives_(drives) {}
    PassThroughResult PassThrough(const uint8_t cdb[16], uint8_t direction, uint8_t* data,
                                  uint32_t length, uint32_t timeout_seconds) override {
      // The call is recorded before the script is consulted, so failed attempts are counted too.
      drives_.seen.push_back({{cdb, cdb + 16}, direction, data, length, timeout_seconds});
      if (!drives_.script.empty()) {
        PassThroughResult next = drives_.script.front();
        drives_.script.pop_front();
        return next;
      }
      // Only a chip id request with exactly 4 bytes of data gets bytes written into the caller's
      // buffer; any other request leaves data untouched, and both return a default-constructed
      // result.
      if (cdb[1] == kCmdGetChipId && length == 4) {
        const uint8_t id[4] = {0x00, 0x00, 0x31, 0x4A};
        std::copy(id, id + 4, data);
      }
      return {};
    }

   private:
    ScriptedDrives& drives_;
  };
};

// Failed gives a pass-through that failed with an errno and leaves every other field at its
// default; Status gives one that completed with the given SCSI, host and driver status.
PassThroughResult Failed(int error) {
  return {.error = error};
}
PassThroughResult Status(uint8_t scsi, uint16_t host = 0, uint16_t driver = 0) {
  return {.error = 0, .scsi_status = scsi, .host_status = host, .driver_status = driver};
}

class ScriptedHostTest : public ::testing::Test {
 protected:
  // Whatever the host sends while opening E is discarded, so each test counts only its own
  // pass-throughs.
  void SetUp() override {
    ASSERT_EQ(host_.OpenDrive('E'), kErOk);
    drives_.seen.clear();
  }
  // A chip id request with a data phase of 4 bytes in.
  int SendChipIdRequest() {
    // Only cdb[0] and cdb[1] are set here; the other bytes of the block the channel receives come
    // from CommandRequest's defaults and from the host.
    CommandRequest request;
    request.direction = kDirectionIn;
    request.data = reply_;
    request.length = sizeof reply_;
    request.cdb[0] = kOpcodeUsb;
    request.cdb[1] = kCmdGetChipId;
    return host_.xTransmitToDevice(request);
  }

  // clock_ and drives_ are declared before host_, so both exist when host_ is constructed from
  // them and are destroyed after it.
  FakeClock clock_;
  ScriptedDrives drives_;
  MsdcMoxHost host_{drives_, clock_};
  uint8_t reply_[4] = {};
};

// Once a script is used up the channel succeeds, so two EIO then success takes three attempts and
// ends with kErOk. The cases show at most three attempts: EIO is retried without a debug line,
// while any other errno and a nonzero host or driver status are logged on each attempt. A check
// condition or data cut short ends the request at once, and residual 1 of 4 bytes is reported as 3
// of 4.
TEST_F(ScriptedHostTest, EachPassThroughOutcomeBecomesItsCodeAfterItsAttempts) {
  const std::string enodev_line = "failed with errno 19: No such device\n";
  const struct {
    const char* name;
    std::vector<PassThroughResult> script;
    int code;
    size_t attempts;
    std::vector<std::string> debug;
  } cases[] = {
      {"two EIO then success", {Failed(EIO), Failed(EIO)}, kErOk, 3, {}},
      {"EIO every time", {Failed(EIO), Failed(EIO), Failed(EIO)}, kErDevIoctl, 3, {}},
      {"another errno every time",
       {Failed(ENODEV), Failed(ENODEV), Failed(ENODEV)},
       kErDevIoctl,
       3,
       {enodev_line, enodev_line, enodev_line}},
      {"check condition is final", {Status(2, 0, kDriverSenseFlag)}, kErScsiStatus, 1, {}},
      {"EIO then check condition", {Failed(EIO), Status(2)}, kErScsiStatus, 2, {}},
      {"sense flag alone is no failure", {Status(0, 0, kDriverSenseFlag)}, kErOk, 1, {}},
      {"host status then success",
       {Status(0, 0x07)},
       kErOk,
       2,
       {"failed with host_status 0x7, driver_status 0x0\n"}},
      {"data in cut short is final",
       {{.residual = 1}},
       kErShortReturnData,
       1,
       {"short data in: 3 of 4 bytes\n"}},
      {"driver fault every time",
       {Status(0, 0, 0x06), Status(0, 0, 0x06), Status(0, 0, 0x06)},
       kErDevIoctl,
       3,
       std::vector<std::string>(3, "failed with host_status 0x0, driver_status 0x6\n")},
  };
  // The script and seen are reset and DebugCapture is made inside the loop, so no case inherits
  // outcomes, attempts or lines from the previous one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drives_.script.assign(c.script.begin(), c.script.end());
    drives_.seen.clear();
    DebugCapture debug;
    EXPECT_EQ(SendChipIdRequest(), c.code);
    EXPECT_EQ(drives_.seen.size(), c.attempts);
    EXPECT_EQ(debug.lines(), c.debug);
  }
}

// The expected block is the full 16-byte CDB as the channel received it, including the bytes the
// host adds beyond the first two, so any change to how the host builds the block changes this
// vector.
TEST_F(ScriptedHostTest, BlockGetsChecksumAndDataPhaseStaysInCallersBuffer) {
  ASSERT_EQ(SendChipIdRequest(), kErOk);
  ASSERT_EQ(drives_.seen.size(), 1u);
  const SeenRequest& seen = drives_.seen[0];
  const std::vector<uint8_t> block = {0xE0, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x7E};
  EXPECT_EQ(seen.cdb, block);
  EXPECT_EQ(seen.direction, kDirectionIn);
  EXPECT_EQ(seen.data, reply_);  // no copy in between
  EXPECT_EQ(seen.length, 4u);
  // 15 s is the ordinary pass-through time-out; reply_[3] comes from the channel's default chip id
  // reply, written straight into reply_.
  EXPECT_EQ(seen.timeout_seconds, 15u);
  EXPECT_EQ(reply_[3], 0x4A);
}

// Of the three requests only the flash write gets 120 s, and the host's time-out reads 15 again
// afterwards, so later commands do not inherit the long one.
TEST_F(ScriptedHostTest, FlashWriteAloneGetsTheLongTimeout) {
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(host_.FlashWrite(0x200000, data, sizeof data, 0x100000, StorageType::kNor), kErOk);
  ASSERT_EQ(drives_.seen.size(), 3u);  // buffer address, memory write, flash write
  EXPECT_EQ(drives_.seen[1].timeout_seconds, 15u);
  EXPECT_EQ(drives_.seen[2].cdb[1], kCmdFlashWrite);
  EXPECT_EQ(drives_.seen[2].timeout_seconds, 120u);
  EXPECT_EQ(host_.timeout_seconds(), 15u);
}

// A data phase one byte over kDefaultSizeBulkWrite is refused before any pass-through in both
// directions, with one debug line ending in \r\n; exactly kDefaultSizeBulkWrite passes, so the
// limit is inclusive.
TEST_F(ScriptedHostTest, DataPhaseLongerThanOneBulkWriteIsRefusedInEitherDirection) {
  std::vector<uint8_t> buffer(kDefaultSizeBulkWrite + 1);
  for (uint8_t direction : {kDirectionOut, kDirectionIn}) {
    SCOPED_TRACE(direction);
    DebugCapture debug;
    CommandRequest request;
    request.direction = direction;
    request.data = buffer.data();
    request.length = kDefaultSizeBulkWrite + 1;
    request.cdb[1] = kCmdWriteMemory;
    EXPECT_EQ(host_.xTransmitToDevice(request), kErInvalidPacketParam);
    EXPECT_TRUE(drives_.seen.empty());
    EXPECT_EQ(debug.lines(),
              std::vector<std::string>{"xTransmitToDevice(): [MsdcMoxHost] xTransmitToDevice: "
                                       "DataTransferLength exceed DEFAULT_SIZE_BLUK_WRITE\r\n"});
  }
  CommandRequest exact;
  exact.data = buffer.data();
  exact.length = kDefaultSizeBulkWrite;
  exact.cdb[1] = kCmdWriteMemory;
  EXPECT_EQ(host_.xTransmitToDevice(exact), kErOk);
}

TEST_F(ScriptedHostTest, ClosedHostRefusesCommands) {
  host_.Close();
  EXPECT_FALSE(host_.is_open());
  EXPECT_EQ(SendChipIdRequest(), kErNotOpen);
  EXPECT_TRUE(drives_.seen.empty());
}

// Letters over simulated drives: boards on E and F, a fixed disk on A, a memory stick on C, a
// board with a chip id outside the table on D, nothing on B.
class HostOnDrivesTest : public ::testing::Test {
 protected:
  HostOnDrivesTest() {
    drives_.PlugFixedDisk('A');
    drives_.PlugStick('C');
    drives_.PlugBoard('D', MakeBoard(0x12340000));
    drives_.PlugBoard('E', MakeBoard(0x6E130000));
    drives_.PlugBoard('F', MakeBoard(0x4A310000));
  }
  std::shared_ptr<SimBoard> MakeBoard(uint32_t chip_id) {
    SimBoardConfig config;
    config.clock = &clock_;
    config.boot_rom_chip_id = chip_id;
    config.load_address = 0xF07C0000;  // the host learns the real one from its chip table
    return std::make_shared<SimBoard>(config);
  }

  FakeClock clock_;
  SimulatedDrives drives_{clock_};
  MsdcMoxHost host_{drives_, clock_};
};

// Opening a recognised board sends exactly two commands, chip id first and attach second, and the
// board records no violations.
TEST_F(HostOnDrivesTest, OpeningABoardIdentifiesIt) {
  EXPECT_EQ(host_.OpenDrive('E'), kErOk);
  EXPECT_TRUE(host_.is_open());
  EXPECT_EQ(host_.load_address(), 0xF07C0000u);
  const std::vector<SimCommandRecord> commands = drives_.board('E')->Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].sub_command, kCmdGetChipId);
  EXPECT_EQ(commands[1].sub_command, kCmdAttach);
  EXPECT_TRUE(drives_.board('E')->Violations().empty());
}

// '@' and '[' sit just below 'A' and just above 'Z'; each refusal comes before E is touched, so E
// stays open on its single channel and gets no further commands.
TEST_F(HostOnDrivesTest, LetterOutsideAToZChangesNothing) {
  ASSERT_EQ(host_.OpenDrive('E'), kErOk);
  for (char letter : {'a', '[', '@', '\0'}) {
    EXPECT_EQ(host_.OpenDrive(letter), kErInvalidDev) << int{letter};
    EXPECT_TRUE(host_.is_open());
    EXPECT_EQ(drives_.open_channels(), 1u);
  }
  EXPECT_EQ(drives_.board('E')->Commands().size(), 2u);  // nothing sent in between
}

// A fixed disk (A) and an empty letter (B) both give kErNotRemovable, and E, reopened before each,
// is closed as well, leaving no channel open.
TEST_F(HostOnDrivesTest, FixedDiskOrEmptyLetterIsNotRemovableAndClosesWhatWasOpen) {
  for (char letter : {'A', 'B'}) {
    ASSERT_EQ(host_.OpenDrive('E'), kErOk);
    EXPECT_EQ(host_.OpenDrive(letter), kErNotRemovable) << letter;
    EXPECT_FALSE(host_.is_open());
    EXPECT_EQ(drives_.open_channels(), 0u);
  }
}

// The failed open on E also closes F, which was open before.
TEST_F(HostOnDrivesTest, FailedOpenLeavesTheHostClosed) {
  ASSERT_EQ(host_.OpenDrive('F'), kErOk);
  drives_.FailOpens('E', EBUSY);
  EXPECT_EQ(host_.OpenDrive('E'), kErOpenDev);
  EXPECT_FALSE(host_.is_open());
  EXPECT_EQ(drives_.open_channels(), 0u);
}

// 5000 ms is accepted and 5001 ms gives kErOpenTooLong, so the limit is inclusive; ClearRecord
// makes each case count only its own commands.
TEST_F(HostOnDrivesTest, OpenMayTakeFiveSecondsButNotMore) {
  const struct {
    uint32_t open_ms;
    int code;
  } cases[] = {{5000, kErOk}, {5001, kErOpenTooLong}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open_ms);
    FaultPlan plan;
    plan.slow_open_ms = c.open_ms;
    drives_.board('E')->SetFaultPlan(plan);
    drives_.board('E')->ClearRecord();
    EXPECT_EQ(host_.OpenDrive('E'), c.code);
    EXPECT_EQ(host_.is_open(), c.code == kErOk);
    EXPECT_EQ(drives_.open_channels(), c.code == kErOk ? 1u : 0u);
    // A drive given up for its slow open is never asked who it is.
    EXPECT_EQ(drives_.board('E')->Commands().empty(), c.code != kErOk);
  }
}

// Unlike a non-removable letter, a removable drive that fails identification leaves the host open,
// so the caller must Close it: C ends with kErScsiStatus, and D, whose chip id is not in the
// table, with kErInvalidMoxDevice.
TEST_F(HostOnDrivesTest, RemovableDriveThatIsNoBoardStaysOpenUntilClosed) {
  const struct {
    char letter;
    int code;
  } cases[] = {{'C', kErScsiStatus}, {'D', kErInvalidMoxDevice}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(host_.OpenDrive(c.letter), c.code);
    EXPECT_TRUE(host_.is_open());
    host_.Close();
    EXPECT_EQ(drives_.open_channels(), 0u);
  }
  EXPECT_EQ(drives_.board('D')->Commands().size(), 1u);  // no attach for a stranger
}

// C and D are removable but are not recognised boards, so E is found first; once E and then F are
// unplugged, 0 comes back, and no probe leaves a channel open.
TEST_F(HostOnDrivesTest, FindFirstDeviceReturnsTheFirstBoardAndLeavesNothingOpen) {
  EXPECT_EQ(FindFirstDevice(drives_, clock_), 'E');
  EXPECT_EQ(drives_.open_channels(), 0u);
  drives_.Unplug('E');
  EXPECT_EQ(FindFirstDevice(drives_, clock_), 'F');
  drives_.Unplug('F');
  EXPECT_EQ(FindFirstDevice(drives_, clock_), 0);
  EXPECT_EQ(drives_.open_channels(), 0u);
}

}  // namespace
}  // namespace tarnbell
