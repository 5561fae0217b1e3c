// The engine's procedures against simulated boards that answer at once (waits on a fake clock):
// raw partition write throughput beside memcpy, the all-in-one upgrade on one board and on 26 in
// parallel (wall-time ratio, peak memory per extra board), and package assembly beside a plain
// copy of the same files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/upgrade_engine.h"
#include "fixtures/dtb_builder.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "image/flash_layout.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

constexpr uint32_t kMiB = 1u << 20;

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

std::shared_ptr<SimBoard> PlugBoard(SimulatedDrives& drives, Clock& clock, char letter) {
  SimBoardConfig config;
  config.clock = &clock;
  config.recorded_data_limit = 0;
  auto board = std::make_shared<SimBoard>(config);
  drives.PlugBoard(letter, board);
  return board;
}

void BM_MemcpyImage(benchmark::State& state) {
  const std::vector<uint8_t> source = testing::PatternBytes(256 * kMiB, 1);
  std::vector<uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_MemcpyImage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UsbPartitionWrite(benchmark::State& state) {
  testing::TempDir dir;
  const uint32_t size = 256 * kMiB;
  const std::string image = dir.Write("image.bin", testing::PatternBytes(size, 2));
  auto record = std::make_unique<SettingsRecord>();
  ResetToNewDocument(*record);
  StoreTextCut(record->usbnp.wrloader_path,
               dir.Write("loader.bin", testing::PatternBytes(4096, 3)));
  testing::SetRawRow(record->usbnp.partition[0], "0x0", "0x10000000", "emmc", image);

  FakeClock clock;
  SimulatedDrives drives(clock);
  for (auto _ : state) {
    state.PauseTiming();
    PlugBoard(drives, clock, 'E');
    state.ResumeTiming();
    UpgradeEngine engine(drives, clock);
    engine.Attach(record.get(), nullptr);
    if (engine.UsbPartitionWrite(nullptr, nullptr, 'E') != kEngineOk) state.SkipWithError("failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_UsbPartitionWrite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 64 MiB package of four partitions (id 1 the device tree), written once per run.
struct UpgradeInputs {
  testing::TempDir dir;
  FlashLayout layout;
  std::unique_ptr<SettingsRecord> record;
  uint64_t package_bytes = 0;

  UpgradeInputs() {
    testing::SampleFirmware firmware;
    firmware.partitions = {{"loader", "loader", 0, 32 * kMiB, "loader.bin"},
                           {"fdt", "fdt", 32 * kMiB, kMiB, "board.dtb"},
                           {"uboot", "uboot", 64 * kMiB, 32 * kMiB, "u-boot.bin"},
                           {"rootfs", "rootfs", 128 * kMiB, 32 * kMiB, "rootfs.img"}};
    std::vector<testing::PackagePart> parts;
    for (uint32_t id = 0; id < firmware.partitions.size(); ++id) {
      parts.push_back({id, id == 1 ? testing::BuildSampleTree(firmware.partitions)
                                   : testing::PatternBytes(64 * kMiB / 3 - 4096, id)});
    }
    const std::vector<uint8_t> package = testing::BuildPackageV2(parts);
    package_bytes = package.size();
    const std::string bin = dir.Write("pack.bin", package);
    layout.open_all_in_one(bin.c_str());
    record = testing::UpgradeRecord(firmware, bin, dir.Write("loader.bin", {1, 2, 3, 4}));
  }
};

UpgradeInputs& SharedUpgradeInputs() {
  static UpgradeInputs inputs;
  return inputs;
}

double g_one_board_seconds = 0;
double g_one_board_rss_mib = 0;

void RunUpgrades(benchmark::State& state, int boards) {
  UpgradeInputs& inputs = SharedUpgradeInputs();
  testing::CurrentDirGuard cwd(inputs.dir.path());
  FakeClock clock;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SimulatedDrives drives(clock);
    for (int i = 0; i < boards; ++i) PlugBoard(drives, clock, static_cast<char>('A' + i));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    std::vector<int> results(boards, -1);
    for (int i = 0; i < boards; ++i) {
      workers.emplace_back([&, i] {
        UpgradeEngine engine(drives, clock);
        engine.Attach(inputs.record.get(), &inputs.layout);
        results[i] = engine.UsbUpgrade(nullptr, nullptr, static_cast<char>('A' + i));
      });
    }
    for (std::thread& worker : workers) worker.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int result : results) {
      if (result != kEngineOk) state.SkipWithError("an upgrade failed");
    }
  }
  const double rss = PeakRssMiB();
  const double package_mib = static_cast<double>(inputs.package_bytes) / kMiB;
  state.counters["package_MiB"] = package_mib;
  state.counters["peak_rss_MiB"] = rss;
  if (boards == 1) {
    g_one_board_seconds = seconds;
    g_one_board_rss_mib = rss;
  } else if (g_one_board_seconds > 0) {
    state.counters["wall_ratio_vs_1"] = seconds / g_one_board_seconds;
    const double per_board = (rss - g_one_board_rss_mib) / (boards - 1);
    state.counters["rss_per_extra_board_MiB"] = per_board;
    state.counters["rss_per_extra_board_x_package"] = per_board / package_mib;
  }
}

void BM_UsbUpgradeOneBoard(benchmark::State& state) {
  RunUpgrades(state, 1);
}
void BM_UsbUpgrade26Boards(benchmark::State& state) {
  RunUpgrades(state, 26);
}
BENCHMARK(BM_UsbUpgradeOneBoard)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsbUpgrade26Boards)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Four 64 MiB replacement files: the package assembly against copying the same files.
struct AssemblyInputs {
  testing::TempDir dir;
  std::vector<std::string> files;
  std::unique_ptr<SettingsRecord> record = std::make_unique<SettingsRecord>();

  AssemblyInputs() {
    ResetToNewDocument(*record);
    for (int i = 0; i < 4; ++i) {
      files.push_back(dir.Write("part" + std::to_string(i), testing::PatternBytes(64 * kMiB, i)));
      FlashPartitionEntry& entry = record->flash_partition[i];
      entry.en = 1;
      StoreTextCut(entry.label, "part" + std::to_string(i));
      StoreTextCut(entry.user_file, files.back());
    }
  }
};

AssemblyInputs& SharedAssemblyInputs() {
  static AssemblyInputs inputs;
  return inputs;
}

double g_copy_seconds = 0;

void CopyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<uint8_t> buffer(kMiB);
  ssize_t n;
  while ((n = ::read(in, buffer.data(), buffer.size())) > 0) {
    if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
  }
  ::close(in);
  ::close(out);
}

void BM_CopyPartitionFiles(benchmark::State& state) {
  AssemblyInputs& inputs = SharedAssemblyInputs();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < inputs.files.size(); ++i) {
      CopyFile(inputs.files[i], inputs.dir.File("copy" + std::to_string(i)));
    }
    g_copy_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256 * kMiB);
}
BENCHMARK(BM_CopyPartitionFiles)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MakePackageFile(benchmark::State& state) {
  AssemblyInputs& inputs = SharedAssemblyInputs();
  FakeClock clock;
  SimulatedDrives drives(clock);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    UpgradeEngine engine(drives, clock);
    FlashLayout no_package;
    engine.Attach(inputs.record.get(), &no_package);
    if (engine.make_package_file(inputs.dir.File("package.bin").c_str()) != kEngineOk) {
      state.SkipWithError(engine.GetErrorText());
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256 * kMiB);
  if (g_copy_seconds > 0) state.counters["time_x_copy"] = seconds / g_copy_seconds;
}
BENCHMARK(BM_MakePackageFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnbell

BENCHMARK_MAIN();
