// The engine's procedures against simulated boards that keep no data (waits on a fake clock), so
// the figures are the host's: raw partition write throughput beside memcpy; a 1 GiB upgrade on
// 26 boards against one board, with boards that take 40 MB/s (wall-time ratio, peak memory,
// bytes written) and with boards that take data at once (CPU per GiB); package assembly beside
// a plain copy of the same files. The figures are printed beside their targets at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/assembled_package.h"
#include "engine/package_cache.h"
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

std::shared_ptr<SimBoard> PlugBoard(SimulatedDrives& drives, Clock& clock, char letter,
                                    uint64_t bytes_per_second = 0) {
  SimBoardConfig config;
  config.clock = &clock;
  config.bytes_per_second = bytes_per_second;
  config.recorded_data_limit = 0;
  config.keep_data = false;  // measure the host, not the simulated board's copies of the bytes
  auto board = std::make_shared<SimBoard>(config);
  drives.PlugBoard(letter, board);
  return board;
}

// The host figures, printed beside their targets at the end.
struct Summary {
  double wall_ratio = 0;        // (a)
  double peak_mib = 0;          // (b)
  double packages_written = 0;  // (c)
  double cpu_per_gib = 0;       // (d)
  double assembly_x_copy = 0;   // (e)
  double partition_mb_s = 0;    // (f)
  double memcpy_mb_s = 0;
} g_summary;

