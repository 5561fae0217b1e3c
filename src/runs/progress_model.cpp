/*
 * Turns a board run's events into one overall progress fraction that never moves backwards, a
 * transfer speed, a time left and the text the pages show. PlanOfJob sizes the files a job will
 * send into a plan. BoardProgress::PlanSteps gives each planned step a band of [0, 1] by bytes.
 * OnStep picks the band of the next matching planned step, and OnProgress moves within that band
 * while sampling the bytes sent against the clock. ProgressModel keeps one BoardProgress per slot
 * under one mutex, making it on first mention and dropping it on Forget.
 */
#include "runs/progress_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "settings/settings_record.h"

namespace tarnbell {
namespace {

constexpr double kBytesPerMb = 1000000.0;
constexpr uint64_t kWaitShareDivisor = 20;  // the wait's band: 1/20 of the plan's bytes
// A measuring span shorter than this gives no speed at all: BytesPerSecond returns nullopt.
constexpr uint32_t kShortestMeasureMs = 100;

// Only the wait for the loader moves no bytes; every other kind counts toward the bands and the
// time left.
bool IsTransfer(StepKind kind) {
  return kind != StepKind::kWaitForLoader;
}

}  // namespace

std::vector<PlannedStep> UpgradePlan(uint64_t loader_bytes, uint64_t package_bytes) {
  return {{StepKind::kWriteLoader, 0, loader_bytes},
          {StepKind::kWaitForLoader, 0, 0},
          {StepKind::kPackage, 0, package_bytes}};
}

std::vector<PlannedStep> PartitionWritePlan(uint64_t loader_bytes,
                                            const std::vector<PlannedImage>& images) {
  std::vector<PlannedStep> plan{{StepKind::kWriteLoader, 0, loader_bytes},
                                {StepKind::kWaitForLoader, 0, 0}};
  for (const PlannedImage& image : images) {
    plan.push_back({StepKind::kPartition, image.row, image.bytes});
  }
  return plan;
}

namespace {

// A file that cannot be sized counts 0 bytes instead of failing the plan.
uint64_t FileBytes(std::string_view path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(std::filesystem::path(path), error);
  return error ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

std::vector<PlannedStep> PlanOfJob(const SessionJob& job) {
  // With no settings the plan is empty, so every step takes half of what is left.
  if (job.settings == nullptr) return {};
  const SettingsRecord& settings = *job.settings;
  if (job.procedure == Procedure::kUsbUpgrade) {
    return UpgradePlan(FileBytes(FieldText(settings.usb.wrloader_path)),
                       FileBytes(FieldText(settings.bin_path)));
  }
  const bool uart = job.procedure == Procedure::kUartPartitionWrite;
  const auto& rows = uart ? settings.uartnp.partition : settings.usbnp.partition;
  std::vector<PlannedImage> images;
  // Only enabled rows are planned, in row order; the UART and USB partition writes read separate
  // settings sections.
  for (int i = 0; i < kRawPartitionCount; ++i) {
    if (rows[i].en != 0) images.push_back({i, FileBytes(FieldText(rows[i].source_file))});
  }
  return PartitionWritePlan(
      FileBytes(FieldText(uart ? settings.uartnp.wrloader_path : settings.usbnp.wrloader_path)),
      images);
}

std::string FormatRate(double bytes_per_second) {
  char text[48];
  // The unit is chosen by the rounded value, so 999 999 B/s reads "1.0 MB/s", not "1000.0 kB/s".
  if (std::round(bytes_per_second / 100.0) >= kBytesPerMb / 100.0) {
    std::snprintf(text, sizeof text, "%.1f MB/s", bytes_per_second / kBytesPerMb);
  } else {
    std::snprintf(text, sizeof text, "%.1f kB/s", bytes_per_second / 1000.0);
  }
  return text;
}

std::string FormatTimeLeft(uint32_t seconds) {
  char text[32];
  // For example, 4503 seconds gives "75:03".
  std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  return text;
}

void BoardProgress::PlanSteps(std::vector<PlannedStep> plan) {
  plan_ = std::move(plan);
  uint64_t transfer_bytes = 0;
  for (const PlannedStep& step : plan_) {
    if (IsTransfer(step.kind)) transfer_bytes += step.bytes;
  }
  // The max(…, 1) keeps every weight, and so the total, above zero. Example: a 1 MB loader and a
  // 19 MB package give the wait 1 MB, so the bands start at 0, 1/21, 2/21 and end at 1.
  const uint64_t wait_weight = std::max<uint64_t>(transfer_bytes / kWaitShareDivisor, 1);
  std::vector<double> weights;
  double total = 0;
  for (const PlannedStep& step : plan_) {
    const double weight = static_cast<double>(
        IsTransfer(step.kind) ? std::max<uint64_t>(step.bytes, 1) : wait_weight);
    weights.push_back(weight);
    total += weight;
  }
  band_start_.assign(1, 0.0);
  double reached = 0;
  for (double weight : weights) {
    reached += weight;
    band_start_.push_back(reached / total);
  }
  // Set exactly, so rounding in the running sum cannot leave the last band short of 1.
  band_start_.back() = 1.0;
  Reset();
}

void BoardProgress::Restart() {
  Reset();
  started_ = true;
}

void BoardProgress::Reset() {
  next_planned_ = 0;
  started_ = false;
  ended_ = false;
  step_.reset();
  step_start_ = step_end_ = step_ratio_ = fraction_ = 0;
  step_done_ = step_total_ = transferred_ = 0;
  samples_.clear();
}

void BoardProgress::OnStep(StepKind kind, int index) {
  started_ = true;
  // Freezes the fraction reached before switching steps, so the new step cannot start below it.
  fraction_ = fraction();
  step_ = kind;
  step_ratio_ = 0;
  step_done_ = step_total_ = 0;
  size_t found = plan_.size();
  // The search starts at next_planned_, so a repeated kind and index matches its next occurrence
  // and any skipped planned steps are passed over.
  for (size_t i = next_planned_; i < plan_.size(); ++i) {
    if (plan_[i].kind == kind && plan_[i].index == index) {
      found = i;
      break;
    }
  }
  if (found < plan_.size()) {
    step_start_ = std::max(fraction_, band_start_[found]);
    step_end_ = std::max(step_start_, band_start_[found + 1]);
    next_planned_ = found + 1;
  } else {
    step_start_ = fraction_;
    // An unplanned step takes half of what is left: from 0.6 it spans 0.6 to 0.8.
    step_end_ = fraction_ + (1.0 - fraction_) / 2;
  }
  RestartSpeed();
}

void BoardProgress::OnProgress(uint64_t done, uint64_t total) {
  started_ = true;
  if (!step_) OnStep(StepKind::kPackage, 0);  // progress without a step: an unnamed transfer
  // OnStep zeroes step_done_, so each step's done counts from 0; a done that falls back adds
  // nothing to transferred_.
  if (done > step_done_) transferred_ += done - step_done_;
  step_done_ = done;
  step_total_ = total;
  if (total > 0) {
    // The ratio only grows and is capped at 1, so a changed total or an overshooting done cannot
    // move the fraction back or past the band.
    step_ratio_ = std::max(step_ratio_, std::min(1.0, static_cast<double>(done) / total));
  }
  const uint32_t now = clock_.NowMs();
  // Unsigned subtraction of the 32-bit clock still gives the right gap across a wrap.
  if (!samples_.empty() && now - samples_.back().ms > kSpeedWindowMs) {
    // After a stall the speed is measured afresh, from this chunk on.
    samples_.clear();
  }
  // The trimming below keeps at least two samples, with the first being the newest one at or
  // before the window's start.
  samples_.push_back({now, transferred_});
  while (samples_.size() > 2 && now - samples_[1].ms >= kSpeedWindowMs) samples_.pop_front();
}

void BoardProgress::OnFinished(bool ok) {
  started_ = true;
  // A failure freezes the fraction reached; only success sets 1.
  fraction_ = ok ? 1.0 : fraction();
  ended_ = true;
  step_.reset();
}

void BoardProgress::RestartSpeed() {
  samples_.clear();
  samples_.push_back({clock_.NowMs(), transferred_});
}

double BoardProgress::fraction() const {
  if (ended_ || !step_) return fraction_;
  return std::max(fraction_, step_start_ + (step_end_ - step_start_) * step_ratio_);
}

int BoardProgress::percent() const {
  const int percent = static_cast<int>(std::floor(fraction() * 100.0));
  // Until a successful end the percent is held at 99 at most: a fraction of 1.0 mid-run still
  // reads 99%.
  if (ended_ && fraction_ >= 1.0) return 100;
  return std::clamp(percent, 0, 99);
}

std::optional<double> BoardProgress::BytesPerSecond() const {
  if (samples_.empty()) return std::nullopt;
  const uint32_t now = clock_.NowMs();
  const Sample& last = samples_.back();
  // No sample inside the window means the transfer has stalled, so the speed is 0.
  if (now - last.ms >= kSpeedWindowMs) return 0.0;  // nothing moved for a whole window
  // The oldest sample still needed: the newest one at or before the window's start.
  size_t base = 0;
  while (base + 1 < samples_.size() && now - samples_[base + 1].ms >= kSpeedWindowMs) ++base;
  const uint32_t span = now - samples_[base].ms;
  // A span too short gives nullopt, and no bytes moved gives 0. Example: a base sample at 1000 ms
  // with 0 bytes, and 2 000 000 bytes at 3500 ms, gives 2 000 000 × 1000 / 2500 = 800 000 B/s.
  if (span < kShortestMeasureMs || last.bytes == samples_[base].bytes) {
    return span < kShortestMeasureMs ? std::nullopt : std::optional<double>(0.0);
  }
  return static_cast<double>(last.bytes - samples_[base].bytes) * 1000.0 / span;
}

bool BoardProgress::Transferring() const {
  // A transfer needs a known total and must not be complete yet.
  return !ended_ && step_ && IsTransfer(*step_) && step_total_ > 0 && step_done_ < step_total_;
}

uint64_t BoardProgress::PlannedBytesAfterCurrent() const {
  uint64_t bytes = 0;
  for (size_t i = next_planned_; i < plan_.size(); ++i) bytes += plan_[i].bytes;
  return bytes;
}

std::optional<uint32_t> BoardProgress::SecondsLeft() const {
  if (!Transferring()) return std::nullopt;
  const std::optional<double> rate = BytesPerSecond();
  if (!rate || *rate <= 0) return std::nullopt;
  // The later planned steps count too, including the wait's 0 bytes. The cap of 359999 s prints as
  // "5999:59".
  const double left = static_cast<double>(step_total_ - step_done_ + PlannedBytesAfterCurrent());
  return static_cast<uint32_t>(std::min(std::ceil(left / *rate), 359999.0));
}

std::string BoardProgress::Text() const {
  if (!started_) return {};
  std::string text = std::to_string(percent()) + "%";
  // While the board restarts there is no speed or time left to show.
  if (waiting()) return text + " · waiting for board";
  if (!Transferring()) return text;
  const std::optional<double> rate = BytesPerSecond();
  const std::optional<uint32_t> left = SecondsLeft();
  // Speed and time left appear only when both are known.
  if (!rate || !left) return text;
  return text + " · " + FormatRate(*rate) + " · " + FormatTimeLeft(*left) + " left";
}

void ProgressModel::OnEvent(const RunEvent& event) {
  std::lock_guard lock(lock_);
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, SlotState>) {
          // Only Progressing restarts a board; the Success and NG states and Message events change
          // nothing.
          if (e.status == SlotStatus::kProgressing) Board(e.slot).Restart();
        } else if constexpr (std::is_same_v<E, Step>) {
          Board(e.slot).OnStep(e.kind, e.index);
        } else if constexpr (std::is_same_v<E, Progress>) {
          Board(e.slot).OnProgress(e.done, e.total);
        } else if constexpr (std::is_same_v<E, Finished>) {
          // Code 0 is the engine's success.
          Board(e.slot).OnFinished(e.code == 0);
        }
      },
      event);
}

