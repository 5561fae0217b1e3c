#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tarnbell {

// A whole file read into memory: write-loaders, partition images, packages. Owns its bytes.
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
  friend bool ReadWholeFile(const char* path, FileImage& image);
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t size_ = 0;
};

// Opens `path` as raw bytes, sizes the buffer from the file system and reads the file whole.
// False when the file cannot be opened or read (a directory included), or when it is larger
// than the 32-bit lengths the protocol and the package format can carry.
bool ReadWholeFile(const char* path, FileImage& image);

// True when the file system reports an entry of any kind at `path` (a directory counts).
bool PathExists(const char* path);

// The size of the entry at `path`, or nullopt when its status cannot be determined.
std::optional<uint64_t> FileSizeOf(const char* path);

}  // namespace tarnbell
