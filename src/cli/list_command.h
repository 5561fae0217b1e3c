#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "serial/port_list.h"

namespace tarnbell {

class DriveAccess;

// One present disk as `tarnbell list` shows it.
struct ListedDisk {
  char letter = 'A';
  std::string node;  // the node commands would go to; "" when the drives do not say
  bool removable = false;
  std::string usb_ids;       // "vvvv:pppp"; "" without a USB device above the disk
  bool not_a_board = false;  // removable, but left out by the board list
};

// The present disks in letter order. Reads what the system says about them; opens none.
std::vector<ListedDisk> CollectDisks(DriveAccess& drives);

// The text of `tarnbell list`: a "disks:" section, one line per disk
// ("  E:  /dev/sg2  removable  1a2b:3c4d"), then a "serial ports:" section.
std::string FormatListText(const std::vector<ListedDisk>& disks,
                           const std::vector<SerialPortInfo>& ports);

// `tarnbell list` with the arguments after "list": prints the machine's disks and serial ports to
// `out` and returns the exit status (an argument it does not know gives the usage line and 2).
// With "--check-permissions" it also opens each removable board read-write (sending nothing)
// and says what keeps it from the boards, with the fix; then 1 when anything is refused.
int RunListCommand(const std::vector<std::string>& args, DriveAccess& drives, std::FILE* out);

}  // namespace tarnbell
