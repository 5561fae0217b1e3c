#include "common/debug_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/word_checksum.h"

namespace tarnbell {
namespace {

TEST(DebugChannel, FormattedTextIsCutTo254Characters) {
  std::vector<std::string> seen;
  SetDebugSinkForTesting([&](std::string_view text) { seen.emplace_back(text); });
  DebugPrintf("%s(): %d\r\n", "xTransmitToDevice", 7);
  DebugPrintf("%s", std::string(400, 'x').c_str());
  SetDebugSinkForTesting({});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "xTransmitToDevice(): 7\r\n");
  EXPECT_EQ(seen[1], std::string(254, 'x'));
}

TEST(FixedText, RefusesTextThatDoesNotFitAndLeavesTheFieldAlone) {
  char field[4] = "ab";
  EXPECT_FALSE(StoreText(field, "abcd"));
  EXPECT_EQ(FieldText(field), "ab");
  EXPECT_TRUE(StoreText(field, "xyz"));
  EXPECT_EQ(FieldText(field), "xyz");
  StoreTextCut(field, "12345");
  EXPECT_EQ(FieldText(field), "123");
}

struct ChecksumCase {
  std::vector<uint8_t> bytes;
  uint16_t stored;
};

TEST(WordChecksum, MatchesTheWorkedExamples) {
  auto block = [](uint8_t b0, uint8_t b1) {
    std::vector<uint8_t> v(16, 0);
    v[0] = b0;
    v[1] = b1;
    return v;
  };
  const ChecksumCase cases[] = {
      {{'a', 'b', 'c'}, 0x9D9F},      // odd trailing byte ignored
      {block(0xE0, 0x81), 0x7E04},    // USB CMD_GET_CHIP_ID
      {block(0xC0, 0x81), 0x7E24},    // serial CMD_GET_CHIP_ID
      {block(0xE0, 0x01), 0xFE04},    // USB CMD_ATTACH
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WordIndexChecksum(c.bytes), c.stored);
    std::vector<uint8_t> with = c.bytes;
    if (with.size() >= 16) {
      with[14] = static_cast<uint8_t>(c.stored);
      with[15] = static_cast<uint8_t>(c.stored >> 8);
      EXPECT_EQ(WordIndexSum(with), 0);
    }
  }
}

}  // namespace
}  // namespace tarnbell
