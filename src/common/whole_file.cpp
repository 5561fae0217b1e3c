#include "common/whole_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "common/debug_channel.h"
#include "common/unique_fd.h"

namespace tarnbell {

int OpenRegularFileForReading(const char* path) {
  // A device is never opened at all (opening some has effects); a FIFO is opened without waiting
  // for a writer, and the descriptor is then checked, since the entry may have been replaced.
  struct stat st {};
  if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    DebugPrintf("%s: not a regular file\n", path);
    return -1;
  }
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return -1;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    DebugPrintf("%s: not a regular file\n", path);
    return -1;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  return fd.release();
}

ReadFileStatus ReadWholeFile(const char* path, FileImage& image) {
  image.Release();
  UniqueFd fd(OpenRegularFileForReading(path));
  if (fd.get() < 0) return ReadFileStatus::kCannotRead;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size < 0) return ReadFileStatus::kCannotRead;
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

ReadFileStatus ReadFileToEnd(const char* path, size_t max_bytes, int idle_limit_ms,
                             std::string& contents) {
  contents.clear();
  // Non-blocking: a FIFO opens at once whether or not anyone writes to it, and every wait for
  // bytes below is a poll() with the idle limit.
  UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return ReadFileStatus::kCannotRead;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return ReadFileStatus::kCannotRead;
  char chunk[65536];
  for (;;) {
    pollfd waiting{fd.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, idle_limit_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReadFileStatus::kCannotRead;
    if (ready == 0) {
      DebugPrintf("%s: no data for %d ms\n", path, idle_limit_ms);
      return ReadFileStatus::kCannotRead;
    }
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return ReadFileStatus::kCannotRead;
    if (n == 0) return ReadFileStatus::kOk;
    if (static_cast<size_t>(n) > max_bytes - contents.size()) {
      contents.clear();
      return ReadFileStatus::kTooLarge;
    }
    contents.append(chunk, static_cast<size_t>(n));
  }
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
