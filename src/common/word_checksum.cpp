#include "common/word_checksum.h"

#include <cstddef>

namespace tarnbell {

uint16_t WordIndexSum(std::span<const uint8_t> range) {
  // The sum of (w[i] + i) is the sum of the words plus 0 + 1 + ... + (n - 1): summing the words
  // alone lets the compiler vectorise the loop. Everything is taken modulo 65536 at the end, and
  // unsigned wrap-around keeps that exact.
  const size_t words = range.size() / 2;
  const uint8_t* p = range.data();
  uint64_t sum = 0;
  for (size_t i = 0; i < words; ++i) {
    sum += uint32_t{p[2 * i]} | uint32_t{p[2 * i + 1]} << 8;
  }
  const uint64_t n = words;
  const uint64_t index_sum = n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2);
  return static_cast<uint16_t>(sum + index_sum);
}

}  // namespace tarnbell
