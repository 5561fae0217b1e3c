#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "runs/run_event.h"

namespace tarnbell {

// How the device list shows a slot: no Qt here, so the fleet's tests can show rows the same way.

struct SlotColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const SlotColour&) const = default;
};

// "Waiting" grey, "Plugged" black, "-" grey, "Progressing" black, "Success" blue, "NG" red; any
// other state "Unknown" in red.
struct SlotLook {
  const char* text;
  SlotColour colour;
};

inline SlotLook LookOfState(int state) {
  constexpr SlotColour kGrey{192, 192, 192};
  constexpr SlotColour kBlack{0, 0, 0};
  constexpr SlotColour kBlue{0, 0, 255};
  constexpr SlotColour kRed{255, 0, 0};
  switch (static_cast<SlotStatus>(state)) {
    case SlotStatus::kWaiting:
      return {"Waiting", kGrey};
    case SlotStatus::kPlugged:
      return {"Plugged", kBlack};
    case SlotStatus::kNotSupported:
      return {"-", kGrey};
    case SlotStatus::kProgressing:
      return {"Progressing", kBlack};
    case SlotStatus::kSuccess:
      return {"Success", kBlue};
    case SlotStatus::kNg:
      return {"NG", kRed};
    default:
      return {"Unknown", kRed};
  }
}

// "%02d:%02d" of whole minutes (not capped: 125 minutes show "125:00") and seconds.
inline std::string FormatElapsed(uint32_t elapsed_ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02u:%02u", elapsed_ms / 60000u, (elapsed_ms / 1000u) % 60u);
  return text;
}

}  // namespace tarnbell
