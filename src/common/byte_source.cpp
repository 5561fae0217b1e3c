/*
 * Positioned reads for both byte sources. PreadFully loops pread until a range is filled.
 * FileByteSource::ReadAt checks the range against the size fixed from fstat at open, then calls
 * PreadFully. MemoryByteSource copies from its buffer.
 */
#include "common/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "common/whole_file.h"

namespace tarnbell {

bool PreadFully(int fd, uint64_t offset, uint8_t* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, so each round resumes at offset + done.
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    // A read interrupted by a signal is retried from the same point.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;  // the file ends before the size it was taken with
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<FileByteSource> OpenFileByteSource(const char* path) {
  UniqueFd fd(OpenRegularFileForReading(path));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  return FileByteSource(std::move(fd), static_cast<uint64_t>(st.st_size));
}

bool MemoryByteSource::ReadAt(uint64_t offset, uint8_t* out, size_t length) const {
  // Testing length against size_ - offset after offset <= size_ avoids overflowing offset +
  // length. Offset == size_ with length 0 succeeds.
  if (offset > size_ || length > size_ - offset) return false;
  if (length != 0) std::memcpy(out, data_ + offset, length);
  return true;
}

bool FileByteSource::ReadAt(uint64_t offset, uint8_t* out, size_t length) const {
  if (offset > size_ || length > size_ - offset) return false;
  return PreadFully(fd_.get(), offset, out, length);
}

}  // namespace tarnbell
