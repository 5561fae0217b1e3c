/*
 * Tests that debug text reaches a test sink formatted and cut to 254 characters, and that
 * StoreText refuses text too long for a field while StoreTextCut truncates it.
 */
#include "common/debug_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fixed_text.h"

namespace tarnbell {
namespace {

TEST(DebugChannel, FormattedTextIsCutTo254Characters) {
  std::vector<std::string> seen;
  SetDebugSinkForTesting([&](std::string_view text) { seen.emplace_back(text); });
  DebugPrintf("%s(): %d\r\n", "xTransmitToDevice", 7);
  DebugPrintf("%s", std::string(400, 'x').c_str());
  // The sink is cleared before the assertions, so a failing ASSERT cannot leave it pointing at
  // `seen` after this test ends.
  SetDebugSinkForTesting({});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "xTransmitToDevice(): 7\r\n");
  EXPECT_EQ(seen[1], std::string(254, 'x'));
}

TEST(FixedText, RefusesTextThatDoesNotFitAndLeavesTheFieldAlone) {
  char field[4] = "ab";
  // A 4-byte field holds 3 characters plus the terminator, so "abcd" is refused and "ab" stays.
  EXPECT_FALSE(StoreText(field, "abcd"));
  EXPECT_EQ(FieldText(field), "ab");
  EXPECT_TRUE(StoreText(field, "xyz"));
  EXPECT_EQ(FieldText(field), "xyz");
  StoreTextCut(field, "12345");
  EXPECT_EQ(FieldText(field), "123");
}

}  // namespace
}  // namespace tarnbell
