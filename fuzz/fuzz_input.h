#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnbell::fuzz {

// The fuzz input read front to back as the choices of a scripted device; reads past the end give
// zeros and empty spans, so every input is a complete script.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ == size_; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Le16() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  uint32_t Le32() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{Byte()} << shift;
    return value;
  }
  // Up to `count` of the next bytes (fewer at the end).
  std::span<const uint8_t> Bytes(size_t count) {
    const size_t n = std::min(count, size_ - at_);
    std::span<const uint8_t> bytes(data_ + at_, n);
    at_ += n;
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace tarnbell::fuzz
