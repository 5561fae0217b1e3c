#pragma once

#include <csignal>

namespace tarnbell {

// SIGINT and SIGTERM while production mode runs: the first asks the run to stop starting boards
// and end once the running ones have; every later one only says on standard error that a write
// to a board is never cut off. Installed for the object's life, the previous handlers restored
// after. One at a time per process.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // True once a signal has come. Never blocks.
  bool requested() const;

 private:
  struct sigaction previous_int_ = {};
  struct sigaction previous_term_ = {};
};

// Written to standard error by a signal after the first.
inline constexpr char kSecondSignalNotice[] =
    "tarnbell: still waiting for the running boards; a write to a board is never cut off\n";

}  // namespace tarnbell
