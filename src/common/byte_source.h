#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/unique_fd.h"

namespace tarnbell {

// Bytes a transfer sends, read piece by piece so that a sender never holds more than its own
// buffer of them: a package file or a partition image streams from its descriptor. Reads are
// const and positioned, so one source may serve several threads at once.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Fills `out` with the `length` bytes at `offset`; false when they cannot all be read (an I/O
  // error, or a file that shrank), with errno telling why where the system said.
  virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t length) const = 0;
  // All the bytes when they already sit in memory (a sender then reads nothing), else null.
  virtual const uint8_t* contiguous() const { return nullptr; }
};

// Caller-owned bytes in memory.
class MemoryByteSource : public ByteSource {
 public:
  MemoryByteSource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint8_t* out, size_t length) const override;
  const uint8_t* contiguous() const override { return data_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// The first `size` bytes of an open file, read with pread (the descriptor's offset is never
// used, so any number of readers may share it).
class FileByteSource : public ByteSource {
 public:
  FileByteSource(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint8_t* out, size_t length) const override;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  uint64_t size_;
};

// A regular file of at most 4 GiB - 1 bytes (lengths on the wire are 32-bit) opened to be
// streamed, as OpenRegularFileForReading opens it (never waiting on a FIFO); else nothing.
std::optional<FileByteSource> OpenFileByteSource(const char* path);

// pread until all `length` bytes are in (EINTR retried); false on an error or an early end.
bool PreadFully(int fd, uint64_t offset, uint8_t* out, size_t length);

}  // namespace tarnbell
