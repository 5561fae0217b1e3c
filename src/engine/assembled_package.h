#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/byte_source.h"

namespace tarnbell {

// A package assembled for a run: the bytes every board of the run sends, never changed once
// built, so any number of boards may read it at once (ReadAt is positioned). A package of up to
// kInMemoryLimit bytes is held in memory; a larger one lives in an unnamed temporary file (see
// OpenUnnamedTemporaryFile), which goes away with the last reference, and is read from there a
// staging buffer at a time. A caller that needs the bytes themselves (a hash of what was sent)
// reads them back with ReadAt in pieces of its choosing.
class AssembledPackage : public ByteSource {
 public:
  // 16 MiB: a package this small costs less held once in memory than a file's reads.
  static constexpr uint64_t kInMemoryLimit = uint64_t{16} << 20;

  explicit AssembledPackage(std::vector<uint8_t> bytes);
  explicit AssembledPackage(FileByteSource file);

  uint64_t size() const override;
  bool ReadAt(uint64_t offset, uint8_t* out, size_t length) const override;
  const uint8_t* contiguous() const override;
  bool in_memory() const { return !file_.has_value(); }

 private:
  std::vector<uint8_t> bytes_;          // in memory, or empty
  std::optional<FileByteSource> file_;  // in a file
};

}  // namespace tarnbell
