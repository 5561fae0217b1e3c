// The engine's procedures against simulated boards that answer at once (waits on a fake clock)
// and keep no data, so the figures are the host's: raw partition write throughput beside memcpy,
// the all-in-one upgrade on one board and on 26 in parallel (wall-time ratio, the host's peak
// memory per extra board), and package assembly beside a plain copy of the same files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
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

// The process's resident memory now and its peak since the last ResetPeakRss, from
// /proc/self/status (VmRSS, VmHWM). getrusage's peak cannot be reset, so it would carry the
// earlier benchmarks' buffers into this one's figure.
double StatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stod(line.substr(length + 1)) / 1024.0;
  }
  return 0;
}
double RssMiB() {
  return StatusMiB("VmRSS");
}
double PeakRssMiB() {
  return StatusMiB("VmHWM");
}
void ResetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::shared_ptr<SimBoard> PlugBoard(SimulatedDrives& drives, Clock& clock, char letter) {
  SimBoardConfig config;
  config.clock = &clock;
  config.recorded_data_limit = 0;
  config.keep_data = false;  // measure the host, not the simulated board's copies of the bytes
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
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * source.size() / 1e6, benchmark::Counter::kIsRate);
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
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * size / 1e6,
                                              benchmark::Counter::kIsRate);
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
double g_one_board_host_mib = 0;

// Wall time from the first worker's start to the last one's end, and the host's own memory: the
// peak resident memory during the run above what the process held before it (the shared inputs,
// the earlier benchmarks' leftovers). The boards keep no data, so this is the engines' memory.
void RunUpgrades(benchmark::State& state, int boards) {
  UpgradeInputs& inputs = SharedUpgradeInputs();
  testing::CurrentDirGuard cwd(inputs.dir.path());
  FakeClock clock;
  double seconds = 0;
  double host_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SimulatedDrives drives(clock);
    for (int i = 0; i < boards; ++i) PlugBoard(drives, clock, static_cast<char>('A' + i));
    const double rss_before = RssMiB();
    ResetPeakRss();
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
    host_mib = PeakRssMiB() - rss_before;
    for (int result : results) {
      if (result != kEngineOk) state.SkipWithError("an upgrade failed");
    }
  }
  const double package_mib = static_cast<double>(inputs.package_bytes) / kMiB;
  state.counters["package_MiB"] = package_mib;
  state.counters["host_peak_MiB"] = host_mib;
  if (boards == 1) {
    g_one_board_seconds = seconds;
    g_one_board_host_mib = host_mib;
  } else if (g_one_board_seconds > 0) {
    state.counters["wall_ratio_vs_1"] = seconds / g_one_board_seconds;
    // With boards that answer at once every upgrade is CPU work: on n cores the ratio cannot go
    // below boards / n times one board's time.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    state.counters["cpu_bound_floor"] =
        static_cast<double>(boards) / std::min<unsigned>(cores, boards);
    const double per_board = (host_mib - g_one_board_host_mib) / (boards - 1);
    state.counters["host_MiB_per_extra_board"] = per_board;
    state.counters["per_extra_board_x_package"] = per_board / package_mib;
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
// Each side runs this often and keeps its best time: the machine is shared, and the slower runs
// mostly measure the neighbours and the page cache's write-back.
constexpr int kAssemblyRounds = 3;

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

// Runs `run` kAssemblyRounds times into fresh output names and keeps the best time. The outputs
// are deleted after each round, untimed: piling up dirty pages would bring in the disk's
// write-back and time the disk instead of the code.
template <typename Run>
double BestSeconds(const testing::TempDir& dir, Run run) {
  double best = 0;
  for (int round = 0; round < kAssemblyRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (round == 0 || seconds < best) best = seconds;
    for (const std::string& name : dir.List()) {
      if (name.starts_with("out")) ::unlink(dir.File(name).c_str());
    }
  }
  return best;
}

void ReportAssembly(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["MB/s"] = 256.0 * kMiB / 1e6 / seconds;
}

void BM_CopyPartitionFiles(benchmark::State& state) {
  AssemblyInputs& inputs = SharedAssemblyInputs();
  for (auto _ : state) {
    g_copy_seconds = BestSeconds(inputs.dir, [&] {
      for (size_t i = 0; i < inputs.files.size(); ++i) {
        CopyFile(inputs.files[i], inputs.dir.File("out" + std::to_string(i)));
      }
    });
    ReportAssembly(state, g_copy_seconds);
  }
}
BENCHMARK(BM_CopyPartitionFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MakePackageFile(benchmark::State& state) {
  AssemblyInputs& inputs = SharedAssemblyInputs();
  FakeClock clock;
  SimulatedDrives drives(clock);
  for (auto _ : state) {
    const double seconds = BestSeconds(inputs.dir, [&] {
      UpgradeEngine engine(drives, clock);
      FlashLayout no_package;
      engine.Attach(inputs.record.get(), &no_package);
      if (engine.make_package_file(inputs.dir.File("out.bin").c_str()) != kEngineOk) {
        state.SkipWithError(engine.GetErrorText());
      }
    });
    ReportAssembly(state, seconds);
    if (g_copy_seconds > 0) state.counters["time_x_copy"] = seconds / g_copy_seconds;
  }
}
BENCHMARK(BM_MakePackageFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnbell

BENCHMARK_MAIN();
