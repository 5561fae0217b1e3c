/*
 * Reads a regular file whole into a FileImage, and answers two stat questions about a path.
 * ReadWholeFile opens the file, checks the open descriptor with fstat (a regular file whose size
 * fits 32 bits), then reads until exactly that many bytes have arrived. FdGuard closes the
 * descriptor on each of those returns.
 */
#include "engine/file_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace tarnbell {
namespace {

// Closes the descriptor on every path.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool ReadWholeFile(const char* path, FileImage& image) {
  // Emptied first, so every false return leaves the image empty rather than holding an older file.
  image.Release();
  FdGuard fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  const auto size = static_cast<uint32_t>(st.st_size);
  // An empty file still gets a one-byte buffer with size 0, so data() is not null for it.
  auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size == 0 ? 1 : size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd.get(), bytes.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A file that shrinks while it is read is not the file that was checked: refuse it.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  image.bytes_ = std::move(bytes);
  image.size_ = size;
  return true;
}

bool PathExists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

std::optional<uint64_t> FileSizeOf(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace tarnbell
