// Which files a serial setting may open: the check happens on an O_PATH descriptor, which looks
// at the node without running its driver's open, and the node checked is the node opened.
#include <fcntl.h>
#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/unique_fd.h"
#include "serial/terminal_open.h"

namespace tarnbell {
namespace {

// Pseudo-terminal slaves (/dev/pts/N) are not in the tty class by their own numbers.
bool IsPseudoTerminalSlave(dev_t device) {
  const unsigned major_number = major(device);
  return major_number >= UNIX98_PTY_SLAVE_MAJOR &&
         major_number < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

// True when /sys/dev/char/<major>:<minor> belongs to the tty class.
bool IsListedTerminal(dev_t device) {
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(device), minor(device));
  char target[256];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string subsystem(target, static_cast<size_t>(n));
  const size_t slash = subsystem.rfind('/');
  return subsystem.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "tty") ==
         0;
}

UniqueFd Refuse(std::string* why, std::string reason) {
  *why = std::move(reason);
  errno = ENOTTY;
  return UniqueFd();
}

}  // namespace

UniqueFd OpenTerminal(const std::string& path, std::string* why) {
  UniqueFd node(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (node.get() < 0) {
    *why = "cannot look at the path";
    return UniqueFd();
  }
  struct stat status {};
  if (::fstat(node.get(), &status) != 0) {
    *why = "cannot look at the path";
    return UniqueFd();
  }
  if (!S_ISCHR(status.st_mode)) return Refuse(why, "not a character device");
  if (!IsPseudoTerminalSlave(status.st_rdev) && !IsListedTerminal(status.st_rdev)) {
    return Refuse(why, "character device " + std::to_string(major(status.st_rdev)) + ":" +
                           std::to_string(minor(status.st_rdev)) + " is no terminal");
  }
  // Through the checked descriptor, so a path swapped in the meantime changes nothing.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", node.get());
  UniqueFd fd(::open(self, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) *why = "open";
  return fd;
}

}  // namespace tarnbell
