#pragma once

#include <cstdint>
#include <mutex>

namespace tarnbell {

// Drive letters that a probe or a run is talking to. Both USB pages watch the same drives and
// share one of these: without it, one page's probe could identify a board (it comes back as the
// write-loader mid-run) while the other page's worker is writing to it. Thread-safe.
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

 private:
  std::mutex mutex_;      // protects claimed_
  uint32_t claimed_ = 0;  // bit i = letter 'A' + i
};

}  // namespace tarnbell
