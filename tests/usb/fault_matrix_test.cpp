// Every way a board can misbehave, through the Linux drive backend under umockdev: a faulty board
// on sde beside a healthy one on sdf, a fixed sda that is never to be opened, and the runs layer
// in process. Each row checks the run's result and last message, the failing command in its
// Finished event, and that nothing is left behind: no file, descriptor or thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "engine/result_codes.h"
#include "fixtures/file_override.h"
#include "fixtures/mock_sg_disk.h"
#include "fixtures/mock_testbed.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "image/flash_layout.h"
#include "protocol/command_request.h"
#include "protocol/device_error.h"
#include "runs/board_session.h"
#include "sim/sim_board.h"
#include "usb/drive_access_linux.h"

namespace tarnbell {
namespace {

// Besides the removable sde of the testbed and the fixed sda: a second removable sdf (the
// healthy board) and a removable sdg.
constexpr char kMoreDisks[] =
    "P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdf\n"
    "N: sdf\n"
    "E: DEVNAME=/dev/sdf\n"
    "E: SUBSYSTEM=block\n"
    "E: DEVTYPE=disk\n"
    "E: MAJOR=8\n"
    "E: MINOR=80\n"
    "A: removable=1\\n\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/host8/target8:0:0/8:0:0:0/block/sdg\n"
    "N: sdg\n"
    "E: DEVNAME=/dev/sdg\n"
    "E: SUBSYSTEM=block\n"
    "E: DEVTYPE=disk\n"
    "E: MAJOR=8\n"
    "E: MINOR=96\n"
    "A: removable=1\\n\n";

// Used on /proc/self/fd and /proc/self/task; a descriptor the iteration itself holds is counted in
// every call alike, so counts taken this way compare with each other.
int CountEntries(const char* dir) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

// The count of `dir` once it has come back to `expected`, or after 10 s (a loaded machine is slow
// to end threads). umockdev's own thread closes its side of a node's socket a moment after the
// program closed the node.
int CountSettledTo(const char* dir, int expected) {
  int count = CountEntries(dir);
  // At most 1000 waits of 10 ms each; if the count never returns, the last reading is handed back
  // so the failing expectation shows it.
  for (int i = 0; i < 1000 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = CountEntries(dir);
  }
  return count;
}

// The count of `dir` once it has stayed the same for 100 ms (a thread of the previous testbed
// may still be ending).
int SteadyCount(const char* dir) {
  int count = CountEntries(dir);
  // `same` counts readings in a row that match the one before; any change resets it. For example
  // 14, 13, 13, ... ends after ten 13s, about 100 ms after the last change.
  for (int same = 0; same < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = CountEntries(dir);
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

// The real backend, with what the kernel does around a board's restart: while the board is
// restarting its disk is gone (each open is one attempt to reach it), and a board that comes
// back as another disk is gone from its old one. Counts the opens of each letter.
class RestartingDrives : public DriveAccess {
 public:
  // Wraps the backend by reference, so `inner` must outlive this object; only Open changes
  // behaviour, and the queries below pass straight through.
  explicit RestartingDrives(DriveAccess& inner) : inner_(inner) {}

  // Writes boards_ without the lock: Open reads it from session threads, so every Watch must come
  // before the first run starts.
  void Watch(char letter, std::shared_ptr<SimBoard> board) {
    boards_[Index(letter)] = std::move(board);
  }
  // After its first restart, the board on `from` is found on `to` only.
  void MoveAfterRestart(char from, char to) {
    // The same board is then shared by both letters; Open turns `to` away until the board's first
    // restart and `from` from then on.
    boards_[Index(to)] = boards_[Index(from)];
    moved_from_ = from;
    moved_to_ = to;
  }
  int opens(char letter) const {
    std::lock_guard lock(mutex_);
    return opens_[Index(letter)];
  }

  // Presence, the removable flag, exclusion and port paths stay the real backend's, so the
  // refusals in Open never hide a disk from these queries.
  uint32_t PresentMask() override { return inner_.PresentMask(); }
  bool IsRemovable(char letter) override { return inner_.IsRemovable(letter); }
  bool IsExcluded(char letter) override { return inner_.IsExcluded(letter); }
  std::string PortPath(char letter) override { return inner_.PortPath(letter); }
  // Each call is counted, refused ones included, so opens('A') shows whether anything even tried
  // the fixed disk.
  std::unique_ptr<ScsiChannel> Open(char letter, int* error) override {
    {
      std::lock_guard lock(mutex_);
      ++opens_[Index(letter)];
    }
    // A letter with no watched board, such as sda or sdg, goes straight to the real node.
    const std::shared_ptr<SimBoard>& board = boards_[Index(letter)];
    if (board) {
      const bool restarted = board->restart_count() > 0;
      // The three refusals are checked in order, and OpenAttempt runs only when neither moved-disk
      // case refuses. For example, after MoveAfterRestart('E', 'G') and one restart, E is refused
      // outright and each open of G uses up one of the board's attempts.
      if ((moved_to_ == letter && !restarted) || (moved_from_ == letter && restarted) ||
          !board->OpenAttempt()) {
        *error = ENOENT;
        return nullptr;
      }
    }
    // The inner backend reaches the umockdev node, so the request is answered by the MockSgDisk
    // attached to that node.
    return inner_.Open(letter, error);
  }

 private:
  // Maps 'A'..'Z' to 0..25 with no range check, so callers must pass an uppercase letter.
  static size_t Index(char letter) { return static_cast<size_t>(letter - 'A'); }

  DriveAccess& inner_;
  std::array<std::shared_ptr<SimBoard>, 26> boards_;  // set before any run
  char moved_from_ = 0;
  char moved_to_ = 0;
  mutable std::mutex mutex_;  // protects opens_
  std::array<int, 26> opens_{};
};

// Keeps only the latest Message text and every Finished event; OnEvent may be called from a
// session's threads, so reads take the same lock and return copies.
class EventLog : public EventSink {
 public:
  void OnEvent(const RunEvent& event) override {
    std::lock_guard lock(mutex_);
    if (const auto* message = std::get_if<Message>(&event)) last_message_ = message->text;
    if (const auto* finished = std::get_if<Finished>(&event)) finished_.push_back(*finished);
  }
  std::string last_message() const {
    std::lock_guard lock(mutex_);
    return last_message_;
  }
  std::vector<Finished> finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  mutable std::mutex mutex_;  // protects the members below
  std::string last_message_;
  std::vector<Finished> finished_;
};

// One row's machine: the testbed with its disks, the boards behind them and the run's files.
struct Bench {
  // Writes the package and a 0x18000-byte loader into the temporary folder; the settings record is
  // built from both paths, which the rows below may later damage.
  Bench() {
    firmware = testing::MakeSampleFirmware();
    bin = dir.Write("pack.bin", firmware.package);
    loader = dir.Write("wrloader.bin", testing::PatternBytes(0x18000, 9));
    record = testing::UpgradeRecord(firmware, bin, loader);
  }
  // Detaches all four nodes before the members are destroyed, so no handler can call into a
  // MockSgDisk that is already gone; the testbed, declared first, is destroyed last.
  ~Bench() {
    for (const char* node : {"/dev/sda", "/dev/sde", "/dev/sdf", "/dev/sdg"}) {
      umockdev_testbed_detach_ioctl(testbed.get(), node, nullptr);
    }
    for (UMockdevIoctlBase* handler : handlers) g_object_unref(handler);
  }

  ::testing::AssertionResult Attach(const char* node, testing::MockSgDisk& disk) {
    // The handler is recorded before attaching, so the destructor releases it even when attaching
    // fails.
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    handlers.push_back(handler);
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(testing::HandleMockSgIoctl), &disk);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed.get(), node, handler, &error)) {
      g_clear_error(&error);
      return ::testing::AssertionFailure() << "cannot attach to " << node;
    }
    return ::testing::AssertionSuccess();
  }

