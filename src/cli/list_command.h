#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "serial/port_list.h"

namespace tarnbell {

class DriveAccess;
class PortLabels;

// One present disk as `tarnbell list` shows it.
struct ListedDisk {
  char letter = 'A';
  std::string node;  // the node commands would go to; "" when the drives do not say
  bool removable = false;
  std::string usb_ids;       // "vvvv:pppp"; "" without a USB device above the disk
  bool not_a_board = false;  // removable, but left out by the board list
  std::string port_path;     // the USB port ("1-2.3"); "" without a USB device above the disk
  std::string port_label;    // the operator's name for the port; "" for none
};

// The present disks in letter order, with the names of their ports from `labels` (null: this
// machine's). Reads what the system says about them; opens none.
std::vector<ListedDisk> CollectDisks(DriveAccess& drives, const PortLabels* labels = nullptr);

// The text of `tarnbell list`: a "disks:" section, one line per disk
// ("  E:  /dev/sg2  removable  1a2b:3c4d  1-2.3 (Bay 1)"; "-" for a missing node, ids or port),
// then a "serial ports:" section.
std::string FormatListText(const std::vector<ListedDisk>& disks,
                           const std::vector<SerialPortInfo>& ports);

// The same as one JSON object on one line: {"disks":[{"letter","node","port_path","removable",
// "usb_ids","board"}...],"serial_ports":[{"path","description"}...]}; absent texts are null.
std::string FormatListJson(const std::vector<ListedDisk>& disks,
                           const std::vector<SerialPortInfo>& ports);

// `tarnbell list [--json | --check-permissions]` with the arguments after "list": prints the
// machine's disks and serial ports to `out` and returns the exit status (an argument it does not
// know gives the usage line and 2). With "--check-permissions" it also opens each removable board
// read-write (sending nothing) and says what keeps it from the boards, with the fix; then 1 when
// anything is refused.
int RunListCommand(const std::vector<std::string>& args, DriveAccess& drives, std::FILE* out);

}  // namespace tarnbell
