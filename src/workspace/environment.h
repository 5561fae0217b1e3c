#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runs/letter_claims.h"

namespace tarnbell {

class Clock;
class DriveAccess;

// What the window and the windowless modes reach boards and time through: built once by main()
// (this machine's, or simulated boards in demo mode) and passed down to every page and run. What
// it refers to outlives them all.
struct Environment {
  DriveAccess& drives;
  Clock& clock;
  // Said in the window title when the boards are not the machine's ("simulated boards on E, G");
  // empty for the machine's own.
  std::string description;
  // Serial ports offered besides the machine's (demo mode: the simulated board's pseudo-terminal).
  // Called on the window thread when the port list is filled; may be empty.
  std::function<std::vector<std::string>()> extra_serial_ports;
  // The drive letters in use by a probe or a run: one set for everything that shares the drives.
  std::shared_ptr<LetterClaims> claims = std::make_shared<LetterClaims>();
};

// This machine's drives and the real clock, nothing else.
Environment MachineEnvironment();

}  // namespace tarnbell
