/*
 * Gathers one board's run record over the run's life and hands it to RunRecordWriter when the run
 * ends. Expect fills a Pending entry for the slot from the job and its settings. OnEvent stamps
 * the start on the slot's Progressing state and tracks the current step. On Finished it takes the
 * entry out of pending_, and Write completes it with the end time, duration, digests and failure
 * detail. pending_ is keyed by slot and guarded by lock_.
 */
#include "runs/run_recorder.h"

#include <type_traits>
#include <utility>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/partition_rows.h"
#include "settings/settings_record.h"

namespace tarnbell {
namespace {

const char* ProcedureName(Procedure procedure) {
  switch (procedure) {
    case Procedure::kUsbUpgrade:
      return "upgrade";
    case Procedure::kUsbPartitionWrite:
      return "usb-write";
    case Procedure::kUartPartitionWrite:
      return "uart-write";
  }
  // Reached only for a value outside the listed cases; the record then names an empty procedure.
  return "";
}

// The enabled rows of a partition write, as its record lists them.
std::map<int, RecordedImage> ExpectedRows(const RawPartitionEntry (&rows)[kRawPartitionCount]) {
  std::map<int, RecordedImage> images;
  for (int i = 0; i < kRawPartitionCount; ++i) {
    // Rows with en == 0 are left out. The map key is the row index, so Write attaches each
    // partition payload's digest by index and lists the images in row order.
    if (rows[i].en == 0) continue;
    const ParsedRow parsed = ParseRow(rows[i]);
    images[i] = RecordedImage{parsed.offset,
                              parsed.size,
                              StorageTypeName(parsed.type),
                              std::string(FieldText(rows[i].source_file)),
                              {}};
  }
  return images;
}

}  // namespace

RunRecorder::RunRecorder(RunRecordWriter& writer, Clock& clock, WallClock wall_clock)
    : writer_(writer),
      clock_(clock),
      wall_clock_(wall_clock ? std::move(wall_clock)
                             : [] { return std::chrono::system_clock::now(); }),
      host_(HostName()) {}

void RunRecorder::Expect(const SessionJob& job) {
  Pending pending;
  pending.record.procedure = ProcedureName(job.procedure);
  pending.record.slot = job.slot;
  pending.record.port_path = job.port_path;
  pending.record.host = host_;
  pending.record.version = ProgramVersion();
  if (job.settings != nullptr) {
    switch (job.procedure) {
      case Procedure::kUsbUpgrade:
        pending.record.package = std::string(FieldText(job.settings->bin_path));
        break;
      case Procedure::kUsbPartitionWrite:
        pending.rows = ExpectedRows(job.settings->usbnp.partition);
        break;
      case Procedure::kUartPartitionWrite:
        pending.rows = ExpectedRows(job.settings->uartnp.partition);
        break;
    }
  }
  std::lock_guard lock(lock_);
  // A second Expect for the same slot before its run ends replaces the earlier entry.
  pending_[job.slot] = std::move(pending);
}

void RunRecorder::OnEvent(const RunEvent& event) {
  const auto* finished = std::get_if<Finished>(&event);
  Pending done;
  {
    std::lock_guard lock(lock_);
    if (const auto* state = std::get_if<SlotState>(&event)) {
      if (state->status != SlotStatus::kProgressing) return;
      // operator[] makes an entry when Expect was never called for this slot. Such runs are still
      // recorded, with slot, host and version filled in below and no job details.
      Pending& pending = pending_[state->slot];
      pending.record.started = Iso8601Utc(wall_clock_());
      pending.start_ms = clock_.NowMs();
      if (pending.record.slot.empty()) {
        pending.record.slot = state->slot;
        pending.record.host = host_;
        pending.record.version = ProgramVersion();
      }
      return;
    }
    if (const auto* step = std::get_if<Step>(&event)) {
      auto found = pending_.find(step->slot);
      if (found != pending_.end()) found->second.step = StepName(step->kind);
      return;
    }
    if (finished == nullptr) return;
    auto found = pending_.find(finished->slot);
    if (found == pending_.end()) return;  // never started: nothing to record
    // The entry is moved out and erased under the lock, and Write runs after the lock is released,
    // so one board's file I/O never holds up other boards' events.
    done = std::move(found->second);
    pending_.erase(found);
  }
  Write(std::move(done), *finished);
}

void RunRecorder::Write(Pending pending, const Finished& finished) {
  RunRecord& record = pending.record;
  record.time = Iso8601Utc(wall_clock_());
  // With start_ms 2000 and NowMs 5500, seconds is 3.5.
  record.seconds = (clock_.NowMs() - pending.start_ms) / 1000.0;
  if (finished.chip_id) record.chip_id = ChipIdText(*finished.chip_id);
  record.bytes = finished.bytes_sent;
  for (const SentPayload& payload : finished.payloads) {
    switch (payload.kind) {
      case StepKind::kWriteLoader:
        record.loader_sha256 = payload.sha256;
        break;
      case StepKind::kPackage:
        record.package_sha256 = payload.sha256;
        break;
      case StepKind::kPartition:
        // Loader and package digests are matched by step kind; partition digests go by
        // payload.index, the same row index ExpectedRows used as key.
        pending.rows[payload.index].sha256 = payload.sha256;
        break;
      case StepKind::kWaitForLoader:
        break;
    }
  }
  for (auto& [row, image] : pending.rows) record.images.push_back(std::move(image));
  record.ok = finished.code == 0;
  record.code = finished.code;
  if (!record.ok) {
    record.error = finished.error_text;
    // The step is the last one OnEvent saw before Finished, which is the step that was going on
    // when the run failed.
    record.detail = FailureDetail(finished.failure, pending.step);
  }
  writer_.Append(record);
}

}  // namespace tarnbell
