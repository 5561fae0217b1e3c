#include "sim/sim_memory.h"

#include <algorithm>
#include <cstring>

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
  size_t done = 0;
  while (done < bytes.size()) {
    uint64_t at = offset + done;
    uint64_t in_page = at & (kPageSize - 1);
    size_t piece =
        static_cast<size_t>(std::min<uint64_t>(kPageSize - in_page, bytes.size() - done));
    std::memcpy(PageFor(at >> kPageBits) + in_page, bytes.data() + done, piece);
    done += piece;
  }
  NoteExtent(offset, bytes.size());
}

void SparseBytes::Read(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    uint64_t at = offset + done;
    uint64_t in_page = at & (kPageSize - 1);
    size_t piece = static_cast<size_t>(std::min<uint64_t>(kPageSize - in_page, out.size() - done));
    auto it = pages_.find(at >> kPageBits);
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

void SparseBytes::NoteExtent(uint64_t offset, uint64_t length) {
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

}  // namespace tarnbell
