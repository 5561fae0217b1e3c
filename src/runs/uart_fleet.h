#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/message_callback.h"
#include "runs/run_event.h"

namespace tarnbell {

class BoardSession;
class ProgressModel;
class RunRecorder;
class Clock;
class DriveAccess;
class FlashLayout;
struct SettingsRecord;

// How a UART run ended, for the page.
inline constexpr int kUartRunOk = 0;
inline constexpr int kUartRunWriteFailed = -1;  // UartPartitionWrite failed: its messages tell
inline constexpr int kUartRunCheckFailed = -2;  // a check failed: the error text tells

// The UART partition write on one or more serial ports at once: one board session per port, each
// with its own engine, port and console. Each session checks the partition sources and the UART
// settings again, then writes. The owner (the UART page, the command line) starts it and polls it
// from its own thread, never waiting on a session; the destructor waits for sessions that still
// run.
class UartFleet {
 public:
  static constexpr size_t kErrorTextCapacity = 2048;  // at most 2047 characters

  // Null members stand for PlatformDriveAccess() and SystemClock(); both must outlive the fleet.
  explicit UartFleet(DriveAccess* drives = nullptr, Clock* clock = nullptr);
  ~UartFleet();
  UartFleet(const UartFleet&) = delete;
  UartFleet& operator=(const UartFleet&) = delete;

  // Starts one session per port in `ports`, each on a copy of `settings` naming that port; the
  // events go to `sink` (kept by the fleet while a board may report) with the port as slot.
  // `package` is kept alive and unchanged by the caller until the run has ended. False while a
  // run is in use or without a port.
  bool Start(const SettingsRecord& settings, const FlashLayout* package,
             const std::vector<std::string>& ports, std::shared_ptr<EventSink> sink);
  // The page's run: one board on the settings' own port, its message texts (procedure and
  // console) to `callback` with `user_data`, on the worker and on the serial reader thread.
  bool Start(const SettingsRecord& settings, const FlashLayout* package, MessageCallback callback,
             void* user_data);

  // From the next Start on: every port's progress goes to `progress` (its steps planned from the
  // files) and every board's run is recorded by `records`; either may be null.
  void SetWatchers(std::shared_ptr<ProgressModel> progress, std::shared_ptr<RunRecorder> records);

  // True once per run, when every session has ended; they are then collected and `exit_code`
  // (the first failing port's, in start order) and error_text() hold the outcome. Never blocks.
  bool CollectEnded(int* exit_code);
  // Blocks until every session has ended; the next CollectEnded reports it.
  void WaitForWorker();

  bool in_use() const { return !sessions_.empty(); }
  // The engine's error text of the first failed port; read only after CollectEnded.
  const char* error_text() const { return error_text_; }
  // Every port's end, in start order; read only after CollectEnded.
  const std::vector<Finished>& results() const { return results_; }

 private:
  class Ends;
  class CallbackSink;

  DriveAccess* drives_;
  Clock& clock_;
  std::vector<std::unique_ptr<SettingsRecord>> settings_;  // one copy per port; read by sessions
  std::unique_ptr<Ends> ends_;  // keeps each port's Finished for CollectEnded
  std::shared_ptr<ProgressModel> progress_;
  std::shared_ptr<RunRecorder> records_;
  std::vector<std::unique_ptr<BoardSession>> sessions_;  // owner's thread only
  std::vector<Finished> results_;
  char error_text_[kErrorTextCapacity] = {};
};

}  // namespace tarnbell