  // Every board runs on the bench's FakeClock and keeps no written data.
  static std::shared_ptr<SimBoard> Board(Clock& clock) {
    SimBoardConfig config;
    config.clock = &clock;
    config.recorded_data_limit = 0;
    config.keep_data = false;
    return std::make_shared<SimBoard>(config);
  }

  ::testing::AssertionResult SetUp() {
    // The first testbed failure is returned as it is, so the assertion message names the record
    // that could not be added.
    if (auto added = testbed.AddDevices(testing::kRemovableSdeRecord); !added) return added;
    if (auto added = testbed.AddDevices(testing::kFixedSdaRecord); !added) return added;
    if (auto added = testbed.AddDevices(kMoreDisks); !added) return added;
    faulty.board = Board(clock);
    healthy.board = Board(clock);
    fixed.board = Board(clock);
    other.board = Board(clock);
    // Only E and F are watched; sda and sdg stay plain nodes unless a row calls Watch or
    // MoveAfterRestart.
    drives.Watch('E', faulty.board);
    drives.Watch('F', healthy.board);
    // Each node gets its own handler and MockSgDisk, so requests to sda land in `fixed`, where the
    // test can check that none arrived.
    for (auto [node, disk] : {std::pair{"/dev/sde", &faulty}, std::pair{"/dev/sdf", &healthy},
                              std::pair{"/dev/sda", &fixed}, std::pair{"/dev/sdg", &other}}) {
      if (auto attached = Attach(node, *disk); !attached) return attached;
    }
    // The layout is opened from the intact package before any row's arrange runs; rows that remove
    // or overwrite the file change only what the run later reads.
    if (layout.open_all_in_one(bin.c_str()) != 0) return ::testing::AssertionFailure() << "package";
    return ::testing::AssertionSuccess();
  }

