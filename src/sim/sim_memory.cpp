#include "sim/sim_memory.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "common/word_checksum.h"
#include "image/pack.h"

namespace tarnbell {

uint8_t* SparseBytes::PageFor(uint64_t page_index) {
  Page& page = pages_[page_index];
  if (!page) {
    page = std::make_unique<uint8_t[]>(kPageSize);
    std::memset(page.get(), fill_, kPageSize);
  }
  return page.get();
}

void SparseBytes::Write(uint64_t offset, std::span<const uint8_t> bytes) {
  NoteWrite(offset, bytes.size());
  if (!keep_bytes_) return;
  size_t done = 0;
  while (done < bytes.size()) {
    uint64_t at = offset + done;
    uint64_t in_page = at & (kPageSize - 1);
    size_t piece =
        static_cast<size_t>(std::min<uint64_t>(kPageSize - in_page, bytes.size() - done));
    std::memcpy(PageFor(at >> kPageBits) + in_page, bytes.data() + done, piece);
    done += piece;
  }
}

void SparseBytes::Read(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    uint64_t at = offset + done;
    uint64_t in_page = at & (kPageSize - 1);
    size_t piece = static_cast<size_t>(std::min<uint64_t>(kPageSize - in_page, out.size() - done));
    auto it = keep_bytes_ ? pages_.find(at >> kPageBits) : pages_.end();
    if (it == pages_.end()) {
      std::memset(out.data() + done, fill_, piece);
    } else {
      std::memcpy(out.data() + done, it->second.get() + in_page, piece);
    }
    done += piece;
  }
}

void SparseBytes::CopyFrom(const SparseBytes& from, uint64_t from_offset, uint64_t offset,
                           uint64_t length) {
  if (!keep_bytes_ || !from.keep_bytes_) {
    NoteWrite(offset, length);
    return;
  }
  uint8_t piece[kPageSize];
  for (uint64_t done = 0; done < length;) {
    uint64_t size = std::min<uint64_t>(kPageSize, length - done);
    std::span<uint8_t> view(piece, static_cast<size_t>(size));
    from.Read(from_offset + done, view);
    Write(offset + done, view);
    done += size;
  }
}

void SparseBytes::Clear() {
  pages_.clear();
  extents_.clear();
}

void SparseBytes::NoteWrite(uint64_t offset, uint64_t length) {
  if (length == 0) return;
  uint64_t start = offset;
  uint64_t end = offset + length;
  // Swallow every extent that overlaps or touches [start, end).
  auto it = extents_.upper_bound(start);
  if (it != extents_.begin() && std::prev(it)->second >= start) --it;
  while (it != extents_.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    it = extents_.erase(it);
  }
  extents_.emplace(start, end);
}

std::vector<SimExtent> SparseBytes::Extents() const {
  std::vector<SimExtent> out;
  out.reserve(extents_.size());
  for (const auto& [start, end] : extents_) out.push_back({start, end - start});
  return out;
}

namespace {

constexpr uint64_t kSizesEnd = 0x20;  // the entry count and total size are in from here on
constexpr uint32_t kTreeId = 1;

}  // namespace

void StreamedPackage::Restart(uint64_t base) {
  *this = StreamedPackage();
  base_ = base;
}