void BM_MemcpyImage(benchmark::State& state) {
  const std::vector<uint8_t> source = testing::PatternBytes(256 * kMiB, 1);
  std::vector<uint8_t> target(source.size());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    g_summary.memcpy_mb_s =
        source.size() / 1e6 /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    const auto start = std::chrono::steady_clock::now();
    UpgradeEngine engine(drives, clock);
    engine.Attach(record.get(), nullptr);
    if (engine.UsbPartitionWrite(nullptr, nullptr, 'E') != kEngineOk) state.SkipWithError("failed");
    g_summary.partition_mb_s =
        size / 1e6 /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * size / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UsbPartitionWrite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 1 GiB package: a small loaded package (its device tree and stand-in partitions) whose three
// data partitions are replaced by files of a third of a GiB each, the way a line flashes big
// images; the boards' package is assembled from those files.
struct UpgradeInputs {
  testing::TempDir dir;
  FlashLayout layout;
  std::unique_ptr<SettingsRecord> record;

  UpgradeInputs() {
    constexpr uint64_t kPartition = uint64_t{512} * kMiB;
    testing::SampleFirmware firmware;
    firmware.partitions = {{"loader", "loader", 0, kPartition, "loader.bin"},
                           {"fdt", "fdt", kPartition, kMiB, "board.dtb"},
                           {"uboot", "uboot", 2 * kPartition, kPartition, "u-boot.bin"},
                           {"rootfs", "rootfs", 3 * kPartition, kPartition, "rootfs.img"}};
    std::vector<testing::PackagePart> parts;
    for (uint32_t id = 0; id < firmware.partitions.size(); ++id) {
      parts.push_back({id, id == 1 ? testing::BuildSampleTree(firmware.partitions)
                                   : testing::PatternBytes(4096, id)});
    }
    const std::string bin = dir.Write("pack.bin", testing::BuildPackageV2(parts));
    if (layout.open_all_in_one(bin.c_str()) != kLayoutOk) std::abort();
    record = testing::UpgradeRecord(firmware, bin, dir.Write("loader.bin", {1, 2, 3, 4}));
    for (int id : {0, 2, 3}) {
      const std::string name = "big" + std::to_string(id) + ".img";
      StoreTextCut(record->flash_partition[id].user_file,
                   dir.Write(name, testing::PatternBytes(1024 * kMiB / 3 - 4096, id)));
    }
  }
};

UpgradeInputs& SharedUpgradeInputs() {
  static UpgradeInputs inputs;
  return inputs;
}

// Bytes this process has handed to write-like calls so far (write, pwrite, copy_file_range).
double WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string field;
  double value = 0;
  while (io >> field >> value) {
    if (field == "wchar:") return value;
  }
  return 0;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What one fleet-like run of `boards` boards cost the host.
struct RunFigures {
  double seconds = 0;
  double peak_mib = 0;          // peak resident memory above what the process held before
  double packages_written = 0;  // bytes written during the run, in packages
  double cpu_per_gib = 0;       // process CPU seconds per GiB that reached the boards
  bool ok = true;
};

// Runs the USB upgrade on `boards` boards at once, every board's package from one cache (a
// fresh one: the run assembles once), each board taking data at `bytes_per_second` (0: at once).
RunFigures RunUpgrades(int boards, uint64_t bytes_per_second) {
  UpgradeInputs& inputs = SharedUpgradeInputs();
  testing::CurrentDirGuard cwd(inputs.dir.path());
  FakeClock clock;
  SimulatedDrives drives(clock);
  for (int i = 0; i < boards; ++i) {
    PlugBoard(drives, clock, static_cast<char>('A' + i), bytes_per_second);
  }
  PackageCache cache;
  RunFigures figures;
  const double rss_before = RssMiB();
  ResetPeakRss();
  const double written_before = WrittenBytes();
  const double cpu_before = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  std::vector<int> results(boards, -1);
  for (int i = 0; i < boards; ++i) {
    workers.emplace_back([&, i] {
      UpgradeEngine engine(drives, clock);
      engine.Attach(inputs.record.get(), &inputs.layout);
      engine.SetPackageCache(&cache);
      results[i] = engine.UsbUpgrade(nullptr, nullptr, static_cast<char>('A' + i));
    });
  }
  for (std::thread& worker : workers) worker.join();
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.peak_mib = PeakRssMiB() - rss_before;
  std::shared_ptr<const AssembledPackage> package;
  {
    UpgradeEngine engine(drives, clock);
    engine.Attach(inputs.record.get(), &inputs.layout);
    cache.Get(engine, &package);  // the run's own package, not assembled again
  }
  const double package_bytes = package != nullptr ? static_cast<double>(package->size()) : 1;
  figures.packages_written = (WrittenBytes() - written_before) / package_bytes;
  figures.cpu_per_gib = (CpuSeconds() - cpu_before) / (package_bytes * boards / (1u << 30));
  for (int result : results) figures.ok = figures.ok && result == kEngineOk;
  return figures;
}

constexpr uint64_t kUsb2BytesPerSecond = 40'000'000;

void BM_UsbUpgrade26ZeroLatency(benchmark::State& state) {
  for (auto _ : state) {
    const RunFigures all = RunUpgrades(26, 0);
    if (!all.ok) state.SkipWithError("an upgrade failed");
    state.SetIterationTime(all.seconds);
    state.counters["cpu_s_per_GiB"] = all.cpu_per_gib;
    state.counters["host_peak_MiB"] = all.peak_mib;
    g_summary.cpu_per_gib = all.cpu_per_gib;
  }
}
BENCHMARK(BM_UsbUpgrade26ZeroLatency)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// After the zero-latency run, so both runs here find the input files in the page cache.
void BM_UsbUpgrade26vs1RateLimited(benchmark::State& state) {
  for (auto _ : state) {
    const RunFigures one = RunUpgrades(1, kUsb2BytesPerSecond);
    const RunFigures all = RunUpgrades(26, kUsb2BytesPerSecond);
    if (!one.ok || !all.ok) state.SkipWithError("an upgrade failed");
    state.SetIterationTime(all.seconds);
    state.counters["one_board_s"] = one.seconds;
    state.counters["wall_ratio_vs_1"] = all.seconds / one.seconds;
    state.counters["host_peak_MiB"] = all.peak_mib;
    state.counters["packages_written"] = all.packages_written;
    g_summary.wall_ratio = all.seconds / one.seconds;
    g_summary.peak_mib = all.peak_mib;
    g_summary.packages_written = all.packages_written;
  }
}
BENCHMARK(BM_UsbUpgrade26vs1RateLimited)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
template <typename Run, typename Cleanup = void (*)()>
double BestSeconds(
    const testing::TempDir& dir, Run run, Cleanup cleanup = [] {}) {
  double best = 0;
  for (int round = 0; round < kAssemblyRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (round == 0 || seconds < best) best = seconds;
    cleanup();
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

// The run's own assembly: into an unnamed temporary file, as every USB upgrade now does.
void BM_AssemblePackage(benchmark::State& state) {
  AssemblyInputs& inputs = SharedAssemblyInputs();
  FakeClock clock;
  SimulatedDrives drives(clock);
  std::shared_ptr<const AssembledPackage> package;
  for (auto _ : state) {
    // The package is let go untimed, as the copy's files are deleted untimed.
    const double seconds = BestSeconds(
        inputs.dir,
        [&] {
          UpgradeEngine engine(drives, clock);
          FlashLayout no_package;
          engine.Attach(inputs.record.get(), &no_package);
          if (engine.AssemblePackage(&package) != kEngineOk) {
            state.SkipWithError(engine.GetErrorText());
          }
        },
        [&] { package.reset(); });
    ReportAssembly(state, seconds);
    if (g_copy_seconds > 0) {
      state.counters["time_x_copy"] = seconds / g_copy_seconds;
      g_summary.assembly_x_copy = seconds / g_copy_seconds;
    }
  }
}
BENCHMARK(BM_AssemblePackage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintSummary() {
  const Summary& f = g_summary;
  std::printf("\n%-58s %12s   %s\n", "figure", "measured", "target");
  std::printf("%-58s %12.2f   <= 1.2\n", "(a) wall time, 26 boards / 1 board, 1 GiB at 40 MB/s",
              f.wall_ratio);
  std::printf("%-58s %12.0f   <= 256\n", "(b) peak host memory of that 26-board run, MiB",
              f.peak_mib);
  std::printf("%-58s %12.2f   1\n", "(c) bytes written per run, in packages", f.packages_written);
  std::printf("%-58s %12.2f   <= 0.5\n", "(d) CPU s per GiB delivered, zero-latency boards",
              f.cpu_per_gib);
  std::printf("%-58s %12.2f   <= 1.5\n", "(e) assembly of 256 MiB / cp of the parts",
              f.assembly_x_copy);
  std::printf("%-58s %12.0f   >= 1000 (memcpy %.0f)\n", "(f) USB partition write, host MB/s",
              f.partition_mb_s, f.memcpy_mb_s);
}

}  // namespace
}  // namespace tarnbell

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tarnbell::PrintSummary();
  return 0;
}
