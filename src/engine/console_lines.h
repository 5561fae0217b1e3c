#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbell {

// The board's console text regrouped into whole lines. The serial reader hands it over in blocks
// cut wherever a read ended (a few bytes at a time at 115200 baud), but the log colours a line by
// the escapes in it and by "[ERR]" anywhere in it, so a line must reach the log in one piece: the
// text after a block's last "\n" is held until a later block ends the line. The lines given out
// do not depend on where the blocks were cut. One console stream per object; not locked.
class ConsoleLines {
 public:
  // An unfinished line longer than this is passed on without waiting for its end, cut where no
  // colour escape and no UTF-8 character is split; the rest of it is held as before.
  static constexpr size_t kMaxHeldBytes = 4096;

  // Adds a block; returns the lines it finishes, each with its "\n", oldest first (and the front
  // of an unfinished line that grew too long).
  std::vector<std::string> Add(std::string_view block);
  // The text of the unfinished line, given up as it stands (the console has ended: nothing will
  // finish it); empty when nothing is held.
  std::string TakeHeld();

 private:
  std::string held_;
};

}  // namespace tarnbell
