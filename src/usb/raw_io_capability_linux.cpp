/*
 * Reads the effective capability mask from /proc/self/status and tests the CAP_SYS_RAWIO bit; an
 * unreadable file, a missing CapEff line or an unparsable value all count as lacking it.
 */
#include <cstdint>
#include <fstream>
#include <string>

#include "usb/access_check.h"

namespace tarnbell {

bool HasRawIoCapability() {
  constexpr int kCapSysRawIo = 17;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    try {
      const uint64_t effective = std::stoull(line.substr(7), nullptr, 16);
      return (effective >> kCapSysRawIo & 1) != 0;
    } catch (...) {
      return false;
    }
  }
  return false;
}

}  // namespace tarnbell
