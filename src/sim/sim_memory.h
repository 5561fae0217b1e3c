#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace tarnbell {

// A written range [offset, offset + length).
struct SimExtent {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const SimExtent&) const = default;
};

// A sparse byte space (the simulated board's RAM or one flash): 64 KiB pages allocated on first
// write, so a board can hold a few large images at far-apart addresses. Bytes never written
// read as the fill value. Not thread-safe; the board locks around it.
class SparseBytes {
 public:
  explicit SparseBytes(uint8_t fill) : fill_(fill) {}

  void Write(uint64_t offset, std::span<const uint8_t> bytes);
  void Read(uint64_t offset, std::span<uint8_t> out) const;
  // Copies `length` bytes of `from` at `from_offset` into this space at `offset`, page by page.
  void CopyFrom(const SparseBytes& from, uint64_t from_offset, uint64_t offset, uint64_t length);
  void Clear();
  // Written ranges, merged and sorted.
  std::vector<SimExtent> Extents() const;

 private:
  static constexpr uint64_t kPageBits = 16;
  static constexpr uint64_t kPageSize = uint64_t{1} << kPageBits;
  using Page = std::unique_ptr<uint8_t[]>;

  uint8_t* PageFor(uint64_t page_index);
  void NoteExtent(uint64_t offset, uint64_t length);

  uint8_t fill_;
  std::unordered_map<uint64_t, Page> pages_;
  std::map<uint64_t, uint64_t> extents_;  // start -> end (exclusive), disjoint, not touching
};

}  // namespace tarnbell
