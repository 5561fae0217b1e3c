// The USB procedures against simulated boards: messages and flash contents byte for byte, the
// reconnect wait on a fake clock, the package shared by the boards of a run, and runs that
// leave nothing in the working directory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/package_cache.h"
#include "engine/upgrade_engine.h"
#include "fixtures/package_builder.h"
#include "fixtures/sim_plug.h"
#include "fixtures/temp_dir.h"
#include "fixtures/unwritten_fifo.h"
#include "fixtures/upgrade_fixture.h"
#include "image/flash_layout.h"
#include "image/pack.h"
#include "protocol/command_request.h"
#include "protocol/command_transport.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

using testing::MessageLog;
using testing::TempDir;

// Counts how often each letter's drive is looked at (one IsRemovable per OpenDrive).
class CountingDrives : public DriveAccess {
 public:
  // Forwards every call to `inner` and only counts IsRemovable calls.
  explicit CountingDrives(DriveAccess& inner) : inner_(inner) {}
  uint32_t PresentMask() override { return inner_.PresentMask(); }
  bool IsRemovable(char letter) override {
    ++looks_;
    return inner_.IsRemovable(letter);
  }
  std::unique_ptr<ScsiChannel> Open(char letter, int* error) override {
    return inner_.Open(letter, error);
  }
  uint32_t looks() const { return looks_.load(); }

 private:
  DriveAccess& inner_;
  // Atomic because engines on several threads look at drives at once.
  std::atomic<uint32_t> looks_{0};  // IsRemovable calls, from any thread
};

class UsbProcedureTest : public ::testing::Test {
 protected:
  // A 0x18000-byte write-loader is stored for partition writes, and the package is loaded from
  // pack.bin. One board is plugged at E before each test.
  UsbProcedureTest() {
    firmware_ = testing::MakeSampleFirmware();
    const std::string bin = dir_.Write("pack.bin", firmware_.package);
    const std::string loader = dir_.Write("wrloader.bin", testing::PatternBytes(0x18000, 9));
    EXPECT_EQ(layout_.open_all_in_one(bin.c_str()), kLayoutOk);
    record_ = testing::UpgradeRecord(firmware_, bin, loader);
    StoreTextCut(record_->usbnp.wrloader_path, loader);
    board_ = Plug('E');
  }

  ~UsbProcedureTest() override {
    // No run leaves a package (or anything else) in the working directory, nor an open drive,
    // whatever its outcome.
    for (const std::string& name : dir_.List()) EXPECT_NE(name.rfind("tmp", 0), 0u) << name;
    EXPECT_EQ(drives_.open_channels(), 0u);
  }

  std::shared_ptr<SimBoard> Plug(char letter, FaultPlan faults = {}) {
    return testing::PlugSimBoard(drives_, letter, clock_, std::move(faults));
  }

  // A fresh engine per call, built on counting_ so drive looks are counted.
  int Upgrade(char letter = 'E') {
    UpgradeEngine engine(counting_, clock_);
    engine.Attach(record_.get(), &layout_);
    return engine.UsbUpgrade(&log_, &MessageLog::Callback, letter);
  }

  int PartitionWrite(char letter = 'E') {
    UpgradeEngine engine(counting_, clock_);
    engine.Attach(record_.get(), &layout_);
    return engine.UsbPartitionWrite(&log_, &MessageLog::Callback, letter);
  }

  std::string Image(const char* name, size_t size, uint8_t seed) {
    return dir_.Write(name, testing::PatternBytes(size, seed));
  }

  // Every partition of the sample package must be in storage 1 at its offset. Only its own data
  // length is compared.
  void ExpectPackageBurnt(SimBoard& board) {
    for (size_t id = 0; id < firmware_.partitions.size(); ++id) {
      SCOPED_TRACE(id);
      const std::vector<uint8_t>& data = firmware_.data[id];
      EXPECT_EQ(board.ReadFlash(1, firmware_.partitions[id].offset, data.size()), data);
    }
    EXPECT_TRUE(board.Violations().empty());
  }

  TempDir dir_;
  // Makes dir_ the working directory, so the destructor's listing shows anything a run wrote
  // there.
  testing::CurrentDirGuard cwd_{dir_.path()};
  FakeClock clock_;
  SimulatedDrives drives_{clock_};
  CountingDrives counting_{drives_};
  testing::SampleFirmware firmware_;
  FlashLayout layout_;
  std::unique_ptr<SettingsRecord> record_;
  std::shared_ptr<SimBoard> board_;
  MessageLog log_;
};

