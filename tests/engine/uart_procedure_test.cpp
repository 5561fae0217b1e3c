// The UART partition write against a simulated board behind a pseudo-terminal, with the engine's
// real serial port and reader thread; waits run on a fake clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/upgrade_engine.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "protocol/command_request.h"
#include "serial/serial_command_transport.h"
#include "sim/pty_board.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

using testing::MessageLog;
using testing::TempDir;

// Descriptors of this process that are open on `path`.
int DescriptorsOn(const std::string& path) {
  // Counts the entries of /proc/self/fd whose link target equals `path`. The error_code overload
  // returns an empty path instead of throwing if a descriptor closes while the folder is being
  // read.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

// Each test starts a fresh simulated board behind a pseudo-terminal, and StartBoard can restart it
// with a fault plan.
class UartProcedureTest : public ::testing::Test {
 protected:
  UartProcedureTest() { StartBoard({}); }

  void StartBoard(FaultPlan faults) {
    // The old pty holds a reference to *board_, so it is released before board_ is replaced.
    pty_.reset();
    SimBoardConfig config;
    config.opcode = kOpcodeSerial;
    config.clock = &clock_;
    config.faults = std::move(faults);
    board_ = std::make_unique<SimBoard>(config);
    pty_ = std::make_unique<PtyBoard>(*board_);
    ASSERT_TRUE(pty_->Start());
    record_ = std::make_unique<SettingsRecord>();
    // A new record each time, so paths changed by an earlier case do not carry over.
    ResetToNewDocument(*record_);
    StoreTextCut(record_->uartnp.wrloader_path, dir_.Write("wrloader.bin", loader_));
    // The result is asserted, so a port path that cannot be stored stops the setup. An assertion
    // here only leaves StartBoard.
    ASSERT_TRUE(StoreText(record_->uartnp.serial_port, pty_->slave_path()));
  }

  std::unique_ptr<UpgradeEngine> MakeEngine() {
    auto engine = std::make_unique<UpgradeEngine>(drives_, clock_);
    // No layout is attached because the UART procedure burns no package.
    engine->Attach(record_.get(), nullptr);
    return engine;
  }

  // Only texts delivered on the test's own thread, which runs the procedure. Board console text
  // arriving from the reader thread is left out.
  std::vector<std::string> ProcedureTexts() const {
    return log_.TextsFrom(std::this_thread::get_id());
  }

  TempDir dir_;
  FakeClock clock_;
  SimulatedDrives drives_{clock_};
  const std::vector<uint8_t> loader_ = testing::PatternBytes(0x14000, 3);
  std::unique_ptr<SimBoard> board_;
  std::unique_ptr<PtyBoard> pty_;
  std::unique_ptr<SettingsRecord> record_;
  MessageLog log_;
};

// Prints console text from the board once the port is open and lets the procedure go on only
// when that text has reached the callback from the reader thread.
struct ChatterProbe {
  // The log and pty are borrowed; the probe owns neither.
  ChatterProbe(MessageLog* messages, PtyBoard* board, std::string text)
      : log(messages), pty(board), chatter(std::move(text)) {}

  // On the reader thread, console text is appended and any waiter is woken. On the procedure
  // thread, the "open success" message makes the board print the chatter. The procedure thread
  // then waits up to 20 seconds until at least that many console bytes have arrived. The lock is
  // released around PrintConsole so the reader thread can take the mutex meanwhile.
  static void Callback(void* user_data, const char* text) {
    auto* probe = static_cast<ChatterProbe*>(user_data);
    MessageLog::Callback(probe->log, text);
    std::unique_lock lock(probe->mutex);
    if (std::this_thread::get_id() != probe->procedure_thread) {
      probe->console += text;
      probe->arrived.notify_all();
    } else if (std::string(text).find("open success") != std::string::npos) {
      lock.unlock();
      probe->pty->PrintConsole(probe->chatter);
      lock.lock();
      probe->arrived.wait_for(lock, std::chrono::seconds(20),
                              [&] { return probe->console.size() >= probe->chatter.size(); });
    }
  }

  MessageLog* log;
  PtyBoard* pty;
  std::string chatter;
  // Captured at construction, so the probe must be built on the thread that runs the procedure.
  std::thread::id procedure_thread = std::this_thread::get_id();
  std::mutex mutex;  // protects console
  std::condition_variable arrived;
  std::string console;
};

// Rows 20 and 63 are written in index order. Chatter holding format sequences and escape codes
// must reach the callback byte for byte, with no formatting applied.
TEST_F(UartProcedureTest, WritesRowsAndForwardsConsoleTextUnchanged) {
  const std::string a = dir_.Write("a.img", testing::PatternBytes(0x300, 1));
  const std::string b = dir_.Write("b.img", testing::PatternBytes(0x20, 2));
  testing::SetRawRow(record_->uartnp.partition[20], "0x1000", "0x300", "emmc", a);
  testing::SetRawRow(record_->uartnp.partition[63], "0x80000", "0x1000", "nor", b);
  ChatterProbe probe{&log_, pty_.get(), "100% done %s %n\033[31mred\033[0m\r\n"};

  auto engine = MakeEngine();
  EXPECT_EQ(engine->UartPartitionWrite(&probe, &ChatterProbe::Callback), kEngineOk);
  const std::string port = pty_->slave_path();
  const std::vector<std::string> expected = {
      "[HOST] prepare loader. \r\n",
      "[HOST] " + port + " open success.\r\n",
      "[HOST] upload write-loader to remote.\r\n",
      "[HOST] wait for write-loader ready to burn\r\n",
      "[HOST] writing ofs:0x1000, size:0x300, type:emmc, from " + a + "...\r\n",
      "[HOST] writing ofs:0x80000, size:0x1000, type:nor, from " + b + "...\r\n",
      "[HOST] finished.\r\n"};
  EXPECT_EQ(ProcedureTexts(), expected);
  // Everything from other threads, joined together, is exactly the chatter.
  EXPECT_EQ(log_.JoinedNotFrom(std::this_thread::get_id()), probe.chatter);

  EXPECT_EQ(board_->ReadMemory(board_->load_address(), loader_.size()), loader_);
  // emmc rows land in storage 3 and nor rows in storage 2. Only the 0x20 file bytes of row 63 are
  // compared, not the whole 0x1000 partition.
  EXPECT_EQ(board_->ReadFlash(3, 0x1000, 0x300), testing::PatternBytes(0x300, 1));
  EXPECT_EQ(board_->ReadFlash(2, 0x80000, 0x20), testing::PatternBytes(0x20, 2));
  // The waits add up to 3000 ms on the fake clock, with no real sleep.
  EXPECT_EQ(clock_.TotalSleptMs(), 3000u);
  EXPECT_TRUE(board_->Violations().empty());
}

// Even with no enabled row, the write-loader is sent and the board is left running it, with no
// burn recorded.
TEST_F(UartProcedureTest, NoEnabledRowStillLoadsAndReconnects) {
  auto engine = MakeEngine();
  EXPECT_EQ(engine->UartPartitionWrite(&log_, &MessageLog::Callback), kEngineOk);
  EXPECT_EQ(ProcedureTexts().back(), "[HOST] finished.\r\n");
  EXPECT_EQ(board_->state(), SimBoardState::kWriteLoader);
  EXPECT_TRUE(board_->Burns().empty());
}

// The board never answers the chip-id command. With a 30 ms phase limit the engine makes exactly 8
// identify calls and then reports the timeout, on a line ending in "\n" alone.
TEST_F(UartProcedureTest, SilentBoardGivesUpAfterEightConnectCalls) {
  FaultPlan silent;
  silent.transport_faults = {{{kCmdGetChipId, 0}, SimTransportFault::kSilence, 0}};
  StartBoard(silent);
  auto engine = MakeEngine();
  engine->SetSerialPhaseLimitMs(30);
  EXPECT_EQ(engine->UartPartitionWrite(&log_, &MessageLog::Callback), kEngineUartFailed);
  EXPECT_EQ(ProcedureTexts().back(), "[HOST][ERR] ConnectToDevice er=ER_RETURN_TIMEOUT\n");
  int identify_calls = 0;
  for (const SimCommandRecord& command : board_->Commands()) {
    identify_calls += command.sub_command == kCmdGetChipId;
  }
  EXPECT_EQ(identify_calls, 8);
}

TEST_F(UartProcedureTest, FilesThatCannotBeRead) {
  // A directory passes the checks (it exists and has a size) but cannot be read.
  const std::string folder = dir_.path().string();
  struct Case {
    const char* name;
    bool loader_is_folder;
    std::string message;
  };
  const Case cases[] = {
      {"write-loader", true, "[HOST] cannot open file: " + folder + "\r\n"},
      {"row file", false, "[HOST] cannot open file: " + folder + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh board and record for each case, so the write-loader path from the first case is
    // reset.
    StartBoard({});
    if (c.loader_is_folder) StoreTextCut(record_->uartnp.wrloader_path, folder);
    // The row's file is a folder in both cases. Its large size keeps the size check from stopping
    // the row, so the failure comes from opening it; in the first case the write-loader fails
    // first with the same message.
    testing::SetRawRow(record_->uartnp.partition[0], "0x0", "0x10000000", "nand", folder);
    MessageLog log;
    auto engine = MakeEngine();
    EXPECT_EQ(engine->UartPartitionWrite(&log, &MessageLog::Callback), kEngineBadPath);
    EXPECT_EQ(log.TextsFrom(std::this_thread::get_id()).back(), c.message);
  }
}

// Both ports fail at open with the same result code, log line and error text.
TEST_F(UartProcedureTest, PortThatCannotBeOpened) {
  // A missing port, and a device that is no terminal ("null" is /dev/null).
  for (const char* port : {"/dev/tarnbell-no-such-port", "null"}) {
    SCOPED_TRACE(port);
    StoreTextCut(record_->uartnp.serial_port, port);
    MessageLog log;
    auto engine = MakeEngine();
    EXPECT_EQ(engine->UartPartitionWrite(&log, &MessageLog::Callback), kEngineComOpenFailed);
    EXPECT_EQ(log.TextsFrom(std::this_thread::get_id()).back(),
              std::string("[HOST][ERR] ") + port + " open failed.\r\n");
    EXPECT_EQ(std::string(engine->GetErrorText()), std::string("cannot open ") + port);
  }
}

// After a successful run the port stays open, using one more descriptor on the slave. Destroying
// the engine closes it.
TEST_F(UartProcedureTest, PortStaysOpenUntilTheEngineIsDestroyed) {
  const int before = DescriptorsOn(pty_->slave_path());
  auto engine = MakeEngine();
  ASSERT_EQ(engine->UartPartitionWrite(&log_, &MessageLog::Callback), kEngineOk);
  EXPECT_TRUE(engine->serial().IsOpen());
  EXPECT_EQ(DescriptorsOn(pty_->slave_path()), before + 1);
  engine.reset();
  EXPECT_EQ(DescriptorsOn(pty_->slave_path()), before);
}

}  // namespace
}  // namespace tarnbell
