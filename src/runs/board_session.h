#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runs/run_event.h"

namespace tarnbell {

class BoardLocator;
class Clock;
class DriveAccess;
class FlashLayout;
class PackageCache;
struct SettingsRecord;

// The procedures a session can run on one board.
enum class Procedure {
  kUsbUpgrade,          // all-in-one package over USB
  kUsbPartitionWrite,   // raw partition images over USB
  kUartPartitionWrite,  // raw partition images over a serial port
};

// What one board's run needs. Everything referred to outlives the session and does not change
// while it runs.
struct SessionJob {
  Procedure procedure = Procedure::kUsbUpgrade;
  std::string slot;  // the name in the events: the drive letter ("E") or the serial port
  char letter = 0;   // USB procedures: 'A'..'Z', the letter the board is on at the start
  // USB procedures: the board's USB port path ("" for none) and the operator's name for it; they
  // go into the Finished event.
  std::string port_path;
  std::string port_label;
  // USB procedures: finds the board again after it restarts; null: on `letter`. Not owned.
  BoardLocator* locator = nullptr;
  const SettingsRecord* settings = nullptr;
  const FlashLayout* package = nullptr;
  // The USB upgrade's package, shared with the other boards of the run; null: the board
  // assembles its own.
  PackageCache* package_cache = nullptr;
  DriveAccess* drives = nullptr;
  Clock* clock = nullptr;
  uint32_t serial_phase_limit_ms = 0;  // UART: 0 keeps the transport's limit (tests shorten it)
  // The Finished event carries the SHA-256 of each payload sent (for run records); it costs a
  // pass over the bytes.
  bool digest_payloads = false;
};

// One board's run on a thread of its own: makes its engine, runs the procedure (over serial, its
// checks first) and reports it to
// `sink` as events, in this order: SlotState Progressing, then Step / Progress / Message as the
// procedure goes, then Finished and SlotState Success or NG. The message texts are the engine's,
// unchanged. After the last event, `after_run` (if any) runs on the same thread; then finished()
// turns true. The destructor waits for the run: a write to a board is never cut off.
class BoardSession {
 public:
  BoardSession(SessionJob job, EventSink& sink, std::function<void()> after_run = {});
  ~BoardSession();
  BoardSession(const BoardSession&) = delete;
  BoardSession& operator=(const BoardSession&) = delete;

  // True once the run and `after_run` have ended; never blocks.
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  // Blocks until finished().
  void Wait() const { finished_.wait(false, std::memory_order_acquire); }
  // The engine's result code; read after finished().
  int result() const { return result_; }
  const std::string& slot() const { return job_.slot; }

 private:
  class Reporter;
  void Run(const std::stop_token& stop);

  const SessionJob job_;
  EventSink& sink_;
  const std::function<void()> after_run_;
  int result_ = 0;                     // written by the run before it flags finished_
  std::atomic<bool> finished_{false};  // the run's last act: publishes result_
  std::jthread thread_;                // last: starts once everything above is ready
};

}  // namespace tarnbell
