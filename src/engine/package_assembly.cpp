// Assembly of the package to burn: every enabled partition of `flash_partition`, taken from the
// operator's replacement file, else from the loaded package, else from the source file that the
// package's device tree names, laid out as one version-2 package. Each partition's bytes are
// copied once, in large blocks, and summed for the checksum on their way; the package goes to
// memory when small, else to an unnamed temporary file, or to the caller's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/byte_source.h"
#include "common/fixed_text.h"
#include "common/unique_fd.h"
#include "common/unnamed_file.h"
#include "common/whole_file.h"
#include "engine/assembled_package.h"
#include "engine/upgrade_engine.h"
#include "image/flash_layout.h"
#include "image/pack.h"

namespace tarnbell {
namespace {

// Room pack_build never needs but packages were always refused without: per-entry header share
// and slack.
constexpr uint64_t kPerEntrySlack = 124;
constexpr uint64_t kBufferSlack = 0x100000;
// One block of a partition's bytes on its way into the package.
constexpr size_t kCopyBlock = size_t{4} << 20;

// The package folder: bin_path up to and including its last separator ("" when it has none).
std::string PackageFolder(std::string_view bin_path) {
  const size_t slash = bin_path.rfind('/');
  return slash == std::string_view::npos ? std::string()
                                         : std::string(bin_path.substr(0, slash + 1));
}

// True when `path` opens for reading as a regular file (what the build will read).
bool IsReadableFile(const std::string& path) {
  const int fd = OpenRegularFileForReading(path.c_str());
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

enum class CopyResult { kOk, kReadFailed, kWriteFailed };

// Where the package is written: memory, or a file (unnamed, or the caller's).
class PackageWriter {
 public:
  explicit PackageWriter(uint64_t size) : memory_(size) {}
  explicit PackageWriter(int fd) : fd_(fd) {}

  bool Write(uint64_t at, const uint8_t* data, size_t length) {
    if (fd_ < 0) {
      std::memcpy(memory_.data() + at, data, length);
      return true;
    }
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pwrite(fd_, data + done, length - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Puts `length` bytes of `source` (from offset `from`) at `at`, read through `staged`, which
  // keeps them for the caller to sum: the checksum is always that of the bytes written. (The
  // bytes have to pass through this process for the sum anyway; copy_file_range would only add a
  // read of them back, and measured slower than large reads and writes.)
  CopyResult Place(const ByteSource& source, uint64_t from, uint64_t at, uint8_t* staged,
                   size_t length) {
    if (!source.ReadAt(from, staged, length)) return CopyResult::kReadFailed;
    if (!Write(at, staged, length)) return CopyResult::kWriteFailed;
    return CopyResult::kOk;
  }

  std::vector<uint8_t> TakeMemory() { return std::move(memory_); }

 private:
  std::vector<uint8_t> memory_;
  int fd_ = -1;
};

// One enabled row's bytes: its file, or a view into the private layout's package.
struct PartitionInput {
  uint32_t id = 0;
  std::string label;
  std::string path;  // the file's, when it comes from one
  std::unique_ptr<FileByteSource> file;
  std::unique_ptr<MemoryByteSource> view;
  const ByteSource& source() const { return file ? static_cast<const ByteSource&>(*file) : *view; }
};

// Copies one partition to `at`, zero-padded to `padded` bytes, and adds its share of the
// word-index sum to *sum. The last block carries the padding, so every piece summed is even.
CopyResult CopyPartition(const PartitionInput& input, uint64_t at, uint64_t padded,
                         uint8_t* staging, PackageWriter& writer, uint32_t* sum) {
  const ByteSource& source = input.source();
  const uint64_t size = source.size();
  for (uint64_t done = 0; done < padded;) {
    const uint64_t data = std::min<uint64_t>(size - std::min(size, done), kCopyBlock);
    const uint64_t piece = data < kCopyBlock ? padded - done : data;
    const CopyResult placed = writer.Place(source, done, at + done, staging, data);
    if (placed != CopyResult::kOk) return placed;
    std::memset(staging + data, 0, piece - data);
    *sum += pack_piece_sum(staging, piece, at + done);
    if (!writer.Write(at + done + data, staging + data, piece - data)) {
      return CopyResult::kWriteFailed;
    }
    done += piece;
  }
  return CopyResult::kOk;
}

// "<path> <size> <mtime>" of the file at `path`, or "<path> -" when it cannot be looked at.
std::string FileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path + " -\n";
  return path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + "\n";
}

}  // namespace

std::optional<FlashLayout> UpgradeEngine::OpenPrivateLayout() const {
  std::optional<FlashLayout> layout;
  if (package_ != nullptr && package_->is_all_in_one()) {
    const std::string bin_path(FieldText(record().bin_path));
    layout.emplace(package_->diagnostics());
    // Ignored: a failed open leaves the layout without partitions, which the check then reports
    // as missing data.
    static_cast<void>(layout->open_all_in_one(bin_path.c_str()));
  }
  return layout;
}

int UpgradeEngine::check_partition_sources() {
  return CheckPartitionSources(OpenPrivateLayout());
}

int UpgradeEngine::CheckPartitionSources(const std::optional<FlashLayout>& layout) {
  const SettingsRecord& settings = record();
  const bool all_in_one = layout.has_value();
  const std::string folder = PackageFolder(FieldText(settings.bin_path));

  for (int i = 0; i < kFlashPartitionCount; ++i) {
    const FlashPartitionEntry& row = settings.flash_partition[i];
    if (row.en == 0) continue;
    const std::string label(FieldText(row.label));
    const std::string user_file(FieldText(row.user_file));
    if (!user_file.empty()) {
      if (!IsReadableFile(user_file)) {
        SetErrorText("on partition '%s', unable to open file: '%s'", label.c_str(),
                     user_file.c_str());
        return kEngineNoPartitionData;
      }
    } else if (!all_in_one) {
      const std::string source_file(FieldText(row.source_file));
      if (source_file.empty()) {
        SetErrorText("on partition '%s', source file is required", label.c_str());
        return kEngineNoPartitionData;
      }
      const std::string joined = folder + source_file;
      if (!IsReadableFile(joined)) {
        SetErrorText("on partition '%s', unable to open file: '%s'", label.c_str(), joined.c_str());
        return kEngineNoPartitionData;
      }
    } else if (layout->get_partition_data(i).data == nullptr) {
      SetErrorText("on partition '%s', data is not available in all-in-one bin", label.c_str());
      return kEngineNoPartitionData;
    }
  }
  return kEngineOk;
}

std::string UpgradeEngine::PackageInputsKey() const {
  const SettingsRecord& settings = record();
  const bool all_in_one = package_ != nullptr && package_->is_all_in_one();
  const std::string bin_path(FieldText(settings.bin_path));
  const std::string folder = PackageFolder(bin_path);
  std::string key = all_in_one ? "package " + FileStamp(bin_path) : "files " + folder + "\n";
  for (int i = 0; i < kFlashPartitionCount; ++i) {
    const FlashPartitionEntry& row = settings.flash_partition[i];
    if (row.en == 0) continue;
    key += std::to_string(i) + " " + std::string(FieldText(row.label)) + ": ";
    std::string path(FieldText(row.user_file));
    if (path.empty() && !all_in_one) path = folder + std::string(FieldText(row.source_file));
    key += path.empty() ? std::string("in package\n") : FileStamp(path);
  }
  return key;
}

int UpgradeEngine::make_package_file(const char* output_path) {
  PackageTarget target;
  target.path = output_path;
  return BuildPackage(target, nullptr);
}

int UpgradeEngine::AssemblePackage(std::shared_ptr<const AssembledPackage>* package,
                                   uint64_t in_memory_limit) {
  PackageTarget target;
  target.in_memory_limit = in_memory_limit;
  return BuildPackage(target, package);
}

int UpgradeEngine::BuildPackage(const PackageTarget& target,
                                std::shared_ptr<const AssembledPackage>* package) {
  // One private open of the package serves both the check and the build.
  std::optional<FlashLayout> layout = OpenPrivateLayout();
  if (int result = CheckPartitionSources(layout); result != kEngineOk) return result;

  const SettingsRecord& settings = record();
  const bool all_in_one = layout.has_value();
  const std::string folder = PackageFolder(FieldText(settings.bin_path));
  const DiagnosticsSink diagnostics =
      package_ != nullptr ? package_->diagnostics() : DiagnosticsSink();

  // One input per enabled row, in row order: files stay open until the package is written; a
  // package partition is a view into the private layout.
  std::vector<PartitionInput> inputs;
  std::vector<PackEntry> entries;
  uint64_t data_bytes = 0;
  for (int i = 0; i < kFlashPartitionCount; ++i) {
    const FlashPartitionEntry& row = settings.flash_partition[i];
    if (row.en == 0) continue;
    const std::string label(FieldText(row.label));
    std::string path(FieldText(row.user_file));
    if (path.empty() && !all_in_one) path = folder + std::string(FieldText(row.source_file));

    PartitionInput& input = inputs.emplace_back();
    input.id = static_cast<uint32_t>(i);
    input.label = label;
    input.path = path;
    if (!path.empty()) {
      // The file was there for the check; it may have gone or grown past 4 GiB since.
      UniqueFd fd(OpenRegularFileForReading(path.c_str()));
      struct stat st {};
      if (!fd.valid() || ::fstat(fd.get(), &st) != 0 ||
          static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max()) {
        SetErrorText("on partition '%s', unable to open file: '%s'", label.c_str(), path.c_str());
        return kEngineNoPartitionData;
      }
      input.file = std::make_unique<FileByteSource>(std::move(fd), st.st_size);
    } else {
      const ByteRange data = layout->get_partition_data(i);
      if (data.data == nullptr) {
        SetErrorText("on partition '%s', data is not available in all-in-one bin", label.c_str());
        return kEngineNoPartitionData;
      }
      input.view = std::make_unique<MemoryByteSource>(data.data, data.length);
    }
    PackEntry entry;
    entry.id = input.id;
    entry.size = static_cast<uint32_t>(input.source().size());
    data_bytes += entry.size;
    entries.push_back(entry);
  }

  const uint64_t count = entries.size();
  // A package's sizes and offsets are 32-bit: more data than that cannot be laid out.
  if (data_bytes + kPerEntrySlack * count + kBufferSlack > std::numeric_limits<uint32_t>::max()) {
    SetErrorText("failed to make package, ruvizuz_er=%d", kPackNoRoom);
    return kEngineMakePackageFailed;
  }
  std::vector<uint8_t> header(kPackV2HeaderSize + kPackIndexEntrySize * count);
  uint32_t header_size = 0;
  uint64_t package_size = 0;
  const int build = pack_build_header(entries.data(), static_cast<int>(count), header.data(),
                                      static_cast<uint32_t>(header.size()), &header_size,
                                      &package_size, diagnostics);
  if (build != kPackOk) {
    SetErrorText("failed to make package, ruvizuz_er=%d", build);
    return kEngineMakePackageFailed;
  }

  // Where the package goes: the caller's file (created or replaced), memory, or a file without
  // a name that nobody else can see and that nothing outlives.
  const bool in_memory = target.path == nullptr && package_size <= target.in_memory_limit;
  const std::string shown_path = target.path != nullptr ? target.path : "/tmp";
  UniqueFd fd;
  if (target.path != nullptr) {
    fd.reset(::open(target.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  } else if (!in_memory) {
    fd = OpenUnnamedTemporaryFile();
  }
  if (!in_memory && !fd.valid()) {
    SetErrorText("failed to create file: '%s'", shown_path.c_str());
    return kEngineCreateFileFailed;
  }
  PackageWriter writer = in_memory ? PackageWriter(package_size) : PackageWriter(fd.get());

  auto staging = std::make_unique_for_overwrite<uint8_t[]>(kCopyBlock + kPackV2Alignment);
  uint32_t sum = 0;
  uint64_t at = header_size;
  CopyResult copied = CopyResult::kOk;
  for (size_t i = 0; i < inputs.size() && copied == CopyResult::kOk; ++i) {
    const uint64_t padded =
        (uint64_t{entries[i].size} + kPackV2Alignment - 1) / kPackV2Alignment * kPackV2Alignment;
    copied = CopyPartition(inputs[i], at, padded, staging.get(), writer, &sum);
    if (copied == CopyResult::kReadFailed) {
      // The file shrank or failed while it was read: it is not the file that was checked.
      SetErrorText("on partition '%s', unable to open file: '%s'", inputs[i].label.c_str(),
                   inputs[i].path.c_str());
      if (target.path != nullptr) {
        fd.reset();
        ::unlink(target.path);
      }
      return kEngineNoPartitionData;
    }
    at += padded;
  }
  bool written = copied == CopyResult::kOk;
  if (written) {
    // The checksum field is still 0 in the header's share.
    sum += pack_piece_sum(header.data(), header_size, 0);
    WriteLe16(header.data() + kPackChecksumOffset, pack_checksum_from_sum(sum));
    written = writer.Write(0, header.data(), header_size);
  }
  if (!written) {
    SetErrorText("failed to write file: '%s'", shown_path.c_str());
    if (target.path != nullptr) {
      fd.reset();
      ::unlink(target.path);
    }
    return kEngineCreateFileFailed;
  }

  if (target.path != nullptr) {
    if (!fd.Close()) {
      SetErrorText("failed to write file: '%s'", shown_path.c_str());
      ::unlink(target.path);
      return kEngineCreateFileFailed;
    }
    return kEngineOk;
  }
  if (in_memory) {
    *package = std::make_shared<const AssembledPackage>(writer.TakeMemory());
  } else {
    *package =
        std::make_shared<const AssembledPackage>(FileByteSource(std::move(fd), package_size));
  }
  return kEngineOk;
}

}  // namespace tarnbell