  // Both jobs point into this bench (settings, layout, drives, clock), so each BoardSession must
  // end before the bench does.
  SessionJob Job(char letter) {
    SessionJob job;
    job.slot = std::string(1, letter);
    job.letter = letter;
    job.settings = record.get();
    job.package = &layout;
    job.drives = &drives;
    job.clock = &clock;
    return job;
  }

  testing::MockTestbed testbed;
  std::vector<UMockdevIoctlBase*> handlers;
  testing::MockSgDisk faulty;   // sde
  testing::MockSgDisk healthy;  // sdf
  testing::MockSgDisk fixed;    // sda: never to be opened
  testing::MockSgDisk other;    // sdg: a removable disk
  FakeClock clock;
  RestartingDrives drives{PlatformDriveAccess()};
  testing::TempDir dir;
  testing::SampleFirmware firmware;
  std::string bin;
  std::string loader;
  std::unique_ptr<SettingsRecord> record;
  FlashLayout layout;
};

// Sets one transport fault on the given occurrence of `command`; `value` is passed to the fault as
// it stands.
FaultPlan Transport(uint8_t command, uint32_t occurrence, SimTransportFault fault,
                    uint32_t value = 0) {
  FaultPlan plan;
  plan.transport_faults = {{{command, occurrence}, fault, value}};
  return plan;
}
FaultPlan Failing(uint8_t command, uint32_t occurrence) {
  FaultPlan plan;
  plan.failing_commands = {{command, occurrence}};
  return plan;
}

// One row of the matrix: how to spoil the bench, then the faulty run's expected code, message
// fragment, failing command and device error.
struct Row {
  const char* name;
  std::function<void(Bench&)> arrange;
  int code;
  const char* last_message;  // part of the run's last message
  uint8_t failed_command;    // 0: no command failed
  int device_error;
  bool without_file_override = false;
  char letter = 'E';  // where the faulty run goes
};

// What a run says when the package it was given can no longer be read.
constexpr char kNoData[] = "data is not available in all-in-one bin";

TEST(FaultMatrix, EveryFaultEndsItsBoardAloneAndLeavesNothingBehind) {
  // The FaultPlan is captured by value, so each row's arrange applies its own copy to the faulty
  // board.
  const auto plan = [](FaultPlan faults) {
    return [faults](Bench& bench) { bench.faulty.board->SetFaultPlan(faults); };
  };
  // A pointer to member picks bin or loader; the file is removed and rewritten under the same name
  // in the bench folder, so the record's path now leads to the new bytes.
  const auto write_file = [](std::string Bench::*file, std::vector<uint8_t> bytes) {
    return [file, bytes](Bench& bench) {
      std::filesystem::remove(bench.*file);
      bench.dir.Write(std::filesystem::path(bench.*file).filename().string(), bytes);
    };
  };
  const auto remove_file = [](std::string Bench::*file) {
    return [file](Bench& bench) { std::filesystem::remove(bench.*file); };
  };
  const auto folder_instead = [](std::string Bench::*file) {
    return [file](Bench& bench) {
      std::filesystem::remove(bench.*file);
      std::filesystem::create_directory(bench.*file);
    };
  };
  // Rows using this also set without_file_override, so the run goes through
  // testing::RunWithoutFileOverride.
  const auto unreadable = [](std::string Bench::*file) {
    return [file](Bench& bench) { ::chmod((bench.*file).c_str(), 0); };
  };
  // Makes the faulty node's transport fail the ioctl with `error`, rather than the board itself.
  // With from_then_on false only that one occurrence fails, and the "tried again" row expects the
  // run to finish.
  const auto errno_at = [](uint8_t command, uint32_t occurrence, int error, bool from_then_on) {
    return [=](Bench& bench) {
      std::lock_guard lock(bench.faulty.mutex);
      bench.faulty.fail_command = command;
      bench.faulty.fail_occurrence = occurrence;
      bench.faulty.fail_errno = error;
      bench.faulty.fail_from_then_on = from_then_on;
    };
  };
  using F = SimTransportFault;
  const Row rows[] = {
      {"chip id fails", plan(Failing(kCmdGetChipId, 0)), kEngineUsbFailed, "failed to connect",
       kCmdGetChipId, kErScsiStatus},
      {"chip id silent", plan(Transport(kCmdGetChipId, 0, F::kSilence)), kEngineUsbFailed,
       "failed to connect", kCmdGetChipId, kErDevIoctl},
      {"chip id short", plan(Transport(kCmdGetChipId, 0, F::kShortData, 2)), kEngineUsbFailed,
       "failed to connect", kCmdGetChipId, kErShortReturnData},
      {"chip id status", plan(Transport(kCmdGetChipId, 0, F::kNonZeroStatus, 2)), kEngineUsbFailed,
       "failed to connect", kCmdGetChipId, kErScsiStatus},
      {"write-loader chunk fails", plan(Failing(kCmdLoadLoader, 2)), kEngineUsbFailed,
       "SendWriteLoader", kCmdLoadLoader, kErScsiStatus},
      {"write-loader chunk silent", plan(Transport(kCmdLoadLoader, 0, F::kSilence)),
       kEngineUsbFailed, "SendWriteLoader", kCmdLoadLoader, kErDevIoctl},
      {"write-loader chunk status", plan(Transport(kCmdLoadLoader, 2, F::kNonZeroStatus, 4)),
       kEngineUsbFailed, "SendWriteLoader", kCmdLoadLoader, kErScsiStatus},
      {"run fails", plan(Failing(kCmdRun, 0)), kEngineUsbFailed, "SendWriteLoader", kCmdRun,
       kErScsiStatus},
      {"run silent", plan(Transport(kCmdRun, 0, F::kSilence)), kEngineUsbFailed, "SendWriteLoader",
       kCmdRun, kErDevIoctl},
      {"buffer address fails", plan(Failing(kCmdGetBufferAddr, 0)), kEngineUsbFailed, "SendUboot",
       kCmdGetBufferAddr, kErScsiStatus},
      {"buffer address short", plan(Transport(kCmdGetBufferAddr, 0, F::kShortData, 1)),
       kEngineUsbFailed, "SendUboot", kCmdGetBufferAddr, kErShortReturnData},
      {"package chunk fails", plan(Failing(kCmdWriteMemory, 0)), kEngineUsbFailed, "SendUboot",
       kCmdWriteMemory, kErScsiStatus},
      {"package chunk silent", plan(Transport(kCmdWriteMemory, 0, F::kSilence)), kEngineUsbFailed,
       "SendUboot", kCmdWriteMemory, kErDevIoctl},
      {"package chunk errno once, tried again", errno_at(kCmdWriteMemory, 1, EIO, false), kEngineOk,
       "finish", 0, 0},
      {"package chunk errno", errno_at(kCmdWriteMemory, 1, EIO, true), kEngineUsbFailed,
       "SendUboot", kCmdWriteMemory, kErDevIoctl},
      {"image check fails", plan(Failing(kCmdCheckImage, 1)), kEngineUsbFailed, "SendUboot",
       kCmdCheckImage, kErScsiStatus},
      {"image check short", plan(Transport(kCmdCheckImage, 1, F::kShortData, 3)), kEngineUsbFailed,
       "SendUboot", kCmdCheckImage, kErShortReturnData},
      {"image rejected", plan([] {
         FaultPlan faults;
         faults.reject_image = true;
         return faults;
       }()),
       kEngineUsbFailed, "SendUboot er=ER_INVALID_UBOOT", kCmdCheckImage, kErInvalidUboot},
      {"write-loader never back", plan([] {
         FaultPlan faults;
         faults.loader_never_back = true;
         return faults;
       }()),
       kEngineUsbFailed, "Reconnecting er=ER_OPEN_DEV", 0, kErOpenDev},
      {"write-loader back at the fifth attempt", plan([] {
         FaultPlan faults;
         faults.loader_late_attempts = 4;
         return faults;
       }()),
       kEngineOk, "finish", 0, 0},
      {"write-loader back as another disk",
       [](Bench& bench) {
         // The MockSgDisk on sdg is given the same board, so after its restart the board answers
         // only on G while the run keeps waiting for E.
         bench.drives.MoveAfterRestart('E', 'G');
         bench.other.board = bench.faulty.board;
       },
       kEngineUsbFailed, "Reconnecting er=ER_OPEN_DEV", 0, kErOpenDev},
      {"wrong chip id", plan([] {
         FaultPlan faults;
         faults.boot_rom_chip_id = 0x12345678;
         return faults;
       }()),
       kEngineUsbFailed, "ER_IVALID_MOX_DEVICE", kCmdGetChipId, kErInvalidMoxDevice},
      {"unplugged mid-transfer", errno_at(kCmdLoadLoader, 2, ENODEV, true), kEngineUsbFailed,
       "SendWriteLoader er=ER_DEV_IOCTL", kCmdLoadLoader, kErDevIoctl},
      {"package file missing", remove_file(&Bench::bin), kEngineNoPartitionData, kNoData, 0, 0},
      {"package file truncated", write_file(&Bench::bin, std::vector<uint8_t>(100, 0)),
       kEngineNoPartitionData, kNoData, 0, 0},
      {"package file a directory", folder_instead(&Bench::bin), kEngineNoPartitionData, kNoData, 0,
       0},
      {"package file unreadable", unreadable(&Bench::bin), kEngineNoPartitionData, kNoData, 0, 0,
       true},
      {"loader file missing", remove_file(&Bench::loader), kEngineBadPath,
       "invalid WrLoader file path", 0, 0},
      {"loader file a directory", folder_instead(&Bench::loader), kEngineBadPath,
       "cannot open file", 0, 0},
      {"loader file unreadable", unreadable(&Bench::loader), kEngineBadPath, "cannot open file", 0,
       0, true},
      {"a removable disk that is no board",
       [](Bench& bench) {
         // The new board has no clock set and answers with a different opcode; it is watched again
         // so Open sees the board now behind sde.
         SimBoardConfig config;
         config.opcode = kOpcodeSerial;  // it refuses our vendor commands
         bench.faulty.board = std::make_shared<SimBoard>(config);
         bench.drives.Watch('E', bench.faulty.board);
       },
       kEngineUsbFailed, "failed to connect, msdc_er=ER_SCSI_STATUS", kCmdGetChipId, kErScsiStatus},
      {"the run pointed at the fixed disk", [](Bench&) {}, kEngineUsbFailed,
       "failed to connect, msdc_er=ER_NOT_REMOVABLE", 0, kErNotRemovable, false, 'A'},
  };

  // A fresh Bench for each row keeps one row's faults, files and open counts from reaching the
  // next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench bench;
    ASSERT_TRUE(bench.SetUp());
    row.arrange(bench);
    // The file list and the fd and thread counts are taken after arrange and before the sessions
    // start, so only what the run itself leaves behind is compared.
    const std::vector<std::string> files = bench.dir.List();
    const int fds = SteadyCount("/proc/self/fd");
    const int threads = SteadyCount("/proc/self/task");

    EventLog faulty_events;
    EventLog healthy_events;
    // The faulty and healthy sessions run side by side; both are destroyed when the lambda
    // returns, before anything is counted again.
    const auto run = [&] {
      BoardSession faulty(bench.Job(row.letter), faulty_events);
      BoardSession healthy(bench.Job('F'), healthy_events);
      faulty.Wait();
      healthy.Wait();
    };
    if (row.without_file_override) {
      testing::RunWithoutFileOverride(run);
    } else {
      run();
    }

    // Each run must report exactly one Finished event, whatever went wrong.
    const std::vector<Finished> ends = faulty_events.finished();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].code, row.code) << ends[0].error_text;
    EXPECT_NE(faulty_events.last_message().find(row.last_message), std::string::npos)
        << faulty_events.last_message();
    EXPECT_EQ(ends[0].failure.sub_command, row.failed_command);
    EXPECT_EQ(ends[0].failure.device_error, row.device_error);

    const std::vector<Finished> healthy_ends = healthy_events.finished();
    ASSERT_EQ(healthy_ends.size(), 1u);
    // A fault in the run's files is every board's; any other stays with its board.
    const bool files_fault = row.code == kEngineBadPath || row.code == kEngineNoPartitionData;
    EXPECT_EQ(healthy_ends[0].code, files_fault ? row.code : kEngineOk)
        << healthy_ends[0].error_text;

    EXPECT_EQ(bench.dir.List(), files);
    // Counts are polled here because umockdev closes its side of a node a moment after the program
    // does.
    EXPECT_EQ(CountSettledTo("/proc/self/fd", fds), fds);
    EXPECT_EQ(CountSettledTo("/proc/self/task", threads), threads);
    // Zero even in the row aimed at 'A': the not-removable refusal comes before any Open call
    // reaches RestartingDrives.
    EXPECT_EQ(bench.drives.opens('A'), 0);
    // No SG request of any kind may reach the fixed disk.
    std::lock_guard lock(bench.fixed.mutex);
    EXPECT_TRUE(bench.fixed.seen.empty());
  }
}

}  // namespace
}  // namespace tarnbell
