// Throughput of the USB command path without a device's latency: a 64 MiB FlashWrite through
// MsdcMoxHost into a simulated board, next to a plain memcpy of the same bytes in the same run.
// Rates are per CPU second: the build machines are shared, so wall time mostly measures the
// neighbours.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "protocol/device_error.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"
#include "usb/msdc_mox_host.h"

namespace tarnbell {
namespace {

constexpr uint32_t kImageBytes = 64u << 20;

std::vector<uint8_t> MakeImage() {
  std::vector<uint8_t> image(kImageBytes);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 11));
  return image;
}

void ReportMegabytesPerSecond(benchmark::State& state) {
  const double bytes = static_cast<double>(state.iterations()) * kImageBytes;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_UsbFlashWrite64MiB(benchmark::State& state) {
  SimBoardConfig config;
  config.initial_state = SimBoardState::kWriteLoader;
  config.recorded_data_limit = 0;
  config.keep_data = false;  // the host's path, not the simulated board's copies
  auto board = std::make_shared<SimBoard>(config);
  SimulatedDrives drives;
  drives.PlugBoard('E', board);
  MsdcMoxHost host(drives);
  if (host.OpenDrive('E') != kErOk) {
    state.SkipWithError("the simulated board did not open");
    return;
  }
  const std::vector<uint8_t> image = MakeImage();
  for (auto _ : state) {
    const int code = host.FlashWrite(0, image.data(), kImageBytes, kImageBytes, StorageType::kEmmc);
    if (code != kErOk) {
      state.SkipWithError(DeviceErrorName(code));
      break;
    }
    state.PauseTiming();
    board->ClearRecord();
    state.ResumeTiming();
  }
  ReportMegabytesPerSecond(state);
}
BENCHMARK(BM_UsbFlashWrite64MiB)->Unit(benchmark::kMillisecond);

void BM_Memcpy64MiB(benchmark::State& state) {
  const std::vector<uint8_t> image = MakeImage();
  std::vector<uint8_t> copy(kImageBytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), image.data(), kImageBytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  ReportMegabytesPerSecond(state);
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnbell

BENCHMARK_MAIN();
