#pragma once

#include <atomic>
#include <cstdint>

namespace tarnbell {

// Millisecond ticks and sleeps. Everything that waits or measures time takes a Clock, so tests
// can replace it and run 5 s limits and reconnect waits in microseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps like a 32-bit tick counter.
  virtual uint32_t NowMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
};

// The real clock: steady_clock and std::this_thread::sleep_for.
Clock& SystemClock();

// A clock that only moves when told to (or when something sleeps on it). Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(uint32_t start_ms = 1000) : now_ms_(start_ms) {}
  uint32_t NowMs() override;
  void SleepMs(uint32_t ms) override;  // advances the time, never blocks
  void Advance(uint32_t ms);
  uint64_t TotalSleptMs() const;

 private:
  std::atomic<uint32_t> now_ms_;
  std::atomic<uint64_t> slept_ms_{0};
};

}  // namespace tarnbell
