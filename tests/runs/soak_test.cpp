// A whole shift in one process: a thousand board runs in production mode on all 26 letters, a
// quarter of the boards faulty, each board unplugged after its run and a fresh one plugged in its
// place. Every board ends as it should, and the process's descriptors, threads and resident
// memory after the thousandth run are what they were after the hundredth.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "engine/result_codes.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "image/flash_layout.h"
#include "protocol/command_request.h"
#include "runs/usb_fleet.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

constexpr int kRuns = 1000;
constexpr int kEarlyRuns = 100;

// Faults that let the probe recognise the board and fail its run, with the command each names.
struct Fault {
  FaultPlan plan;
  uint8_t command;
};
std::vector<Fault> Faults() {
  std::vector<Fault> faults(4);
  faults[0].plan.failing_commands = {{kCmdLoadLoader, 2}};
  faults[0].command = kCmdLoadLoader;
  faults[1].plan.failing_commands = {{kCmdRun, 0}};
  faults[1].command = kCmdRun;
  faults[2].plan.failing_commands = {{kCmdWriteMemory, 0}};
  faults[2].command = kCmdWriteMemory;
  faults[3].plan.reject_image = true;
  faults[3].command = kCmdCheckImage;
  return faults;
}

// Each board's end, by the board that was on the letter.
class Ends : public EventSink {
 public:
  void OnEvent(const RunEvent& event) override {
    if (const auto* end = std::get_if<Finished>(&event)) {
      std::lock_guard lock(mutex_);
      ends_.push_back(*end);
    }
  }
  std::vector<Finished> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(ends_, {});
  }

 private:
  std::mutex mutex_;  // protects ends_
  std::vector<Finished> ends_;
};

int CountEntries(const char* dir) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Figures {
  int fds;
  int threads;
  long rss_kib;
};

TEST(Soak, AThousandRunsInProductionLeaveNothingBehind) {
  const auto started = std::chrono::steady_clock::now();
  testing::TempDir dir;
  const testing::SampleFirmware firmware = testing::MakeSampleFirmware();
  const std::string bin = dir.Write("pack.bin", firmware.package);
  const std::string loader = dir.Write("wrloader.bin", testing::PatternBytes(0x18000, 9));
  FlashLayout layout;
  ASSERT_EQ(layout.open_all_in_one(bin.c_str()), 0);
  const std::unique_ptr<SettingsRecord> record = testing::UpgradeRecord(firmware, bin, loader);

  FakeClock clock;
  SimulatedDrives drives(clock);
  const auto ends = std::make_shared<Ends>();
  UsbFleet::Options options;
  options.environment.drives = &drives;
  options.environment.clock = &clock;
  options.events = ends;
  UsbFleet fleet(options);
  fleet.SetAutoStart(true);
  ASSERT_EQ(fleet.StartRun(*record, layout, nullptr, nullptr), StartResult::kStarted);

  const std::vector<Fault> faults = Faults();
  std::mt19937 random(18);
  // What each letter's board is: -1 healthy, else its fault; unset while the letter is empty.
  std::array<std::optional<int>, kSlotCount> plugged;
  std::array<bool, kSlotCount> ended{};  // its board's Finished came
  int plugged_boards = 0;
  int finished = 0;
  int healthy_ok = 0;
  int faulty_failed = 0;
  std::vector<Figures> figures;

  const auto plug = [&](int index) {
    SimBoardConfig config;
    config.clock = &clock;
    config.keep_data = false;
    config.recorded_data_limit = 0;
    int kind = -1;
    if (random() % 4 == 0) {
      kind = static_cast<int>(random() % faults.size());
      config.faults = faults[static_cast<size_t>(kind)].plan;
    }
    drives.PlugBoard(static_cast<char>('A' + index), std::make_shared<SimBoard>(config));
    plugged[static_cast<size_t>(index)] = kind;
    ++plugged_boards;
  };
  const auto settled_figures = [&] {
    fleet.WaitForWorkers();
    fleet.WaitForProbe();
    fleet.RunTick(nullptr);
    Figures now{};
    for (int same = 0; same < 5;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const Figures next{CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"),
                         ResidentKib()};
      same = next.fds == now.fds && next.threads == now.threads ? same + 1 : 0;
      now = next;
    }
    return now;
  };

  while (finished < kRuns) {
    // Up to the hundredth run, then up to the last: let every started board end before measuring.
    const int target = finished < kEarlyRuns ? kEarlyRuns : kRuns;
    for (int i = 0; i < kSlotCount; ++i) {
      const int state = fleet.state(i);
      if (ended[static_cast<size_t>(i)] && (state == kSlotSuccess || state == kSlotNg)) {
        drives.Unplug(static_cast<char>('A' + i));  // its run is over: the operator takes it
        plugged[static_cast<size_t>(i)].reset();
        ended[static_cast<size_t>(i)] = false;
      } else if (!plugged[static_cast<size_t>(i)] && state == kSlotWaiting &&
                 plugged_boards < target) {
        plug(i);
      }
    }
    fleet.RunTick(nullptr);
    fleet.WaitForProbe();
    for (const Finished& end : ends->Take()) {
      ++finished;
      const int index = end.slot[0] - 'A';
      const std::optional<int> kind = plugged[static_cast<size_t>(index)];
      ASSERT_TRUE(kind.has_value()) << end.slot;
      ASSERT_FALSE(ended[static_cast<size_t>(index)]) << end.slot << " ended twice";
      ended[static_cast<size_t>(index)] = true;
      if (*kind < 0) {
        EXPECT_EQ(end.code, kEngineOk) << end.slot << ": " << end.error_text;
        healthy_ok += end.code == kEngineOk;
      } else {
        EXPECT_EQ(end.code, kEngineUsbFailed) << end.slot;
        EXPECT_EQ(end.failure.sub_command, faults[static_cast<size_t>(*kind)].command);
        faulty_failed += end.code == kEngineUsbFailed;
      }
    }
    if (finished == plugged_boards && (finished == kEarlyRuns || finished == kRuns) &&
        figures.size() < (finished == kEarlyRuns ? 1u : 2u)) {
      figures.push_back(settled_figures());
    }
  }

  ASSERT_EQ(finished, kRuns);
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_EQ(healthy_ok + faulty_failed, kRuns);
  EXPECT_GT(faulty_failed, kRuns / 8);
  EXPECT_EQ(figures[1].fds, figures[0].fds);
  EXPECT_EQ(figures[1].threads, figures[0].threads);
  EXPECT_LT(figures[1].rss_kib - figures[0].rss_kib, 4096);

  fleet.SetAutoStart(false);
  fleet.WaitForWorkers();
  while (fleet.RunTick(nullptr)) fleet.WaitForWorkers();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "soak: %d runs (%d healthy, %d faulty) in %.1f s; after run %d / %d: %d / %d descriptors, "
      "%d / %d threads, %ld / %ld KiB resident\n",
      finished, healthy_ok, faulty_failed, seconds, kEarlyRuns, kRuns, figures[0].fds,
      figures[1].fds, figures[0].threads, figures[1].threads, figures[0].rss_kib,
      figures[1].rss_kib);
}

}  // namespace
}  // namespace tarnbell
