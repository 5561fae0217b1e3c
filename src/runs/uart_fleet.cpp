/*
 * Runs the UART partition write on several serial ports at once, with one BoardSession per port,
 * and lets the owner poll for the end. Start copies the settings once per port and tells the
 * progress model and recorder about each job. It routes all sessions' events through one Ends
 * sink, which keeps each Finished and forwards the event. Once every session has finished,
 * CollectEnded derives the exit code and error text from those Finished values. The callback form
 * of Start wraps the page's plain callback in a sink for one port.
 */
#include "runs/uart_fleet.h"

#include <mutex>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/result_codes.h"
#include "runs/board_session.h"
#include "runs/progress_model.h"
#include "runs/run_recorder.h"
#include "settings/settings_record.h"
#include "usb/drive_access.h"

namespace tarnbell {

// Passes every event on to the owner's sink and keeps each port's Finished. Any thread.
class UartFleet::Ends : public EventSink {
 public:
  Ends(std::shared_ptr<EventSink> next, std::shared_ptr<ProgressModel> progress,
       std::shared_ptr<RunRecorder> records)
      : next_(std::move(next)), progress_(std::move(progress)), records_(std::move(records)) {}
  void OnEvent(const RunEvent& event) override {
    if (const auto* finished = std::get_if<Finished>(&event)) {
      std::lock_guard lock(mutex_);
      // Kept under mutex_ because sessions on different ports report from their own threads.
      ends_.push_back(*finished);
    }
    // Progress and recorder see each event before the owner's sink, so both already reflect a
    // Finished when the owner hears of it.
    if (progress_ != nullptr) progress_->OnEvent(event);
    if (records_ != nullptr) records_->OnEvent(event);
    next_->OnEvent(event);
  }
  std::vector<Finished> Take() {
    std::lock_guard lock(mutex_);
    return std::move(ends_);
  }

 private:
  const std::shared_ptr<EventSink> next_;
  const std::shared_ptr<ProgressModel> progress_;
  const std::shared_ptr<RunRecorder> records_;
  std::mutex mutex_;  // protects ends_
  std::vector<Finished> ends_;
};

// The page's MessageCallback behind the sink interface: message texts only.
class UartFleet::CallbackSink : public EventSink {
 public:
  CallbackSink(MessageCallback callback, void* user_data)
      : callback_(callback), user_data_(user_data) {}
  void OnEvent(const RunEvent& event) override {
    if (const auto* message = std::get_if<Message>(&event); message && callback_) {
      callback_(user_data_, message->text.c_str());
    }
  }

 private:
  const MessageCallback callback_;
  void* const user_data_;
};

UartFleet::UartFleet(DriveAccess* drives, Clock* clock)
    : drives_(drives), clock_(clock != nullptr ? *clock : SystemClock()) {}

UartFleet::~UartFleet() {
  // Sessions go first because each one holds a reference to *ends_ and reads its settings copy.
  sessions_.clear();  // each session waits for its run
}

bool UartFleet::Start(const SettingsRecord& settings, const FlashLayout* package,
                      const std::vector<std::string>& ports, std::shared_ptr<EventSink> sink) {
  if (in_use() || ports.empty()) return false;
  settings_.clear();
  results_.clear();
  error_text_[0] = '\0';
  // Replaced only when no session is alive, because the in_use check above returns early while any
  // session exists.
  ends_ = std::make_unique<Ends>(std::move(sink), progress_, records_);
  for (const std::string& port : ports) {
    auto copy = std::make_unique<SettingsRecord>(settings);
    // Each port gets its own copy, so no two sessions share one serial_port field.
    StoreTextCut(copy->uartnp.serial_port, port);
    SessionJob job;
    job.procedure = Procedure::kUartPartitionWrite;
    job.slot = port;
    job.settings = copy.get();
    job.package = package;
    job.drives = drives_ != nullptr ? drives_ : &PlatformDriveAccess();
    job.clock = &clock_;
    if (progress_ != nullptr) progress_->PlanSteps(job.slot, PlanOfJob(job));
    if (records_ != nullptr) {
      // Digests are asked for only when a recorder will use them.
      job.digest_payloads = true;
      records_->Expect(job);
    }
    settings_.push_back(std::move(copy));
    sessions_.push_back(std::make_unique<BoardSession>(std::move(job), *ends_));
  }
  return true;
}

bool UartFleet::Start(const SettingsRecord& settings, const FlashLayout* package,
                      MessageCallback callback, void* user_data) {
  if (in_use()) return false;
  return Start(settings, package, {std::string(FieldText(settings.uartnp.serial_port))},
               std::make_shared<CallbackSink>(callback, user_data));
}

void UartFleet::SetWatchers(std::shared_ptr<ProgressModel> progress,
                            std::shared_ptr<RunRecorder> records) {
  progress_ = std::move(progress);
  records_ = std::move(records);
}

bool UartFleet::CollectEnded(int* exit_code) {
  if (!in_use()) return false;
  for (const auto& session : sessions_) {
    if (!session->finished()) return false;
  }
  sessions_.clear();
  results_ = ends_->Take();
  // The first non-ok entry in results_ decides the outcome: checks_failed gives
  // kUartRunCheckFailed, otherwise kUartRunWriteFailed, and its error text is kept, cut to fit the
  // buffer.
  int code = kUartRunOk;
  for (const Finished& end : results_) {
    if (end.code == kEngineOk) continue;
    code = end.checks_failed ? kUartRunCheckFailed : kUartRunWriteFailed;
    StoreTextCut(error_text_, end.error_text);
    break;
  }
  if (exit_code != nullptr) *exit_code = code;
  return true;
}

void UartFleet::WaitForWorker() {
  // sessions_ is left in place, so in_use stays true until CollectEnded clears it.
  for (const auto& session : sessions_) session->Wait();
}

}  // namespace tarnbell
