// Drive letters on Linux: 'A'..'Z' are the SCSI disks /dev/sda../dev/sdz. Presence and the
// removable flag come from /sys/block (never from globbing /dev); commands go through SG_IO on
// the disk's SCSI generic node (/dev/sgN), which needs only read-write access to the node, or on
// the disk node itself where the sg driver is not loaded.
#include "usb/drive_access_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include "common/debug_channel.h"
#include "protocol/command_request.h"
#include "usb/permission_notice.h"

namespace tarnbell {
namespace {

constexpr int kSenseBytes = 32;

bool IsDriveLetter(char letter) {
  return letter >= 'A' && letter <= 'Z';
}

// "sde" for 'E'.
std::string DiskName(char letter) {
  return std::string("sd") + static_cast<char>(letter - 'A' + 'a');
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class SgChannel : public ScsiChannel {
 public:
  SgChannel(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  PassThroughResult PassThrough(const uint8_t cdb[16], uint8_t direction, uint8_t* data,
                                uint32_t length, uint32_t timeout_seconds) override {
    uint8_t command[16];
    std::memcpy(command, cdb, sizeof command);
    uint8_t sense[kSenseBytes] = {};

    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmd_len = sizeof command;
    hdr.cmdp = command;
    hdr.mx_sb_len = sizeof sense;
    hdr.sbp = sense;
    if (length == 0) {
      hdr.dxfer_direction = SG_DXFER_NONE;
    } else {
      hdr.dxfer_direction = direction == kDirectionIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
      hdr.dxfer_len = length;
      hdr.dxferp = data;  // the caller's buffer, in place
    }
    const uint64_t timeout_ms = uint64_t{timeout_seconds} * 1000;
    hdr.timeout = timeout_ms > std::numeric_limits<unsigned int>::max()
                      ? std::numeric_limits<unsigned int>::max()
                      : static_cast<unsigned int>(timeout_ms);

    PassThroughResult result;
    if (::ioctl(fd_.get(), SG_IO, &hdr) < 0) {
      result.error = errno;
      if (result.error == EPERM) ReportPermissionDenied("a vendor command to " + path_, EPERM);
      return result;
    }
    result.scsi_status = hdr.status;
    result.host_status = hdr.host_status;
    result.driver_status = hdr.driver_status;
    if (hdr.resid > 0) result.residual = std::min(static_cast<uint32_t>(hdr.resid), length);
    return result;
  }

 private:
  Fd fd_;
  std::string path_;
};

// The first line of a small sysfs attribute, without its line end; "" when it cannot be read.
std::string ReadAttribute(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  char text[64] = {};
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return {};
  std::string value(text, static_cast<size_t>(n));
  return value.substr(0, value.find('\n'));
}

// "/dev/sg4" for the one entry "sg4" under the disk's scsi_generic folder; "" when there is none
// (the sg driver is not loaded) or the entry is not a generic node's name.
std::string GenericNode(const std::string& disk) {
  const std::string folder = "/sys/block/" + disk + "/device/scsi_generic";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  int entries = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ++entries;
    found = entry->d_name;
  }
  ::closedir(dir);
  if (entries != 1 || found.size() < 3 || found.compare(0, 2, "sg") != 0 ||
      found.find_first_not_of("0123456789", 2) != std::string::npos) {
    return {};
  }
  return "/dev/" + found;
}

// "1-2.3": a USB device folder's name, bus number, '-', then the port chain.
bool IsPortPathName(const std::string& name) {
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == name.size()) return false;
  if (name.find_first_not_of("0123456789", 0) != dash) return false;
  bool digit_before = false;
  for (size_t i = dash + 1; i < name.size(); ++i) {
    if (name[i] == '.') {
      if (!digit_before) return false;
      digit_before = false;
    } else if (name[i] >= '0' && name[i] <= '9') {
      digit_before = true;
    } else {
      return false;
    }
  }
  return digit_before;
}

// What the USB device above a disk says about it.
struct UsbParent {
  std::string ids;        // "vvvv:pppp"; "" without idVendor and idProduct
  std::string port_path;  // the device folder's name ("1-2.3"); "" without a USB device
};

// Walks up the disk's sysfs path once: the nearest folder with idVendor and idProduct gives the
// ids, the nearest one with busnum and devpath (named like "1-2.3") the port path. The port path
// stays with the socket while the disk's name is handed out in plug order. Both "" for a disk
// without a USB device above it.
UsbParent FindUsbParent(const std::string& disk) {
  const std::string link = "/sys/block/" + disk;
  char target[1024];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  namespace fs = std::filesystem;
  fs::path dir =
      (fs::path("/sys/block") / std::string(target, static_cast<size_t>(n))).lexically_normal();
  UsbParent found;
  for (; dir.has_relative_path() && dir != "/sys" && dir != "/sys/devices";
       dir = dir.parent_path()) {
    if (found.ids.empty()) {
      const std::string vendor = ReadAttribute((dir / "idVendor").string());
      const std::string product = ReadAttribute((dir / "idProduct").string());
      if (!vendor.empty() && !product.empty()) found.ids = vendor + ":" + product;
    }
    if (found.port_path.empty()) {
      const std::string name = dir.filename().string();
      if (IsPortPathName(name) && !ReadAttribute((dir / "busnum").string()).empty() &&
          !ReadAttribute((dir / "devpath").string()).empty()) {
        found.port_path = name;
      }
    }
    if (!found.ids.empty() && !found.port_path.empty()) break;
  }
  return found;
}

class LinuxDriveAccess : public DriveAccess {
 public:
  explicit LinuxDriveAccess(BoardAllowlist boards) : boards_(std::move(boards)) {}

