// The operator's small JSON files (boards.json, ports.json) come from hand-edited files: any bytes
// are either refused with a reason or give a list that answers every question without failing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "usb/board_allowlist.h"
#include "usb/port_labels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string problem;
  if (const auto list = tarnbell::ParseBoardAllowlist(text, &problem)) {
    if (!list->is_set()) std::abort();  // a parsed list always decides
    static_cast<void>(list->Allows("1a2b:3c4d"));
    static_cast<void>(list->Allows(text.substr(0, 9)));
  } else if (problem.empty()) {
    std::abort();  // a refusal always says why
  }

  problem.clear();
  if (const auto labels = tarnbell::ParsePortLabels(text, &problem)) {
    static_cast<void>(labels->Text("1-2.3"));
    static_cast<void>(labels->Text(text.substr(0, 16)));
  } else if (problem.empty()) {
    std::abort();
  }
  return 0;
}
