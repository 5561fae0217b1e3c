#include "runs/port_follower.h"

#include <utility>

#include "usb/drive_access.h"

namespace tarnbell {

PortFollower::PortFollower(DriveAccess& drives, LetterClaims& claims, char letter,
                           std::string port_path)
    : drives_(drives), claims_(claims), start_letter_(letter), held_(letter) {
  if (claims_.ClaimPort(port_path)) port_path_ = std::move(port_path);
}

PortFollower::~PortFollower() {
  ReleaseAll();
}

void PortFollower::ReleaseLetter() {
  if (held_ != 0) claims_.Release(held_ - 'A');
  held_ = 0;
}

void PortFollower::ReleaseAll() {
  ReleaseLetter();
  if (!port_path_.empty()) claims_.ReleasePort(port_path_);
  port_path_.clear();
}

void PortFollower::BoardLeft() {
  // Without a port the board can only come back on its letter: keep it.
  if (!port_path_.empty()) ReleaseLetter();
}

char PortFollower::FindBoard() {
  if (port_path_.empty()) return start_letter_;
  // Opening the letter found checks that its disk is there and removable.
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('A' + i);
    if (drives_.PortPath(letter) != port_path_) continue;
    if (letter == held_) return letter;
    // Another board's run still holds the disk: not ours to open this time.
    if (!claims_.Claim(i)) return 0;
    ReleaseLetter();
    held_ = letter;
    return letter;
  }
  return 0;
}

}  // namespace tarnbell
