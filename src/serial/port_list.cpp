#include "serial/port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tarnbell {
namespace {

namespace fs = std::filesystem;

bool HasSerialPrefix(std::string_view name) {
  for (std::string_view prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// First line of a sysfs attribute, without its line end; empty when unreadable.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

// The USB product text sits on the USB device: one level above the tty's device for ttyACM (the
// device is the interface), two for ttyUSB (the adapter's port, then the interface).
std::string UsbProduct(const fs::path& device) {
  std::error_code ec;
  fs::path dir = fs::canonical(device, ec);
  if (ec) return {};
  for (int level = 0; level < 3 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
    std::string product = ReadAttribute(dir / "product");
    if (!product.empty()) return product;
  }
  return {};
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& sys_root) {
  std::vector<SerialPortInfo> ports;
  std::error_code ec;
  fs::directory_iterator entries(fs::path(sys_root) / "class" / "tty", ec);
  if (ec) return ports;
  for (const fs::directory_entry& entry : entries) {
    std::string name = entry.path().filename().string();
    if (!HasSerialPrefix(name)) continue;
    fs::path device = entry.path() / "device";
    if (!fs::exists(device, ec)) continue;
    // The 8250 driver registers ttyS0..ttyS31 whether or not a UART answers; type 0 means none.
    if (name.rfind("ttyS", 0) == 0 && ReadAttribute(entry.path() / "type") == "0") continue;
    ports.push_back({name, "/dev/" + name, UsbProduct(device)});
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.name < b.name; });
  return ports;
}

}  // namespace tarnbell
