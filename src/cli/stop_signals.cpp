#include "cli/stop_signals.h"

#include <unistd.h>

#include <atomic>

namespace tarnbell {
namespace {

// Signal dispositions belong to the whole process, and a handler can reach nothing but
// process-wide state: this counter is the only such state, lock-free so the handler may touch it.
std::atomic<int> g_stop_signals{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int /*signal*/) {
  if (g_stop_signals.fetch_add(1) >= 1) {
    // write() is safe in a signal handler; stdio is not.
    const ssize_t ignored =
        write(STDERR_FILENO, kSecondSignalNotice, sizeof kSecondSignalNotice - 1);
    (void)ignored;
  }
}

}  // namespace

StopSignals::StopSignals() {
  g_stop_signals.store(0);
  struct sigaction action = {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int_);
  sigaction(SIGTERM, &action, &previous_term_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &previous_int_, nullptr);
  sigaction(SIGTERM, &previous_term_, nullptr);
}

bool StopSignals::requested() const {
  return g_stop_signals.load() > 0;
}

}  // namespace tarnbell