  uint32_t PresentMask() override {
    DIR* dir = ::opendir("/sys/block");
    if (dir == nullptr) return 0;
    uint32_t mask = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (name[0] == 's' && name[1] == 'd' && name[2] >= 'a' && name[2] <= 'z' && name[3] == 0) {
        mask |= 1u << (name[2] - 'a');
      }
    }
    ::closedir(dir);
    return mask;
  }

  bool IsRemovable(char letter) override {
    if (!IsDriveLetter(letter)) return false;
    const std::string path = "/sys/block/" + DiskName(letter) + "/removable";
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    char text[8] = {};
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0) return false;
    return text[0] == '1' && (n == 1 || text[1] == '\n');
  }

  bool IsExcluded(char letter) override {
    return boards_.is_set() && IsRemovable(letter) &&
           !boards_.Allows(FindUsbParent(DiskName(letter)).ids);
  }

  DriveDescription Describe(char letter) override {
    if (!IsDriveLetter(letter)) return {};
    const std::string disk = DiskName(letter);
    DriveDescription description;
    description.node = GenericNode(disk);
    if (description.node.empty()) description.node = "/dev/" + disk;
    UsbParent usb = FindUsbParent(disk);
    description.usb_ids = std::move(usb.ids);
    description.port_path = std::move(usb.port_path);
    description.excluded =
        boards_.is_set() && IsRemovable(letter) && !boards_.Allows(description.usb_ids);
    return description;
  }

  std::string PortPath(char letter) override {
    if (!IsDriveLetter(letter)) return {};
    return FindUsbParent(DiskName(letter)).port_path;
  }

  std::unique_ptr<ScsiChannel> Open(char letter, int* error) override {
    if (!IsDriveLetter(letter)) {
      *error = ENODEV;
      return nullptr;
    }
    const std::string disk = DiskName(letter);
    if (IsExcluded(letter)) {
      DebugPrintf("%s is not on the board list; not opened\n", disk.c_str());
      *error = ENODEV;
      return nullptr;
    }
    std::string path = GenericNode(disk);
    if (path.empty()) {
      path = "/dev/" + disk;
      ReportNoGenericNode(path);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      *error = errno;
      if (*error == EACCES || *error == EPERM) ReportPermissionDenied("opening " + path, *error);
      return nullptr;
    }
    *error = 0;
    return std::make_unique<SgChannel>(fd, path);
  }

 private:
  const BoardAllowlist boards_;  // set at construction, read-only after
};

}  // namespace

std::unique_ptr<DriveAccess> MakeLinuxDriveAccess(BoardAllowlist boards) {
  return std::make_unique<LinuxDriveAccess>(std::move(boards));
}

DriveAccess& PlatformDriveAccess() {
  // The machine's drives, with the operator's board list read once at start-up: one object serves
  // the whole process, as the drives themselves are the system's.
  static LinuxDriveAccess drives(LoadBoardAllowlist(BoardAllowlistPath()));
  return drives;
}

}  // namespace tarnbell