void StreamedPackage::Take(uint64_t address, std::span<const uint8_t> bytes) {
  if (bytes.empty() || address + bytes.size() <= base_) return;
  const uint64_t stream_end = base_ + streamed_;
  // A write beyond the stream's end is overwritten by the stream before it could count.
  if (address > stream_end) return;
  if (address < stream_end || streamed_ % 2 != 0) in_order_ = false;
  if (!in_order_) return;

  const uint64_t offset = streamed_;
  const uint64_t end = offset + bytes.size();
  streamed_ = end;

  Keep(offset, bytes, 0, kPackV2HeaderSize, head_);
  if (!total_ && head_.size() >= kSizesEnd) total_ = *ReadLe32(head_, kPackTotalSizeOffset);
  // The index is kept only behind a package header, and only as far as it lies inside the
  // package: anything else is refused by its header alone, and plain data is never kept.
  std::optional<uint64_t> head_end;
  if (head_.size() >= kPackV2HeaderSize &&
      std::memcmp(head_.data(), kPackV2Magic, sizeof(kPackV2Magic)) == 0) {
    head_end =
        kPackV2HeaderSize + uint64_t{*ReadLe32(head_, kPackEntryCountOffset)} * kPackIndexEntrySize;
    if (*head_end > *total_) head_end.reset();
  }
  if (head_end) Keep(offset, bytes, 0, *head_end, head_);

  // Word indexes count from the package's first byte and `offset` is even: this chunk's share is
  // its own sum plus offset / 2 for each of its words. Words past the total size do not count.
  uint64_t stop = end;
  if (total_) stop = std::min(stop, *total_ & ~uint64_t{1});
  if (stop > offset) {
    const auto counted = bytes.first(static_cast<size_t>(stop - offset));
    sum_ += WordIndexSum(counted) + static_cast<uint32_t>(offset / 2 * (counted.size() / 2));
  }

  if (head_end && head_.size() == *head_end && !tree_ && !tree_missed_) {
    tree_ = Find(kTreeId);
    // Bytes before this chunk survive only inside the head.
    if (tree_) Keep(0, head_, tree_->offset, tree_->offset + tree_->size, tree_bytes_);
    if (tree_ &&
        tree_->offset + tree_bytes_.size() < std::min(offset, tree_->offset + tree_->size)) {
      tree_missed_ = true;
    }
    if (!tree_) tree_missed_ = true;  // looked up once: the index names none
  }
  if (tree_ && !tree_missed_) {
    Keep(offset, bytes, tree_->offset, tree_->offset + tree_->size, tree_bytes_);
  }
}

void StreamedPackage::Keep(uint64_t offset, std::span<const uint8_t> bytes, uint64_t from,
                           uint64_t to, std::vector<uint8_t>& into) {
  // `into` holds [from, from + into.size()); append what this chunk adds right after that.
  const uint64_t next = from + into.size();
  const uint64_t start = std::max(next, offset);
  const uint64_t stop = std::min(to, offset + bytes.size());
  if (start != next || stop <= start) return;
  const auto piece =
      bytes.subspan(static_cast<size_t>(start - offset), static_cast<size_t>(stop - start));
  into.insert(into.end(), piece.begin(), piece.end());
}

std::optional<uint16_t> StreamedPackage::Sum(uint64_t total) const {
  if (!in_order_ || !total_ || *total_ != total || streamed_ < total) return std::nullopt;
  return static_cast<uint16_t>(sum_);
}

std::optional<std::vector<uint8_t>> StreamedPackage::DeviceTree() const {
  if (!in_order_ || !tree_ || tree_missed_ || tree_bytes_.size() != tree_->size) {
    return std::nullopt;
  }
  return tree_bytes_;
}

std::optional<StreamedPackage::Entry> StreamedPackage::Find(uint32_t id) const {
  if (head_.size() < kSizesEnd || !total_) return std::nullopt;
  const uint64_t count = *ReadLe32(head_, kPackEntryCountOffset);
  const uint64_t index_end = kPackV2HeaderSize + count * kPackIndexEntrySize;
  if (head_.size() < index_end || index_end > *total_) return std::nullopt;
  for (uint64_t at = kPackV2HeaderSize; at < index_end; at += kPackIndexEntrySize) {
    if (*ReadLe32(head_, at + 8) != id) continue;
    const Entry entry{*ReadLe32(head_, at), *ReadLe32(head_, at + 4)};
    if (entry.offset + entry.size > *total_) return std::nullopt;
    return entry;
  }
  return std::nullopt;
}

}  // namespace tarnbell
