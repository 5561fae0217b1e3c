#include "usb/drive_access.h"

#include <atomic>

namespace tarnbell {
namespace {

// The replacement set at start-up (null: the platform's drives). Atomic so that a late reader on
// another thread still sees a whole pointer.
std::atomic<DriveAccess*> g_default_drives{nullptr};

}  // namespace

DriveAccess& DefaultDriveAccess() {
  DriveAccess* drives = g_default_drives.load(std::memory_order_acquire);
  return drives != nullptr ? *drives : PlatformDriveAccess();
}

void SetDefaultDriveAccess(DriveAccess* drives) {
  g_default_drives.store(drives, std::memory_order_release);
}

}  // namespace tarnbell
