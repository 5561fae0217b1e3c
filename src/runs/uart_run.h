#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "engine/message_callback.h"

namespace tarnbell {

class Clock;
class DriveAccess;
class FlashLayout;
struct SettingsRecord;

// How a UART run's worker ended.
inline constexpr int kUartRunOk = 0;
inline constexpr int kUartRunWriteFailed = -1;  // UartPartitionWrite failed: its messages tell
inline constexpr int kUartRunCheckFailed = -2;  // a check failed: the error text tells

// The run block of the UART page: one worker at a time that checks the partition sources and the
// UART settings again and then writes over the COM port, reporting through the page's callback.
// Owned by the page; the window thread starts it and polls it, never waiting on the worker. The
// destructor waits for a worker that still runs.
class UartRun {
 public:
  static constexpr size_t kErrorTextCapacity = 2048;  // at most 2047 characters

  // Null members stand for PlatformDriveAccess() and SystemClock(); both must outlive the run.
  explicit UartRun(DriveAccess* drives = nullptr, Clock* clock = nullptr);
  ~UartRun();
  UartRun(const UartRun&) = delete;
  UartRun& operator=(const UartRun&) = delete;

  // Clears the block, copies `settings` into it and starts the worker, which attaches the copy and
  // `package` (kept alive and unchanged by the caller until the run has ended). The callback gets
  // `user_data` on the worker and on the serial reader thread. False while a run is in use.
  bool Start(const SettingsRecord& settings, const FlashLayout* package, MessageCallback callback,
             void* user_data);
  // Window thread: true once per run, when its worker has ended; the worker is then joined and
  // `exit_code` and error_text() hold its outcome. Never blocks.
  bool CollectEnded(int* exit_code);
  // Blocks until the worker (if any) has ended; the next CollectEnded reports it.
  void WaitForWorker();

  bool in_use() const { return worker_.joinable(); }
  // The engine's error text of a failed check (kUartRunCheckFailed) or write; read only after
  // CollectEnded.
  const char* error_text() const { return error_text_; }

 private:
  void Work();

  DriveAccess* drives_;
  Clock& clock_;
  std::unique_ptr<SettingsRecord> settings_;  // the run's copy; read by the worker
  const FlashLayout* package_ = nullptr;
  MessageCallback callback_ = nullptr;
  void* user_data_ = nullptr;
  char error_text_[kErrorTextCapacity] = {};  // written by the worker before it flags its end
  int exit_code_ = 0;                         // the same

  std::thread worker_;                 // window thread only
  std::atomic<bool> finished_{false};  // the worker's last act: publishes exit_code_, error_text_
};

}  // namespace tarnbell
