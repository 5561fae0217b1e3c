#pragma once

#include <string>

#include "engine/board_locator.h"
#include "runs/letter_claims.h"

namespace tarnbell {

class DriveAccess;

// Follows one board of a USB run by its port path. Made when the run starts, holding the letter
// the board is on (already claimed) and its port path (claimed here when there is one); the run
// lets both go with ReleaseAll(). During the reconnect wait it gives up its letter and takes the
// letter where the present removable disk on its port shows up. Without a port path the board is
// looked for on its start letter, which it keeps throughout. Used on the run's thread only.
class PortFollower : public BoardLocator {
 public:
  PortFollower(DriveAccess& drives, LetterClaims& claims, char letter, std::string port_path);
  ~PortFollower() override;
  PortFollower(const PortFollower&) = delete;
  PortFollower& operator=(const PortFollower&) = delete;

  void BoardLeft() override;
  char FindBoard() override;
  // Lets go of the letter and the port; the run has ended.
  void ReleaseAll();

  const std::string& port_path() const { return port_path_; }

 private:
  void ReleaseLetter();

  DriveAccess& drives_;
  LetterClaims& claims_;
  const char start_letter_;
  std::string port_path_;  // "" when the board has none, or another run held it
  char held_ = 0;          // the letter claimed for this run; 0 for none
};

}  // namespace tarnbell
