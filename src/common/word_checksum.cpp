#include "common/word_checksum.h"

#include <cstddef>

namespace tarnbell {

uint16_t WordIndexSum(std::span<const uint8_t> range) {
  const size_t words = range.size() / 2;
  const uint8_t* p = range.data();
  uint32_t sum = 0;
  for (size_t i = 0; i < words; ++i, p += 2) {
    sum += (uint32_t{p[0]} | uint32_t{p[1]} << 8) + static_cast<uint32_t>(i);
  }
  return static_cast<uint16_t>(sum);
}

}  // namespace tarnbell
