#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "common/unique_fd.h"

namespace tarnbell {

ReadFileStatus ReadWholeFile(const char* path, FileImage& image) {
  image.Release();
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return ReadFileStatus::kCannotRead;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    return ReadFileStatus::kCannotRead;
  }
  if (static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max()) {
    return ReadFileStatus::kTooLarge;
  }
  const auto size = static_cast<uint32_t>(st.st_size);
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size == 0 ? 1 : size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd.get(), bytes.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A file that shrinks while it is read is not the file whose size was taken: refuse it.
    if (n <= 0) return ReadFileStatus::kCannotRead;
    done += static_cast<size_t>(n);
  }
  image.bytes_ = std::move(bytes);
  image.size_ = size;
  return ReadFileStatus::kOk;
}

bool PathExists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

bool IsEmptyRegularFile(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

std::optional<uint64_t> FileSizeOf(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace tarnbell
