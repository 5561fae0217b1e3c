#pragma once

#include <memory>

#include "usb/board_allowlist.h"
#include "usb/drive_access.h"

namespace tarnbell {

// A Linux drive backend that keeps vendor commands to the disks `boards` allows. The process's
// own (PlatformDriveAccess) reads the operator's board list once; tests make their own.
std::unique_ptr<DriveAccess> MakeLinuxDriveAccess(BoardAllowlist boards);

}  // namespace tarnbell