// The texts of a successful upgrade, in order.
const std::vector<std::string> kUpgradeMessages = {"prepare all-in-one bin",
                                                   "connecting...",
                                                   "prepare write-loader",
                                                   "upload write-loader to remote",
                                                   "wait for write-loader ready",
                                                   "upload all-in-one to remote",
                                                   "finish"};

TEST_F(UsbProcedureTest, UpgradeHandsTheAssembledPackageToTheWriteLoader) {
  EXPECT_EQ(Upgrade(), kEngineOk);
  EXPECT_EQ(log_.Texts(), kUpgradeMessages);
  ExpectPackageBurnt(*board_);
  EXPECT_EQ(board_->state(), SimBoardState::kWriteLoader);
  // The reconnect wait after the write-loader is 500 ms on the fake clock.
  EXPECT_EQ(clock_.TotalSleptMs(), 500u);
}

TEST_F(UsbProcedureTest, UpgradeNeedsNoWritableWorkingDirectory) {
  // A working directory that is read-only and, so that not even root can write there, gone.
  const std::filesystem::path gone = dir_.path() / "gone";
  std::filesystem::create_directory(gone);
  testing::CurrentDirGuard inside(gone);
  std::filesystem::permissions(
      gone, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::filesystem::remove(gone);
  struct Case {
    const char* name;
    uint64_t in_memory_limit;  // 0: the package goes to an unnamed file
  };
  for (const Case& c : {Case{"package in memory", UpgradeEngine::kPackageInMemoryLimit},
                        Case{"package in a file", 0}}) {
    SCOPED_TRACE(c.name);
    board_ = Plug('E');
    PackageCache cache(c.in_memory_limit);
    MessageLog log;
    UpgradeEngine engine(drives_, clock_);
    engine.Attach(record_.get(), &layout_);
    engine.SetPackageCache(&cache);
    EXPECT_EQ(engine.UsbUpgrade(&log, &MessageLog::Callback, 'E'), kEngineOk);
    EXPECT_EQ(log.Texts(), kUpgradeMessages);
    ExpectPackageBurnt(*board_);
    // What was sent can be read back, for a record of it.
    const std::shared_ptr<const AssembledPackage>& sent = engine.sent_package();
    ASSERT_NE(sent, nullptr);
    std::vector<uint8_t> bytes(sent->size());
    ASSERT_TRUE(sent->ReadAt(0, bytes.data(), bytes.size()));
    EXPECT_EQ(board_->ReadMemory(board_->buffer_address(), static_cast<uint32_t>(bytes.size())),
              bytes);
  }
}

TEST_F(UsbProcedureTest, EightBoardsReceiveOnePackageAssembledOnce) {
  // What every board must receive, built the plain way into a folder of its own.
  TempDir reference_dir;
  const std::string reference_path = reference_dir.File("reference.bin");
  {
    UpgradeEngine engine(drives_, clock_);
    engine.Attach(record_.get(), &layout_);
    ASSERT_EQ(engine.make_package_file(reference_path.c_str()), kEngineOk);
  }
  const std::vector<uint8_t> reference = testing::ReadFileBytes(reference_path);

  PackageCache cache(0);  // in an unnamed file, read back by every board
  constexpr int kBoards = 8;
  std::vector<std::shared_ptr<SimBoard>> boards;
  // Boards E to L, one per thread.
  for (int i = 0; i < kBoards; ++i) boards.push_back(Plug(static_cast<char>('E' + i)));
  std::vector<MessageLog> logs(kBoards);
  std::vector<int> results(kBoards, -1);
  std::vector<std::thread> workers;
  for (int i = 0; i < kBoards; ++i) {
    workers.emplace_back([&, i] {
      UpgradeEngine engine(drives_, clock_);
      engine.Attach(record_.get(), &layout_);
      engine.SetPackageCache(&cache);
      results[i] = engine.UsbUpgrade(&logs[i], &MessageLog::Callback, static_cast<char>('E' + i));
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Eight engines share one cache, and the package is assembled only once.
  EXPECT_EQ(cache.assemblies(), 1u);
  for (int i = 0; i < kBoards; ++i) {
    SCOPED_TRACE(static_cast<char>('E' + i));
    EXPECT_EQ(results[i], kEngineOk);
    EXPECT_EQ(logs[i].Texts(), kUpgradeMessages);
    SimBoard& board = *boards[static_cast<size_t>(i)];
    EXPECT_EQ(board.ReadMemory(board.buffer_address(), static_cast<uint32_t>(reference.size())),
              reference);
    ExpectPackageBurnt(board);
  }
}

// The second run with an unchanged replacement reuses the cached package. Rewriting it with new
// bytes at the same size and a later time forces a second assembly.
TEST_F(UsbProcedureTest, ChangedPartitionFileIsAssembledAgainUnchangedIsNot) {
  const auto& kernel = firmware_.partitions[3];
  const std::string replacement = Image("kernel.bin", 0x900, 41);
  StoreTextCut(record_->flash_partition[3].user_file, replacement);
  PackageCache cache;
  auto run = [&] {
    board_ = Plug('E');
    UpgradeEngine engine(drives_, clock_);
    engine.Attach(record_.get(), &layout_);
    engine.SetPackageCache(&cache);
    // A null log and callback are accepted.
    EXPECT_EQ(engine.UsbUpgrade(nullptr, nullptr, 'E'), kEngineOk);
  };
  run();
  run();
  EXPECT_EQ(cache.assemblies(), 1u);
  EXPECT_EQ(board_->ReadFlash(1, kernel.offset, 0x900), testing::PatternBytes(0x900, 41));

  // Same size, new bytes, a later modification time.
  const auto stamp = std::filesystem::last_write_time(replacement);
  Image("kernel.bin", 0x900, 42);
  // The time is moved 2 seconds past the old stamp, so size and time together show a change even
  // though the size did not.
  std::filesystem::last_write_time(replacement, stamp + std::chrono::seconds(2));
  run();
  EXPECT_EQ(cache.assemblies(), 2u);
  EXPECT_EQ(board_->ReadFlash(1, kernel.offset, 0x900), testing::PatternBytes(0x900, 42));
}

TEST_F(UsbProcedureTest, PartitionImageLargerThanTheStagingBufferStreamsWhole) {
  // Two whole staging buffers plus 0x1235 bytes, so the image streams as two full pieces and a
  // partial third.
  const size_t size = 2 * CommandTransport::kStagingBytes + 0x1235;
  const std::string image = Image("big.img", size, 7);
  testing::SetRawRow(record_->usbnp.partition[0], "0x0", "0x1000000", "emmc", image);
  EXPECT_EQ(PartitionWrite(), kEngineOk);
  EXPECT_EQ(board_->ReadFlash(3, 0, size), testing::PatternBytes(size, 7));
  EXPECT_TRUE(board_->Violations().empty());
}

TEST_F(UsbProcedureTest, WriteLoaderThatComesBackOnTheFifthAttempt) {
  FaultPlan late;
  // The write-loader's drive is not back for 4 attempts and returns on the fifth.
  late.loader_late_attempts = 4;
  board_ = Plug('E', late);
  EXPECT_EQ(Upgrade(), kEngineOk);
  // One look before the run plus five while reconnecting. The four failed attempts add 4 × 1000 ms
  // to the 500 ms wait.
  EXPECT_EQ(counting_.looks(), 1u + 5u);
  EXPECT_EQ(clock_.TotalSleptMs(), 500u + 4 * 1000u);
  ExpectPackageBurnt(*board_);
}

TEST_F(UsbProcedureTest, WriteLoaderThatNeverComesBack) {
  FaultPlan gone;
  gone.loader_never_back = true;
  board_ = Plug('E', gone);
  // After five looks and five 1000 ms waits the reconnect gives up. The log holds the first five
  // upgrade messages and then the reconnect error.
  EXPECT_EQ(Upgrade(), kEngineUsbFailed);
  EXPECT_EQ(counting_.looks(), 1u + 5u);
  EXPECT_EQ(clock_.TotalSleptMs(), 500u + 5 * 1000u);
  std::vector<std::string> expected(kUpgradeMessages.begin(), kUpgradeMessages.begin() + 5);
  expected.push_back("[E:\\] Reconnecting er=ER_NOT_REMOVABLE\r\n");
  EXPECT_EQ(log_.Texts(), expected);
}

// Every case fails with kEngineUsbFailed, and its last message names the step that failed.
TEST_F(UsbProcedureTest, UpgradeFailuresOnTheWay) {
  struct Case {
    const char* name;
    FaultPlan faults;
    bool plugged;
    std::string last_message;
  };
  FaultPlan rejecting;
  rejecting.reject_image = true;
  FaultPlan refusing_loader;
  refusing_loader.failing_commands = {{kCmdLoadLoader, 1}};
  // The rejection never arrives: its missing bytes must not read as "accepted".
  FaultPlan verdict_cut = rejecting;
  verdict_cut.transport_faults = {{{kCmdCheckImage, 0}, SimTransportFault::kShortData, 0}};
  FaultPlan wrapping_buffer;
  wrapping_buffer.buffer_address_answer = 0xFFFFFF00;  // the package is longer than 256 bytes
  const Case cases[] = {
      {"no board", {}, false, "failed to connect, msdc_er=ER_NOT_REMOVABLE\r\n"},
      {"loader refused", refusing_loader, true, "[E:\\] SendWriteLoader er=ER_SCSI_STATUS\r\n"},
      {"package rejected", rejecting, true, "[E:\\] SendUboot er=ER_INVALID_UBOOT\r\n"},
      {"verdict cut short", verdict_cut, true, "[E:\\] SendUboot er=ER_SHORT_RETURN_DATA\r\n"},
      {"buffer address wraps", wrapping_buffer, true,
       "[E:\\] SendUboot er=ER_BUFFER_ADDR_WRAP\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plugged) {
      board_ = Plug('E', c.faults);
    } else {
      // Unplugging E makes the first connect fail. Later cases plug a new board there.
      drives_.Unplug('E');
    }
    MessageLog log;
    UpgradeEngine engine(drives_, clock_);
    engine.Attach(record_.get(), &layout_);
    EXPECT_EQ(engine.UsbUpgrade(&log, &MessageLog::Callback, 'E'), kEngineUsbFailed);
    EXPECT_EQ(log.Texts().back(), c.last_message);
  }
}

// With no package loaded the upgrade fails before any message or board command.
TEST_F(UsbProcedureTest, UpgradeWithoutPackageReportsNothing) {
  FlashLayout empty;
  UpgradeEngine engine(drives_, clock_);
  engine.Attach(record_.get(), &empty);
  EXPECT_EQ(engine.UsbUpgrade(&log_, &MessageLog::Callback, 'E'), kEngineInvalidPackage);
  EXPECT_TRUE(log_.Texts().empty());
  EXPECT_STREQ(engine.GetErrorText(), "invalid all-in-one. (wrong bin path?)");
  EXPECT_TRUE(board_->Commands().empty());
}

// A missing replacement stops the upgrade before anything is sent to the board.
TEST_F(UsbProcedureTest, UpgradeStopsWhenAPartitionHasNoData) {
  StoreTextCut(record_->flash_partition[2].user_file, "missing.bin");
  EXPECT_EQ(Upgrade(), kEngineNoPartitionData);
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{
                              "[ERR] on partition 'uboot', unable to open file: 'missing.bin'"});
  EXPECT_TRUE(board_->Commands().empty());
}

// Rows are burnt in index order, 2 then 5. Row 5's offset "0x10zz" is read as 0x10, and type
// "NAND" is logged as auto and burnt to storage 0.
TEST_F(UsbProcedureTest, PartitionWriteBurnsEnabledRowsInOrder) {
  const std::string a = Image("a.img", 0x1800, 1), b = Image("b.img", 0x20, 2);
  testing::SetRawRow(record_->usbnp.partition[2], "0x200000", "0x1800", "nor", a);
  testing::SetRawRow(record_->usbnp.partition[5], "0x10zz", "0x100", "NAND", b);
  EXPECT_EQ(PartitionWrite(), kEngineOk);
  const std::vector<std::string> expected = {
      "[E:\\] connecting...\r\n",
      "[E:\\] prepare write-loader.\r\n",
      "[E:\\] upload write-loader to remote.\r\n",
      "[E:\\] wait for write-loader ready to burn\r\n",
      "[E:\\] writing ofs:0x200000, size:0x1800, type:nor, from " + a + "...\r\n",
      "[E:\\] writing ofs:0x10, size:0x100, type:auto, from " + b + "...\r\n",
      "[E:\\] finished.\r\n"};
  EXPECT_EQ(log_.Texts(), expected);

  const std::vector<SimBurn> burns = board_->Burns();
  ASSERT_EQ(burns.size(), 2u);
  EXPECT_EQ(burns[0].storage, 2u);
  EXPECT_EQ(burns[0].partition_size, 0x1800u);
  EXPECT_EQ(burns[1].storage, 0u);  // "NAND" is not "nand"
  EXPECT_EQ(board_->ReadFlash(2, 0x200000, 0x1800), testing::PatternBytes(0x1800, 1));
  EXPECT_EQ(board_->ReadFlash(0, 0x10, 0x20), testing::PatternBytes(0x20, 2));
  EXPECT_TRUE(board_->Violations().empty());
}

// The first flash write fails, so no burn is recorded and row 5 is never sent.
TEST_F(UsbProcedureTest, FailingFlashWriteLeavesLaterRowsUnwritten) {
  testing::SetRawRow(record_->usbnp.partition[2], "0x0", "0x100", "nand", Image("a", 0x10, 1));
  testing::SetRawRow(record_->usbnp.partition[5], "0x1000", "0x100", "nand", Image("b", 0x10, 2));
  FaultPlan failing;
  failing.failing_commands = {{kCmdFlashWrite, 1}};
  board_ = Plug('E', failing);
  EXPECT_EQ(PartitionWrite(), kEngineUsbFailed);
  EXPECT_EQ(log_.Texts().back(), "[E:\\] FlashWrite er=ER_SCSI_STATUS\r\n");
  EXPECT_TRUE(board_->Burns().empty());
  int flash_writes = 0;
  for (const SimCommandRecord& command : board_->Commands()) {
    flash_writes += command.sub_command == kCmdFlashWrite;
  }
  EXPECT_EQ(flash_writes, 1);  // row 5 was never sent
}

TEST_F(UsbProcedureTest, PartitionSourceThatCannotBeRead) {
  // A directory passes the existence test but cannot be read as an image.
  testing::SetRawRow(record_->usbnp.partition[0], "0x0", "0x100000", "nand", dir_.path().string());
  EXPECT_EQ(PartitionWrite(), kEngineBadPath);
  EXPECT_EQ(log_.Texts().back(), "[E:\\] cannot open file: " + dir_.path().string() + "\r\n");
}

TEST_F(UsbProcedureTest, FifoInsteadOfAFileFailsAtOnceWithTheCannotOpenMessage) {
  // A FIFO no one writes to: each case must fail within a second with the cannot-open message
  // instead of waiting on it.
  testing::UnwrittenFifo fifo(dir_.File("p"));
  const std::string& p = fifo.path();
  struct Case {
    const char* name;
    bool partition_write;
    std::string message;
  };
  const Case cases[] = {
      {"write-loader", false, "[E:\\] cannot open file: " + p + "\r\n"},
      {"replacement file", false, "[ERR] on partition 'uboot', unable to open file: '" + p + "'"},
      {"partition-write write-loader", true, "[E:\\] cannot open file: " + p + "\r\n"},
      {"partition-write row", true, "[E:\\] cannot open file: " + p + "\r\n"},
  };
  // A copy of the prepared record is restored before each case, so only one field differs.
  const std::unique_ptr<SettingsRecord> written = std::make_unique<SettingsRecord>(*record_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *record_ = *written;
    const std::string name = c.name;
    if (name == "write-loader") StoreTextCut(record_->usb.wrloader_path, p);
    if (name == "replacement file") StoreTextCut(record_->flash_partition[2].user_file, p);
    if (name == "partition-write write-loader") StoreTextCut(record_->usbnp.wrloader_path, p);
    if (c.partition_write) {
      // In the partition-write cases row 0 always exists, holding either the FIFO or a plain
      // 0x100-byte image.
      const std::string row = name == "partition-write row" ? p : Image("a.img", 0x100, 1);
      testing::SetRawRow(record_->usbnp.partition[0], "0x0", "0x100", "nand", row);
    }
    board_ = Plug('E');
    MessageLog log;
    UpgradeEngine engine(drives_, clock_);
    engine.Attach(record_.get(), &layout_);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(c.partition_write ? engine.UsbPartitionWrite(&log, &MessageLog::Callback, 'E')
                                : engine.UsbUpgrade(&log, &MessageLog::Callback, 'E'),
              kEngineOk);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(log.Texts().empty());
    EXPECT_EQ(log.Texts().back(), c.message);
  }
}

// Row 3 is reported as "No.03". Each failure gives its text both as the error text and as one
// "[ERR] " log line, while a pass logs nothing.
TEST_F(UsbProcedureTest, PartitionRowCheck) {
  const std::string file = Image("f.img", 0x100, 3);
  struct Case {
    const char* offset;
    const char* size;
    std::string path;
    int result;
    std::string error_text;
  };
  const Case cases[] = {
      {"", "0x100", file, kEngineBadOffset, "No.03 offset cannot be empty.\r\n"},
      {"0X1000", "0x100", file, kEngineBadOffset,
       "No.03 offset format is invalid, must be 0x????????.\r\n"},
      {"0xzz", "0x100", file, kEngineBadOffset, "No.03 failed to parse offset.\r\n"},
      // Only hexadecimal digits follow "0x": no sign, no white space, nothing beyond 64 bits.
      {"0x-1000", "0x100", file, kEngineBadOffset, "No.03 failed to parse offset.\r\n"},
      {"0x+1000", "0x100", file, kEngineBadOffset, "No.03 failed to parse offset.\r\n"},
      {"0x 1000", "0x100", file, kEngineBadOffset, "No.03 failed to parse offset.\r\n"},
      {"0x10000000000000000", "0x100", file, kEngineBadOffset, "No.03 failed to parse offset.\r\n"},
      {"0x0", "0x-100", file, kEngineBadSize, "No.03 failed to parse size.\r\n"},
      {"0x0", "0x\t100", file, kEngineBadSize, "No.03 failed to parse size.\r\n"},
      {"0x0", "", file, kEngineBadSize, "No.03 size cannot be empty.\r\n"},
      {"0x0", "100", file, kEngineBadSize, "No.03 size format is invalid, must be 0x????????.\r\n"},
      {"0x0", "0x", file, kEngineBadSize, "No.03 failed to parse size.\r\n"},
      {"0x0", "0x100", "", kEngineBadPath, "No.03 path cannot be empty.\r\n"},
      {"0x0", "0x100", "nope.img", kEngineBadPath, "No.03 nope.img is not existing.\r\n"},
      {"0x0", "0xFF", file, kEngineBadSize, "No.03 partition size (0xFF) < file size (0x100).\r\n"},
      {"0x0", "0x100", file, kEngineOk, ""},    // exactly as large as its file
      {"0x0", "0x100zz", file, kEngineOk, ""},  // characters after the digits are ignored
      {"0x0000000FFFFFFFFFFFFFFFF", "0x100", file, kEngineOk, ""},  // 64 bits after zeros
  };
  // Rows that are not enabled are never looked at, however they are filled.
  testing::SetRawRow(record_->usbnp.partition[1], "", "", "", "");
  // Row 1 is blank but disabled, so it never fails the check.
  record_->usbnp.partition[1].en = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.offset) + " " + c.size + " " + c.path);
    testing::SetRawRow(record_->usbnp.partition[3], c.offset, c.size, "nand", c.path);
    MessageLog log;
    UpgradeEngine engine(drives_, clock_);
    engine.Attach(record_.get(), &layout_);
    EXPECT_EQ(engine.CheckUsbPartitionWrite(&log, &MessageLog::Callback), c.result);
    if (c.result != kEngineOk) {
      EXPECT_EQ(engine.GetErrorText(), c.error_text);
      EXPECT_EQ(log.Texts(), std::vector<std::string>{"[ERR] " + c.error_text});
    } else {
      EXPECT_TRUE(log.Texts().empty());
    }
  }
}

TEST_F(UsbProcedureTest, EveryLetterUpgradesAtOnce) {
  std::vector<std::shared_ptr<SimBoard>> boards;
  // All 26 letters, A to Z, each with its own board.
  for (char letter = 'A'; letter <= 'Z'; ++letter) boards.push_back(Plug(letter));
  std::vector<int> results(boards.size(), -1);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < boards.size(); ++i) {
    workers.emplace_back([&, i] {
      // No cache is set here, so each engine assembles on its own from the shared layout.
      UpgradeEngine engine(drives_, clock_);  // one engine per board, shared record and package
      engine.Attach(record_.get(), &layout_);
      results[i] = engine.UsbUpgrade(nullptr, nullptr, static_cast<char>('A' + i));
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (size_t i = 0; i < boards.size(); ++i) {
    SCOPED_TRACE(static_cast<char>('A' + i));
    EXPECT_EQ(results[i], kEngineOk);
    ExpectPackageBurnt(*boards[i]);
  }
}

}  // namespace
}  // namespace tarnbell
