#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_observer.h"
#include "runs/board_session.h"
#include "runs/run_event.h"

namespace tarnbell {

class Clock;

// One step a procedure is expected to take, with the bytes it transfers (0 for the wait).
struct PlannedStep {
  StepKind kind = StepKind::kWriteLoader;
  int index = 0;  // the partition row for kPartition
  uint64_t bytes = 0;
};

// The steps of the USB upgrade: write-loader, wait, package.
std::vector<PlannedStep> UpgradePlan(uint64_t loader_bytes, uint64_t package_bytes);
// The steps of a partition write (USB or UART): write-loader, wait, then each enabled row with
// its image's size, in row order.
struct PlannedImage {
  int row = 0;
  uint64_t bytes = 0;
};
std::vector<PlannedStep> PartitionWritePlan(uint64_t loader_bytes,
                                            const std::vector<PlannedImage>& images);

// The plan of one board's run from its settings: the sizes of the files it will send (a file
// that cannot be sized counts 0; the package counts as the loaded package's file).
std::vector<PlannedStep> PlanOfJob(const SessionJob& job);

// A transfer rate as the progress text shows it: "12.3 MB/s" from 1 MB/s (10^6 bytes) up,
// "45.6 kB/s" below.
std::string FormatRate(double bytes_per_second);
// A time left as "m:ss" (minutes unbounded: "75:03").
std::string FormatTimeLeft(uint32_t seconds);

// One board's progress through its run, from the run's events: one overall fraction, the
// transfer speed and the time left, and the text the pages show. Not thread-safe: one owner
// (ProgressModel locks around it).
//
// How the fraction stays monotone: each step owns a fixed band of [0, 1], laid out when the run
// starts from the plan (PlanSteps) by bytes; the wait for the board gets a band of 1/20 of the
// plan's bytes. Within a band the fraction is the step's done/total as its Progress events tell
// (the band does not move when the real total differs from the planned one). A step starts at
// the larger of its band's start and the fraction reached; a step the plan does not name (or any
// step when there is no plan) takes half of what is left. Within a step the fraction only takes
// larger values. So no event can move it backwards; a successful end sets it to 1.
//
// Speed: the bytes transferred over the last kSpeedWindowMs, measured afresh at each step and
// after a stall longer than that window. Time left: the bytes left of the current step and the
// planned later transfers, at that speed; none while waiting for the board or while nothing
// moves.
class BoardProgress {
 public:
  static constexpr uint32_t kSpeedWindowMs = 3000;

  explicit BoardProgress(Clock& clock) : clock_(clock) {}

  // The steps the next run is expected to take; the progress is back to not started.
  void PlanSteps(std::vector<PlannedStep> plan);
  // A new run starts at 0 (the plan stays).
  void Restart();
  void OnStep(StepKind kind, int index);
  void OnProgress(uint64_t done, uint64_t total);
  void OnFinished(bool ok);

  bool started() const { return started_; }
  bool waiting() const {
    return step_.has_value() && *step_ == StepKind::kWaitForLoader && !ended_;
  }
  double fraction() const;
  int percent() const;
  // Bytes per second over the last few seconds; nullopt until something can be measured.
  std::optional<double> BytesPerSecond() const;
  // Whole seconds left, rounded up; nullopt while waiting, not transferring or not moving.
  std::optional<uint32_t> SecondsLeft() const;
  // "NN% · X.X MB/s · m:ss left" while transferring, "NN% · waiting for board" while the board
  // restarts into its write-loader, "NN%" otherwise; "" before the run starts.
  std::string Text() const;

 private:
  struct Sample {
    uint32_t ms;
    uint64_t bytes;  // transferred in this run up to then
  };
  void Reset();
  void RestartSpeed();
  bool Transferring() const;
  uint64_t PlannedBytesAfterCurrent() const;

  Clock& clock_;
  std::vector<PlannedStep> plan_;
  std::vector<double> band_start_;  // per planned step, plus 1.0 at the end
  size_t next_planned_ = 0;         // the plan's next step not yet started

  bool started_ = false;
  bool ended_ = false;
  std::optional<StepKind> step_;
  double step_start_ = 0;
  double step_end_ = 0;
  double step_ratio_ = 0;  // the largest done/total of the current step
  double fraction_ = 0;
  uint64_t step_done_ = 0;
  uint64_t step_total_ = 0;
  uint64_t transferred_ = 0;
  std::deque<Sample> samples_;
};

// Every board's progress, fed by their run events from any thread; read by the pages. Boards are
// named by their slot.
class ProgressModel : public EventSink {
 public:
  explicit ProgressModel(Clock& clock) : clock_(clock) {}

  void OnEvent(const RunEvent& event) override;
  // The steps `slot`'s next run is expected to take (call before it starts).
  void PlanSteps(const std::string& slot, std::vector<PlannedStep> plan);
  // The slot's progress text ("" for a slot that has not run) and fraction.
  std::string Text(const std::string& slot) const;
  double Fraction(const std::string& slot) const;
  // The slot's speed and whole seconds left, as its text shows them; nullopt where unknown (a
  // slot that has not run knows neither).
  struct Figures {
    std::optional<double> bytes_per_s;
    std::optional<uint32_t> seconds_left;
  };
  Figures FiguresOf(const std::string& slot) const;
  // Forgets the slot (its row went idle).
  void Forget(const std::string& slot);

 private:
  BoardProgress& Board(const std::string& slot);  // with lock_ held

  Clock& clock_;
  mutable std::mutex lock_;  // protects boards_
  std::map<std::string, BoardProgress> boards_;
};

}  // namespace tarnbell
