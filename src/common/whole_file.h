#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tarnbell {

enum class ReadFileStatus {
  kOk,
  kCannotRead,  // missing, unreadable, not a regular file, or shrank while it was read
  kTooLarge,    // larger than the limit of the read (the 32-bit lengths of the protocol and the
                // package format, or the caller's limit for a file read to its end)
};

// A whole file read into memory: write-loaders, partition images, packages, settings documents.
// Owns its bytes; the buffer is sized from the file system and not zero-filled, since the read
// overwrites all of it.
class FileImage {
 public:
  FileImage() = default;
  const uint8_t* data() const { return bytes_.get(); }
  uint32_t size() const { return size_; }
  std::span<const uint8_t> span() const { return {bytes_.get(), size_}; }
  // Frees the bytes at once (an image is released as soon as it has been sent).
  void Release() {
    bytes_.reset();
    size_ = 0;
  }

 private:
  friend ReadFileStatus ReadWholeFile(const char* path, FileImage& image);
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t size_ = 0;
};

// Opens `path` as raw bytes and reads the regular file whole with one sized buffer. Anything
// but a regular file (a FIFO, a device, a directory) is refused without waiting for a writer or
// for data; the refusal says "not a regular file" on the debug channel.
ReadFileStatus ReadWholeFile(const char* path, FileImage& image);

// Opens `path` for reading when it is a regular file, without ever blocking in open() (a FIFO
// without a writer would block forever); returns the descriptor (blocking reads) or -1.
int OpenRegularFileForReading(const char* path);

// Reads any readable file that is not a directory to its end: a regular file, a pipe
// ("/dev/stdin" of a pipeline, "<(...)"), a FIFO or a character device. Refuses more than
// `max_bytes` with kTooLarge. A FIFO or device that delivers nothing for `idle_limit_ms` (a FIFO
// nobody writes to) is kCannotRead: the read never waits longer than that for the next bytes.
ReadFileStatus ReadFileToEnd(const char* path, size_t max_bytes, int idle_limit_ms,
                             std::string& contents);

// True when the file system reports an entry of any kind at `path` (a directory counts).
bool PathExists(const char* path);

// True when `path` is a regular file of 0 bytes (a file with nothing in it to send).
bool IsEmptyRegularFile(const char* path);

// The size of the entry at `path`, or nullopt when its status cannot be determined.
std::optional<uint64_t> FileSizeOf(const char* path);

}  // namespace tarnbell
