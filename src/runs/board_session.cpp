#include "runs/board_session.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/byte_source.h"
#include "common/sha256.h"
#include "engine/result_codes.h"
#include "engine/upgrade_engine.h"

namespace tarnbell {

namespace {

// The SHA-256 of what a transfer sends, read in pieces when it is not in memory; "" when it
// cannot be read whole.
std::string DigestOf(const ByteSource& source) {
  if (const uint8_t* bytes = source.contiguous()) return Sha256Hex(bytes, source.size());
  constexpr size_t kPiece = size_t{1} << 20;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kPiece, source.size())));
  Sha256 digest;
  for (uint64_t offset = 0; offset < source.size();) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kPiece, source.size() - offset));
    if (!source.ReadAt(offset, piece.data(), length)) return {};
    digest.Update(piece.data(), length);
    offset += length;
  }
  return HexDigest(digest.Finish());
}

}  // namespace

// Turns the engine's callback, steps and progress into the session's events.
class BoardSession::Reporter : public RunObserver {
 public:
  Reporter(const std::string& slot, EventSink& sink, bool digest_payloads)
      : slot_(slot), sink_(sink), digest_payloads_(digest_payloads) {}

  // The engine's MessageCallback; on the procedure's thread and, over serial, the reader's.
  static void Message(void* user_data, const char* text) {
    auto* reporter = static_cast<Reporter*>(user_data);
    if (reporter == nullptr || text == nullptr) return;
    reporter->sink_.OnEvent(tarnbell::Message{reporter->slot_, std::string(text)});
  }
  void OnStep(StepKind kind, int index) override {
    bytes_before_step_ += step_done_;
    step_done_ = 0;
    sink_.OnEvent(Step{slot_, kind, index});
  }
  void OnProgress(uint64_t done, uint64_t total) override {
    step_done_ = done;
    sink_.OnEvent(Progress{slot_, done, total});
  }
  void OnPayload(StepKind kind, int index, const ByteSource& source) override {
    SentPayload payload{kind, index, source.size(), {}};
    if (digest_payloads_) payload.sha256 = DigestOf(source);
    payloads_.push_back(std::move(payload));
  }
  void OnChipId(uint32_t chip_id) override { chip_id_ = chip_id; }

  // What the run did, for its Finished event.
  void FillFinished(Finished& finished) {
    finished.chip_id = chip_id_;
    finished.bytes_sent = bytes_before_step_ + step_done_;
    finished.payloads = std::move(payloads_);
  }

 private:
  const std::string& slot_;
  EventSink& sink_;
  const bool digest_payloads_;
  // The procedure thread's alone (Message, from the serial reader, touches none of them).
  uint64_t bytes_before_step_ = 0;
  uint64_t step_done_ = 0;
  std::optional<uint32_t> chip_id_;
  std::vector<SentPayload> payloads_;
};

BoardSession::BoardSession(SessionJob job, EventSink& sink, std::function<void()> after_run)
    : job_(std::move(job)),
      sink_(sink),
      after_run_(std::move(after_run)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

BoardSession::~BoardSession() = default;  // the jthread joins

void BoardSession::Run(const std::stop_token& /*stop*/) {
  sink_.OnEvent(SlotState{job_.slot, SlotStatus::kProgressing});
  Finished finished;
  finished.slot = job_.slot;
  finished.port_path = job_.port_path;
  finished.port_label = job_.port_label;
  {
    Reporter reporter(job_.slot, sink_, job_.digest_payloads);
    UpgradeEngine engine(*job_.drives, *job_.clock);
    engine.Attach(job_.settings, job_.package);
    engine.SetRunObserver(&reporter);
    engine.SetBoardLocator(job_.locator);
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
    reporter.FillFinished(finished);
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
