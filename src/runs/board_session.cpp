#include "runs/board_session.h"

#include <string_view>

#include "engine/result_codes.h"
#include "engine/upgrade_engine.h"

namespace tarnbell {

// Turns the engine's callback, steps and progress into the session's events.
class BoardSession::Reporter : public RunObserver {
 public:
  Reporter(const std::string& slot, EventSink& sink) : slot_(slot), sink_(sink) {}

  // The engine's MessageCallback; on the procedure's thread and, over serial, the reader's.
  static void Message(void* user_data, const char* text) {
    auto* reporter = static_cast<Reporter*>(user_data);
    if (reporter == nullptr || text == nullptr) return;
    reporter->sink_.OnEvent(tarnbell::Message{reporter->slot_, std::string(text)});
  }
  void OnStep(StepKind kind, int index) override { sink_.OnEvent(Step{slot_, kind, index}); }
  void OnProgress(uint64_t done, uint64_t total) override {
    sink_.OnEvent(Progress{slot_, done, total});
  }

 private:
  const std::string& slot_;
  EventSink& sink_;
};

BoardSession::BoardSession(SessionJob job, EventSink& sink, std::function<void()> after_run)
    : job_(std::move(job)),
      sink_(sink),
      after_run_(std::move(after_run)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

BoardSession::~BoardSession() = default;  // the jthread joins

void BoardSession::Run(const std::stop_token& /*stop*/) {
  sink_.OnEvent(SlotState{job_.slot, SlotStatus::kProgressing});
  Finished finished{job_.slot, kEngineOk, {}, {}, false};
  {
    Reporter reporter(job_.slot, sink_);
    UpgradeEngine engine(*job_.drives, *job_.clock);
    engine.Attach(job_.settings, job_.package);
    engine.SetRunObserver(&reporter);
    engine.SetPackageCache(job_.package_cache);
    if (job_.serial_phase_limit_ms != 0) engine.SetSerialPhaseLimitMs(job_.serial_phase_limit_ms);
    switch (job_.procedure) {
      case Procedure::kUsbUpgrade:
        finished.code = engine.UsbUpgrade(&reporter, &Reporter::Message, job_.letter);
        break;
      case Procedure::kUsbPartitionWrite:
        finished.code = engine.UsbPartitionWrite(&reporter, &Reporter::Message, job_.letter);
        break;
      case Procedure::kUartPartitionWrite:
        // The partition sources and the port setting are checked again on this thread: the files
        // may have changed since the window's check.
        finished.code = engine.check_partition_sources();
        if (finished.code == kEngineOk) {
          finished.code = engine.CheckUartPartitionWrite(&reporter, &Reporter::Message);
        }
        finished.checks_failed = finished.code != kEngineOk;
        if (!finished.checks_failed) {
          finished.code = engine.UartPartitionWrite(&reporter, &Reporter::Message);
        }
        break;
    }
    if (finished.code != kEngineOk) {
      finished.error_text = engine.GetErrorText();
      finished.failure = engine.GetCommandFailure();
    }
  }  // the engine, and with it a serial port's reader, is gone before the run is reported over
  result_ = finished.code;
  const bool ok = finished.code == kEngineOk;
  sink_.OnEvent(finished);
  sink_.OnEvent(SlotState{job_.slot, ok ? SlotStatus::kSuccess : SlotStatus::kNg});
  if (after_run_) after_run_();
  finished_.store(true, std::memory_order_release);
  finished_.notify_all();
}

const char* StepName(StepKind kind) {
  switch (kind) {
    case StepKind::kWriteLoader:
      return "write-loader";
    case StepKind::kWaitForLoader:
      return "wait";
    case StepKind::kPackage:
      return "package";
    case StepKind::kPartition:
      return "partition";
  }
  return "unknown";
}

}  // namespace tarnbell
