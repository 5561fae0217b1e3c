#pragma once

#include <string>
#include <vector>

namespace tarnbell {

class DriveAccess;

// What stands between the operator and one present removable disk (`tarnbell list
// --check-permissions`).
struct DiskAccessCheck {
  char letter = 'A';
  std::string node;              // the node commands go to ("/dev/sg2", or "/dev/sde" without sg)
  bool generic_node = false;     // `node` is the disk's SCSI generic node
  bool not_a_board = false;      // left out by the board list: never opened, nothing to fix
  int open_error = 0;            // errno of opening `node` read-write; 0 when it opened
  bool vendor_commands = false;  // a vendor command would reach the board
  std::string fix;               // what to do about a failure, one sentence; "" when all is well
  bool ok() const { return not_a_board || (open_error == 0 && vendor_commands); }
};

// Opens (and at once closes) every present removable disk that is a board, and says for each
// whether it opens read-write and whether the kernel would let a vendor command through: always
// on a generic node opened read-write, on a disk node only with CAP_SYS_RAWIO
// (`may_send_raw_commands`). Sends nothing to any disk. Fixed disks are left out.
std::vector<DiskAccessCheck> CheckDiskAccess(DriveAccess& drives, bool may_send_raw_commands);

// Whether this process holds CAP_SYS_RAWIO in its effective set.
bool HasRawIoCapability();

// The check as text: one line per disk ("  E:  /dev/sg2  read-write ok  vendor commands ok"),
// a "fix:" line under each failure.
std::string FormatAccessChecks(const std::vector<DiskAccessCheck>& checks);

}  // namespace tarnbell
