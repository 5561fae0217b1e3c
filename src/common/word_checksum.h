#pragma once

#include <cstdint>
#include <span>

namespace tarnbell {

// The word-index sum shared by the package header and every command block: the range read as
// floor(L/2) little-endian 16-bit words w[i], summed as (w[i] + i) modulo 65536 (a trailing odd
// byte is ignored). A range whose stored checksum is right sums to 0.
uint16_t WordIndexSum(std::span<const uint8_t> range);

// The value to store so that the range sums to 0: (65536 - sum) mod 65536, computed while the
// checksum field holds 0.
inline uint16_t WordIndexChecksum(std::span<const uint8_t> range) {
  return static_cast<uint16_t>(0u - WordIndexSum(range));
}

}  // namespace tarnbell
