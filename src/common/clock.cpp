#include "common/clock.h"

#include <chrono>
#include <thread>

namespace tarnbell {
namespace {

class SteadyClock : public Clock {
 public:
  uint32_t NowMs() override {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Clock& SystemClock() {
  // Holds no data (steady_clock is the process's own), so one shared object is safe everywhere.
  static SteadyClock clock;
  return clock;
}

uint32_t FakeClock::NowMs() {
  return now_ms_.load();
}

void FakeClock::SleepMs(uint32_t ms) {
  slept_ms_.fetch_add(ms);
  Advance(ms);
}

void FakeClock::Advance(uint32_t ms) {
  now_ms_.fetch_add(ms);
}

uint64_t FakeClock::TotalSleptMs() const {
  return slept_ms_.load();
}

}  // namespace tarnbell
