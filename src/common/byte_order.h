/*
 * Bounds-checked little- and big-endian readers of 32- and 64-bit fields from a byte span, and
 * unchecked little-endian writers into a caller buffer. Each 64-bit reader is two 32-bit reads, so
 * a failed half gives nullopt.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarnbell {

// Bounds-checked readers of outside bytes: nothing is read past the span; a field that does not
// fit gives nullopt.
inline std::optional<uint32_t> ReadLe32(std::span<const uint8_t> bytes, size_t offset) {
  // The test subtracts rather than adding 4 to offset, so it cannot overflow: with 10 bytes,
  // offset 7 leaves 3 and fails, and offset 11 fails the first test before the subtraction.
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  const uint8_t* p = bytes.data() + offset;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline std::optional<uint64_t> ReadLe64(std::span<const uint8_t> bytes, size_t offset) {
  auto low = ReadLe32(bytes, offset);
  // The higher word sits at the higher address: bytes 01 00 00 00 02 00 00 00 give
  // 0x0000000200000001.
  auto high = ReadLe32(bytes, offset + 4);
  if (!low || !high) return std::nullopt;
  return uint64_t{*high} << 32 | *low;
}

inline std::optional<uint32_t> ReadBe32(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  const uint8_t* p = bytes.data() + offset;
  // The first byte is the most significant: bytes 12 34 56 78 give 0x12345678.
  return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}

inline std::optional<uint64_t> ReadBe64(std::span<const uint8_t> bytes, size_t offset) {
  // The word at `offset` is the high half here, unlike ReadLe64.
  auto high = ReadBe32(bytes, offset);
  auto low = ReadBe32(bytes, offset + 4);
  if (!high || !low) return std::nullopt;
  return uint64_t{*high} << 32 | *low;
}

// Writers into a caller buffer the caller has sized.
inline void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void WriteLe32(uint8_t* p, uint32_t v) {
  // Byte i takes bits 8i to 8i+7, so 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void WriteLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace tarnbell
