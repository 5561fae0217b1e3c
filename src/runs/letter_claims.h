#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tarnbell {

// Drive letters that a probe or a run is talking to. Both USB pages watch the same drives and
// share one of these: without it, one page's probe could identify a board (it comes back as the
// write-loader mid-run) while the other page's worker is writing to it. A run also holds its
// board's USB port path for its whole length: while the board restarts it has no letter, and
// comes back on whichever letter the system gives it. Thread-safe.
class LetterClaims {
 public:
  // True when `index` (0 = 'A') was free and is now claimed by the caller.
  bool Claim(int index) {
    std::lock_guard lock(mutex_);
    const uint32_t bit = 1u << index;
    if ((claimed_ & bit) != 0) return false;
    claimed_ |= bit;
    return true;
  }
  void Release(int index) {
    std::lock_guard lock(mutex_);
    claimed_ &= ~(1u << index);
  }

  // True when the non-empty `port_path` was free and is now held by the caller's run.
  bool ClaimPort(const std::string& port_path) {
    std::lock_guard lock(mutex_);
    if (port_path.empty() || HeldLocked(port_path)) return false;
    ports_.push_back(port_path);
    return true;
  }
  void ReleasePort(const std::string& port_path) {
    std::lock_guard lock(mutex_);
    std::erase(ports_, port_path);
  }
  bool PortHeld(const std::string& port_path) {
    std::lock_guard lock(mutex_);
    return !port_path.empty() && HeldLocked(port_path);
  }

 private:
  bool HeldLocked(const std::string& port_path) const {
    return std::find(ports_.begin(), ports_.end(), port_path) != ports_.end();
  }

  std::mutex mutex_;                // protects claimed_ and ports_
  uint32_t claimed_ = 0;            // bit i = letter 'A' + i
  std::vector<std::string> ports_;  // port paths of boards in a run
};

}  // namespace tarnbell