BoardProgress& ProgressModel::Board(const std::string& slot) {
  // try_emplace builds a board with the shared clock on first mention, so a slot that was never
  // planned still tracks its progress, with no plan.
  return boards_.try_emplace(slot, clock_).first->second;
}

void ProgressModel::PlanSteps(const std::string& slot, std::vector<PlannedStep> plan) {
  std::lock_guard lock(lock_);
  Board(slot).PlanSteps(std::move(plan));
}

std::string ProgressModel::Text(const std::string& slot) const {
  std::lock_guard lock(lock_);
  auto found = boards_.find(slot);
  return found == boards_.end() ? std::string() : found->second.Text();
}

double ProgressModel::Fraction(const std::string& slot) const {
  std::lock_guard lock(lock_);
  auto found = boards_.find(slot);
  return found == boards_.end() ? 0.0 : found->second.fraction();
}

ProgressModel::Figures ProgressModel::FiguresOf(const std::string& slot) const {
  std::lock_guard lock(lock_);
  auto found = boards_.find(slot);
  if (found == boards_.end()) return {};
  return {found->second.BytesPerSecond(), found->second.SecondsLeft()};
}

// Erasing the board drops its plan as well, so a later run needs PlanSteps again.
void ProgressModel::Forget(const std::string& slot) {
  std::lock_guard lock(lock_);
  boards_.erase(slot);
}

}  // namespace tarnbell
