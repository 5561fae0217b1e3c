/*
 * Checks WordIndexChecksum against known stored values and WordIndexSum against a direct loop:
 * each little-endian 16-bit word plus its word index, summed modulo 65536, with an odd last byte
 * left out.
 */
#include "common/word_checksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnbell {
namespace {

// A byte block and the 16-bit checksum expected to be stored for it.
struct ChecksumCase {
  std::vector<uint8_t> bytes;
  uint16_t stored;
};

TEST(WordChecksum, MatchesTheWorkedExamples) {
  // A 16-byte block that is zero except for its first two bytes.
  auto block = [](uint8_t b0, uint8_t b1) {
    std::vector<uint8_t> v(16, 0);
    v[0] = b0;
    v[1] = b1;
    return v;
  };
  const ChecksumCase cases[] = {
      {{'a', 'b', 'c'}, 0x9D9F},    // odd trailing byte ignored
      {block(0xE0, 0x81), 0x7E04},  // USB CMD_GET_CHIP_ID
      {block(0xC0, 0x81), 0x7E24},  // serial CMD_GET_CHIP_ID
      {block(0xE0, 0x01), 0xFE04},  // USB CMD_ATTACH
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WordIndexChecksum(c.bytes), c.stored);
    std::vector<uint8_t> with = c.bytes;
    if (with.size() >= 16) {
      // Writing the checksum into the block's last word, low byte first, makes the whole block's
      // word-and-index sum come to 0 modulo 65536.
      with[14] = static_cast<uint8_t>(c.stored);
      with[15] = static_cast<uint8_t>(c.stored >> 8);
      EXPECT_EQ(WordIndexSum(with), 0);
    }
  }
}

TEST(WordChecksum, AgreesWithTheWordByWordDefinitionAtEveryLength) {
  // Lengths around the odd/even edge and a range whose index sum wraps many times.
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u, 131071u, 131072u, 131075u}) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    uint32_t expected = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
      // Word i/2 is bytes[i] | bytes[i+1] << 8 plus the index i/2; for length 3 only (b0 | b1 <<
      // 8) + 0 counts.
      expected += (uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8) + static_cast<uint32_t>(i / 2);
    }
    // Only the low 16 bits of the 32-bit reference sum are compared.
    EXPECT_EQ(WordIndexSum(bytes), static_cast<uint16_t>(expected)) << "length " << length;
  }
}

}  // namespace
}  // namespace tarnbell
