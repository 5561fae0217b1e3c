#pragma once

#include <string>
#include <vector>

namespace tarnbell {

// A serial port of the machine, for the UART page's chooser.
struct SerialPortInfo {
  std::string name;         // "ttyUSB0"
  std::string path;         // "/dev/ttyUSB0"
  std::string description;  // the USB product text when there is one, otherwise empty
};

// The ttyS*, ttyUSB* and ttyACM* ports that have a device behind them (a "device" link under
// <sys_root>/class/tty/<name>; a ttyS* port whose UART type is 0 has no hardware), sorted by name.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& sys_root = "/sys");

}  // namespace tarnbell
