// Arbitrary bytes as a package: form detection, lookups and the leading image never read past
// the buffer, and every partition handed out lies inside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image/pack.h"

namespace {

void RequireInside(tarnbell::ByteRange outer, tarnbell::ByteRange inner) {
  const auto* begin = outer.data;
  if (inner.data < begin || inner.data > begin + outer.length ||
      inner.length > static_cast<size_t>(begin + outer.length - inner.data)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  // An exact copy, so any read past the end is caught.
  auto copy = std::make_unique<uint8_t[]>(size);
  if (size != 0) std::copy(data, data + size, copy.get());
  const tarnbell::ByteRange buffer{copy.get(), static_cast<uint32_t>(size)};

  int version = 0;
  if (tarnbell::pack_version_of(buffer, &version) == tarnbell::kPackOk && version != 1 &&
      version != 2) {
    std::abort();
  }
  tarnbell::ByteRange found;
  if (tarnbell::pack_leading_image_length(buffer, &found) == tarnbell::kPackOk) {
    RequireInside(buffer, found);
  }
  for (uint32_t id : {0u, 1u, 2u, 7u, 0xFFFFFFFFu}) {
    if (tarnbell::pack_find_partition(buffer, id, &found) == tarnbell::kPackOk) {
      RequireInside(buffer, found);
    }
  }

  // The input's first bytes choose entries cut from the rest; a build must fit or refuse.
  if (size >= 4) {
    const uint32_t count = 1 + data[0] % 4;
    std::vector<tarnbell::PackEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t piece = static_cast<uint32_t>(size) / count;
      entries.push_back({data[1 + i % 3], copy.get() + i * piece, piece});
    }
    const uint32_t capacity = static_cast<uint32_t>(size) * 2 + data[2];
    auto out = std::make_unique<uint8_t[]>(capacity);
    tarnbell::ByteRange package;
    if (tarnbell::pack_build(entries.data(), static_cast<int>(count), out.get(), capacity,
                             &package) == tarnbell::kPackOk) {
      if (package.length > capacity || tarnbell::pack_checksum(package) != 0) std::abort();
      for (const tarnbell::PackEntry& entry : entries) {
        if (tarnbell::pack_find_partition(package, entry.id, &found) != tarnbell::kPackOk) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
