/*
 * Builds the machine's Environment: platform drives, the system clock, no description or extra
 * ports, and a fresh claims set.
 */
#include "workspace/environment.h"

#include "common/clock.h"
#include "usb/drive_access.h"

namespace tarnbell {

Environment MachineEnvironment() {
  return Environment{
      PlatformDriveAccess(), SystemClock(), {}, {}, std::make_shared<LetterClaims>()};
}

}  // namespace tarnbell
