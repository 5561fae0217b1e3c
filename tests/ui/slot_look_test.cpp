// How the device list shows a slot: the state texts and colours, and the elapsed time.
#include "ui/slot_look.h"

#include <gtest/gtest.h>

namespace tarnbell {
namespace {

// States 0 to 5 each have their own text and colour; 6 and -1 fall outside that range and both
// give "Unknown" in red.
TEST(DeviceListLook, StatesAndElapsedTimes) {
  constexpr SlotColour kBlue{0, 0, 255};
  constexpr SlotColour kRed{255, 0, 0};
  constexpr SlotColour kGrey{192, 192, 192};
  const struct {
    int state;
    const char* text;
    SlotColour colour;
  } looks[] = {{0, "Waiting", kGrey},         {1, "Plugged", {0, 0, 0}}, {2, "-", kGrey},
               {3, "Progressing", {0, 0, 0}}, {4, "Success", kBlue},     {5, "NG", kRed},
               {6, "Unknown", kRed},          {-1, "Unknown", kRed}};
  for (const auto& look : looks) {
    SCOPED_TRACE(look.state);
    EXPECT_STREQ(LookOfState(look.state).text, look.text);
    EXPECT_EQ(LookOfState(look.state).colour, look.colour);
  }

  const struct {
    uint32_t ms;
    const char* text;
  } times[] = {{0, "00:00"},     {999, "00:00"},      {59999, "00:59"},
               {61000, "01:01"}, {7500000, "125:00"}, {0xFFFFFFFFu, "71582:47"}};
  // Elapsed time is minutes and seconds with the fraction dropped: 999 ms gives 00:00. 7500000 ms
  // is 7500 s, or 125 minutes. 0xFFFFFFFF ms is 4294967 s, which is 71582 minutes and 47 s, so
  // minutes are not capped at two digits.
  for (const auto& time : times) EXPECT_EQ(FormatElapsed(time.ms), time.text) << time.ms;
}

}  // namespace
}  // namespace tarnbell
