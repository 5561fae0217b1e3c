#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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
// read as the fill value. A space made with keep_bytes false stores no bytes at all: it only
// records which ranges were written, and every byte reads as the fill value. Not thread-safe;
// the board locks around it.
class SparseBytes {
 public:
  explicit SparseBytes(uint8_t fill, bool keep_bytes = true)
      : fill_(fill), keep_bytes_(keep_bytes) {}

  void Write(uint64_t offset, std::span<const uint8_t> bytes);
  // Records a write of `length` bytes whose content this space is not given (for a space that
  // keeps no bytes; in one that does, the range keeps whatever it held).
  void NoteWrite(uint64_t offset, uint64_t length);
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

  uint8_t fill_;
  bool keep_bytes_;
  std::unordered_map<uint64_t, Page> pages_;
  std::map<uint64_t, uint64_t> extents_;  // start -> end (exclusive), disjoint, not touching
};

// What a board that keeps no RAM bytes remembers of the package the host writes at its buffer
// address, enough to judge and burn it as a board holding every byte would: the header and
// index, the device tree partition (id 1) and the package's word-index sum, all taken while the
// chunks arrive. It follows only a package written in order from the buffer address, each chunk
// starting where the previous one ended (as the host sends it); a chunk that starts anywhere
// else inside what was written, or after an odd-sized one, makes the package unjudgeable.
class StreamedPackage {
 public:
  // A package entry's place, counted from the buffer address.
  struct Entry {
    uint64_t offset = 0;
    uint64_t size = 0;
  };

  // Starts over at `base` (the buffer address), nothing written.
  void Restart(uint64_t base);
  // A RAM write of `bytes` at `address`.
  void Take(uint64_t address, std::span<const uint8_t> bytes);

  // Whether every chunk so far followed on in order.
  bool in_order() const { return in_order_; }
  // The header and index bytes received so far (the header alone until the entry count is in).
  const std::vector<uint8_t>& head() const { return head_; }
  // The word-index sum of the first `total` bytes, which were streamed in order; nullopt when
  // they were not or `total` is not the package size the header gave while streaming.
  std::optional<uint16_t> Sum(uint64_t total) const;
  // The device tree's bytes when all of them arrived after the index that places them.
  std::optional<std::vector<uint8_t>> DeviceTree() const;
  // The first index entry with `id` lying inside the package's total size, as the package's own
  // lookup finds it; nullopt when the index is incomplete or has none.
  std::optional<Entry> Find(uint32_t id) const;

 private:
  void Keep(uint64_t offset, std::span<const uint8_t> bytes, uint64_t from, uint64_t to,
            std::vector<uint8_t>& into);

  uint64_t base_ = 0;
  uint64_t streamed_ = 0;  // bytes written in order from base_
  bool in_order_ = true;
  std::vector<uint8_t> head_;
  std::optional<uint64_t> total_;  // the header's package size, once the header is in
  uint32_t sum_ = 0;               // over the words of [0, min(streamed_, total_)), low 16 bits
  std::optional<Entry> tree_;      // where the device tree lies, once the index is in
  bool tree_missed_ = false;       // it started before the chunk that completed the index
  std::vector<uint8_t> tree_bytes_;
};

}  // namespace tarnbell
