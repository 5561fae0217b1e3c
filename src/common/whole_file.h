#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tarnbell {

enum class ReadFileStatus {
  kOk,
  kCannotRead,  // missing, unreadable, not a regular file, or shrank while it was read
  kTooLarge,    // larger than the 32-bit lengths the protocol and the package format carry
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

// Opens `path` as raw bytes and reads the regular file whole with one sized buffer.
ReadFileStatus ReadWholeFile(const char* path, FileImage& image);

// True when the file system reports an entry of any kind at `path` (a directory counts).
bool PathExists(const char* path);

// True when `path` is a regular file of 0 bytes (a file with nothing in it to send).
bool IsEmptyRegularFile(const char* path);

// The size of the entry at `path`, or nullopt when its status cannot be determined.
std::optional<uint64_t> FileSizeOf(const char* path);

}  // namespace tarnbell
