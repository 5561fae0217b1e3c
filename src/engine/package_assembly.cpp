// Assembly of the package to burn: every enabled partition of `flash_partition`, taken from the
// operator's replacement file, else from the loaded package, else from the source file that the
// package's device tree names, laid out as one version-2 package and written with one write.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/unique_fd.h"
#include "common/whole_file.h"
#include "engine/upgrade_engine.h"
#include "image/flash_layout.h"
#include "image/pack.h"

namespace tarnbell {
namespace {

// Room pack_build never needs but the buffer is given anyway: per-entry header share and slack.
constexpr uint64_t kPerEntrySlack = 124;
constexpr uint64_t kBufferSlack = 0x100000;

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

// Where an enabled row's bytes come from.
struct PartitionSource {
  enum class Kind { kFile, kPackage } kind = Kind::kFile;
  std::string path;  // kFile
};

// Writes all of `bytes` to a truncated file, or with `exclusive` to a file that must not exist yet;
// false on any failure (a partial file is removed then, so no half-written package is ever taken
// for a good one). *open_errno tells why the file could not be opened.
bool WriteWholeFile(const char* path, const uint8_t* bytes, size_t length, bool exclusive,
                    bool* created, int* open_errno) {
  *created = false;
  *open_errno = 0;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  UniqueFd fd(::open(path, flags, 0666));
  if (!fd.valid()) {
    *open_errno = errno;
    return false;
  }
  *created = true;
  size_t done = 0;
  bool ok = true;
  while (done < length) {
    const ssize_t n = ::write(fd.get(), bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!fd.Close()) ok = false;
  if (!ok) ::unlink(path);
  return ok;
}

// How many temporary names a run tries when the names it is given are taken (another Tarnbell in
// the same folder, or a file of the operator's that happens to be called tmp.<n>).
constexpr int kTemporaryNameAttempts = 64;

// The package's build buffer: fresh anonymous memory, asked to be backed by huge pages where the
// system offers them, since every byte is written once and faulting it in 4 KiB pages costs more
// than the copy itself. Null when the memory cannot be had.
class PackageBuffer {
 public:
  explicit PackageBuffer(size_t size) : size_(size) {
    void* map = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    bytes_ = static_cast<uint8_t*>(map);
    ::madvise(map, size_, MADV_HUGEPAGE);  // a hint: without huge pages the buffer still works
  }
  ~PackageBuffer() {
    if (bytes_ != nullptr) ::munmap(bytes_, size_);
  }
  PackageBuffer(const PackageBuffer&) = delete;
  PackageBuffer& operator=(const PackageBuffer&) = delete;
  uint8_t* get() const { return bytes_; }

 private:
  size_t size_;
  uint8_t* bytes_ = nullptr;
};

}  // namespace

std::optional<FlashLayout> UpgradeEngine::OpenPrivateLayout() const {
  std::optional<FlashLayout> layout;
  if (package_ != nullptr && package_->is_all_in_one()) {
    const std::string bin_path(FieldText(record().bin_path));
    layout.emplace(package_->diagnostics());
    layout->open_all_in_one(bin_path.c_str());  // a failed open shows up as missing data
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

int UpgradeEngine::make_package_file(const char* output_path) {
  std::string path(output_path);
  return MakePackageFile(&path, false);
}

int UpgradeEngine::MakeTemporaryPackageFile(std::string* name) {
  return MakePackageFile(name, true);
}

int UpgradeEngine::MakePackageFile(std::string* output_path, bool temporary) {
  // One private open of the package serves both the check and the build.
  std::optional<FlashLayout> layout = OpenPrivateLayout();
  if (int result = CheckPartitionSources(layout); result != kEngineOk) return result;

  const SettingsRecord& settings = record();
  const bool all_in_one = layout.has_value();
  const std::string folder = PackageFolder(FieldText(settings.bin_path));

  // One entry per enabled row, in row order. Files are read whole; a package partition is a view
  // into the private layout, which lives until the package is written.
  std::vector<FileImage> files;
  files.reserve(kFlashPartitionCount);
  std::vector<PackEntry> entries;
  uint64_t data_bytes = 0;
  for (int i = 0; i < kFlashPartitionCount; ++i) {
    const FlashPartitionEntry& row = settings.flash_partition[i];
    if (row.en == 0) continue;
    const std::string label(FieldText(row.label));
    std::string path(FieldText(row.user_file));
    if (path.empty() && !all_in_one) path = folder + std::string(FieldText(row.source_file));

    PackEntry entry;
    entry.id = static_cast<uint32_t>(i);
    if (!path.empty()) {
      // The file was there for the check; it may have gone or grown past 4 GiB since.
      FileImage& image = files.emplace_back();
      if (ReadWholeFile(path.c_str(), image) != ReadFileStatus::kOk) {
        SetErrorText("on partition '%s', unable to open file: '%s'", label.c_str(), path.c_str());
        return kEngineNoPartitionData;
      }
      entry.data = image.data();
      entry.size = image.size();
    } else {
      const ByteRange data = layout->get_partition_data(i);
      if (data.data == nullptr) {
        SetErrorText("on partition '%s', data is not available in all-in-one bin", label.c_str());
        return kEngineNoPartitionData;
      }
      entry.data = data.data;
      entry.size = data.length;
    }
    data_bytes += entry.size;
    entries.push_back(entry);
  }

  const uint64_t count = entries.size();
  const uint64_t capacity = data_bytes + kPerEntrySlack * count + kBufferSlack;
  // A package's sizes and offsets are 32-bit: more data than that cannot be laid out.
  if (capacity > std::numeric_limits<uint32_t>::max()) {
    SetErrorText("failed to make package, ruvizuz_er=%d", kPackNoRoom);
    return kEngineMakePackageFailed;
  }
  PackageBuffer buffer(static_cast<size_t>(capacity));
  if (buffer.get() == nullptr) {
    SetErrorText("failed to make package, ruvizuz_er=%d", kPackNoRoom);
    return kEngineMakePackageFailed;
  }
  ByteRange package;
  const int build = pack_build(entries.data(), static_cast<int>(count), buffer.get(),
                               static_cast<uint32_t>(capacity), &package,
                               package_ != nullptr ? package_->diagnostics() : DiagnosticsSink());
  if (build != kPackOk) {
    SetErrorText("failed to make package, ruvizuz_er=%d", build);
    return kEngineMakePackageFailed;
  }
  // The sources are no longer needed: free them before the write.
  files.clear();
  layout.reset();

  // A temporary package is always a new file of this run's own: a name already taken is never
  // overwritten (it may be another run's package, or the operator's file), the next one is tried.
  bool created = false;
  int open_errno = 0;
  bool written = false;
  for (int attempt = 0; attempt < (temporary ? kTemporaryNameAttempts : 1); ++attempt) {
    if (temporary) *output_path = MakeTemporaryPackageName(clock_);
    written = WriteWholeFile(output_path->c_str(), package.data, package.length, temporary,
                             &created, &open_errno);
    if (written || created || open_errno != EEXIST) break;
  }
  if (!written) {
    if (created) {
      SetErrorText("failed to write file: '%s'", output_path->c_str());
    } else {
      SetErrorText("failed to create file: '%s'", output_path->c_str());
    }
    return kEngineCreateFileFailed;
  }
  return kEngineOk;
}

}  // namespace tarnbell
