// Opening a large package against a plain read of the same file, and building a package against
// a plain memory copy of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/dtb_builder.h"
#include "fixtures/package_builder.h"
#include "fixtures/temp_dir.h"
#include "image/flash_layout.h"
#include "image/pack.h"

namespace tarnbell {
namespace {

// Eight 32 MiB slots of 1 << 25 bytes, each partition 4096 bytes short of its slot: 256 MiB / 8 -
// 4096 = 33550336 bytes.
constexpr uint32_t kPartitions = 8;
constexpr uint32_t kPackageBytes = 256u << 20;
constexpr uint32_t kPartitionBytes = kPackageBytes / kPartitions - 4096;

// Eight partitions of 32 MiB (less a little room for header and tree); id 1 is the tree.
struct Inputs {
  std::vector<std::vector<uint8_t>> data;
  std::vector<PackEntry> entries;
  uint32_t capacity = 0;

  Inputs() {
    std::vector<testing::SamplePartition> layout;
    for (uint32_t i = 0; i < kPartitions; ++i) {
      std::string name = i == 0 ? "loader" : "p";  // a root needs its partition_loader
      if (i != 0) name += std::to_string(i);
      // Partition i sits at i << 25, so p3 starts at 0x6000000, and each takes one whole 32 MiB
      // slot.
      layout.push_back({name, name, uint64_t{i} << 25, 1u << 25, name});
    }
    for (uint32_t i = 0; i < kPartitions; ++i) {
      data.push_back(i == 1 ? testing::BuildSampleTree(layout)
                            : testing::PatternBytes(kPartitionBytes, i));
      // The entries point into the inner vectors' buffers, which keep their addresses when the
      // outer vector grows and moves them.
      entries.push_back({i, data.back().data(), static_cast<uint32_t>(data.back().size())});
    }
    // Room for pack_build: 0x80 bytes plus 12 per partition, then each partition rounded up to 64
    // bytes. 33550336 is already a multiple of 64; a 100-byte tree would take 128.
    capacity = 0x80 + 12 * kPartitions;
    for (const PackEntry& entry : entries) capacity += (entry.size + 63) / 64 * 64;
  }
};

const Inputs& SharedInputs() {
  // Built on first use and shared by every benchmark, so the 256 MiB of inputs are generated once
  // per process.
  static const Inputs inputs;
  return inputs;
}

// The generated package file, written once per run into a scratch folder.
struct PackageFile {
  testing::TempDir dir;
  std::string path;

  PackageFile() {
    const Inputs& inputs = SharedInputs();
    std::vector<uint8_t> out(inputs.capacity);
    ByteRange package;
    if (pack_build(inputs.entries.data(), kPartitions, out.data(), inputs.capacity, &package) !=
        kPackOk) {
      std::abort();
    }
    // The buffer is cut to the length pack_build reports, so the file holds the package and not
    // the unused capacity.
    out.resize(package.length);
    path = dir.Write("package.bin", out);
  }
};

const PackageFile& SharedFile() {
  static const PackageFile file;
  return file;
}

// What any reader of the file has to do at least: open, size, allocate, read it whole.
size_t PlainRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) std::abort();
  const auto size = static_cast<size_t>(info.st_size);
  // The buffer is left unzeroed, so the figure does not include a fill that a reader does not
  // need.
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size);
  for (size_t done = 0; done < size;) {
    // read may return fewer bytes than asked, so it loops until the stat size is reached; 0 or an
    // error before that aborts.
    const ssize_t n = ::read(fd, buffer.get() + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  benchmark::DoNotOptimize(buffer.get());
  return size;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_PlainRead(benchmark::State& state) {
  const std::string& path = SharedFile().path;
  // Bytes are added up across iterations so the reported rate is file bytes per second.
  for (auto _ : state) state.SetBytesProcessed(state.bytes_processed() + PlainRead(path));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_OpenAllInOne(benchmark::State& state) {
  const std::string& path = SharedFile().path;
  for (auto _ : state) {
    FlashLayout layout;
    if (layout.open_all_in_one(path.c_str()) != kLayoutOk) std::abort();
    state.SetBytesProcessed(state.bytes_processed() + layout.package().length);
  }
}
BENCHMARK(BM_OpenAllInOne)->Unit(benchmark::kMillisecond)->Iterations(8);

// Both, alternately, so the ratio compares like with like (target: open <= 1.2 x read).
void BM_OpenToReadRatio(benchmark::State& state) {
  const std::string& path = SharedFile().path;
  double open_seconds = 0;
  double read_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    PlainRead(path);
    auto middle = std::chrono::steady_clock::now();
    {
      FlashLayout layout;
      if (layout.open_all_in_one(path.c_str()) != kLayoutOk) std::abort();
    }
    auto end = std::chrono::steady_clock::now();
    // Both totals build up over all eight rounds, and the counter is their ratio, not an average
    // of per-round ratios.
    read_seconds += Seconds(middle - start);
    open_seconds += Seconds(end - middle);
  }
  state.counters["open_over_read"] = open_seconds / read_seconds;
}
BENCHMARK(BM_OpenToReadRatio)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_PackBuild(benchmark::State& state) {
  const Inputs& inputs = SharedInputs();
  std::vector<uint8_t> out(inputs.capacity, 1);  // touched once, like memcpy's target below
  for (auto _ : state) {
    ByteRange package;
    if (pack_build(inputs.entries.data(), kPartitions, out.data(), inputs.capacity, &package) !=
        kPackOk) {
      std::abort();
    }
    // This makes the compiler treat the written buffer as used, so the build is not dropped from
    // the loop.
    benchmark::ClobberMemory();
    state.SetBytesProcessed(state.bytes_processed() + package.length);
  }
}
BENCHMARK(BM_PackBuild)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_MemcpySameBytes(benchmark::State& state) {
  const Inputs& inputs = SharedInputs();
  std::vector<uint8_t> out(inputs.capacity, 1);
  for (auto _ : state) {
    size_t at = 0;
    for (const PackEntry& entry : inputs.entries) {
      // The entries are copied back to back with no header or 64-byte padding, so the copy moves
      // slightly fewer bytes than the built package holds.
      std::memcpy(out.data() + at, entry.data, entry.size);
      at += entry.size;
    }
    benchmark::ClobberMemory();
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(at));
  }
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
}  // namespace tarnbell

BENCHMARK_MAIN();
