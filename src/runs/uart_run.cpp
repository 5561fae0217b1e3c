/*
 * Runs one UART partition write on a worker thread that the owner polls. Start copies the settings
 * into the owned block and launches Work, which builds an engine, checks, writes, and sets
 * finished_ as its last act. CollectEnded joins only after that flag is set, so it never blocks.
 */
#include "runs/uart_run.h"

#include <cstring>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/result_codes.h"
#include "engine/upgrade_engine.h"
#include "settings/settings_record.h"
#include "usb/drive_access.h"

namespace tarnbell {

UartRun::UartRun(DriveAccess* drives, Clock* clock)
    : drives_(drives),
      clock_(clock != nullptr ? *clock : SystemClock()),
      settings_(std::make_unique<SettingsRecord>()) {}

UartRun::~UartRun() {
  if (worker_.joinable()) worker_.join();
}

bool UartRun::Start(const SettingsRecord& settings, const FlashLayout* package,
                    MessageCallback callback, void* user_data) {
  // joinable stays true after the worker ends until CollectEnded joins it, so a run that has not
  // been collected also refuses a new Start.
  if (worker_.joinable()) return false;
  *settings_ = settings;
  package_ = package;
  callback_ = callback;
  user_data_ = user_data;
  std::memset(error_text_, 0, sizeof(error_text_));
  exit_code_ = kUartRunOk;
  finished_.store(false, std::memory_order_relaxed);
  worker_ = std::thread([this] { Work(); });
  return true;
}

void UartRun::Work() {
  {
    UpgradeEngine engine(drives_ != nullptr ? *drives_ : PlatformDriveAccess(), clock_);
    engine.Attach(settings_.get(), package_);
    int code = kUartRunOk;
    // The checks run in order and stop at the first failure, so the write is tried only when both
    // pass.
    if (engine.check_partition_sources() != kEngineOk ||
        engine.CheckUartPartitionWrite(user_data_, callback_) != kEngineOk) {
      code = kUartRunCheckFailed;
    } else if (engine.UartPartitionWrite(user_data_, callback_) != kEngineOk) {
      code = kUartRunWriteFailed;
    }
    if (code != kUartRunOk) StoreTextCut(error_text_, engine.GetErrorText());
    exit_code_ = code;
    // The engine goes here: it closes the COM port that the write leaves open.
  }
  // Set after the engine's scope has closed, so the port is already closed when CollectEnded sees
  // the flag. The release store pairs with the acquire loads that then read exit_code_ and
  // error_text_.
  finished_.store(true, std::memory_order_release);
  finished_.notify_all();
}

bool UartRun::CollectEnded(int* exit_code) {
  if (!worker_.joinable() || !finished_.load(std::memory_order_acquire)) return false;
  worker_.join();
  if (exit_code != nullptr) *exit_code = exit_code_;
  return true;
}

void UartRun::WaitForWorker() {
  if (worker_.joinable()) finished_.wait(false, std::memory_order_acquire);
}

}  // namespace tarnbell
