#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnbell {

// SHA-256 (FIPS 180-4), fed in pieces of any size. One object per digest; not thread-safe.
class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t size);
  // The digest of everything fed so far; the object is spent afterwards.
  std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t total_bytes_ = 0;
};

// The digest of `size` bytes as 64 lower-case hex digits.
std::string Sha256Hex(const uint8_t* data, size_t size);
std::string HexDigest(const std::array<uint8_t, 32>& digest);

}  // namespace tarnbell
