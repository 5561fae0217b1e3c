// One board's progress from its run events, on a fake clock: the fraction never goes back, the
// speed of a steady transfer is its true rate, the time left makes sense after a stall, and the
// text the pages show.
#include "runs/progress_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"

namespace tarnbell {
namespace {

// Binary mebibyte, while the speed text counts decimal units: 20 MiB/s is 20971520 bytes/s and
// shows as 21.0 MB/s.
constexpr uint64_t kMiB = 1024 * 1024;

// Sends `total` bytes in `chunk`-byte pieces, one every `interval_ms`, checking after each that
// the fraction did not go back.
void Transfer(BoardProgress& board, FakeClock& clock, uint64_t total, uint64_t chunk,
              uint32_t interval_ms, double* last_fraction, uint64_t start = 0,
              uint64_t stop = UINT64_MAX) {
  // Runs to the smaller of total and stop, so two calls can split one transfer at a chosen byte; a
  // pass with start above 0 picks up where the earlier one left off.
  for (uint64_t done = start; done < std::min(total, stop);) {
    clock.Advance(interval_ms);
    // The last piece is clipped so the reported count never passes total; when stop is not a
    // multiple of chunk, done can pass stop by up to one piece.
    done = std::min(done + chunk, total);
    board.OnProgress(done, total);
    // Checked after every single report, so a step backwards fails at the byte count where it
    // happened.
    EXPECT_GE(board.fraction(), *last_fraction) << "at " << done << " of " << total;
    *last_fraction = board.fraction();
  }
}

TEST(BoardProgress, FractionNeverGoesBackFromZeroToOne) {
  struct Case {
    const char* name;
    std::vector<PlannedStep> plan;
    uint64_t real_package_bytes;
  };
  // Package sizes that match, exceed and fall short of the plan, plus no plan at all: the fraction
  // has to keep rising even when a step's bytes disagree with its planned weight.
  const Case cases[] = {
      {"as planned", UpgradePlan(96 * 1024, 64 * kMiB), 64 * kMiB},
      {"package larger than planned", UpgradePlan(96 * 1024, 8 * kMiB), 64 * kMiB},
      {"package smaller than planned", UpgradePlan(96 * 1024, 64 * kMiB), 1 * kMiB},
      {"no plan", {}, 64 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    BoardProgress board(clock);
    board.PlanSteps(c.plan);
    // Before Restart the board has no text at all; Restart begins a run at 0% with text "0%".
    EXPECT_EQ(board.Text(), "");
    board.Restart();
    EXPECT_EQ(board.fraction(), 0.0);
    EXPECT_EQ(board.Text(), "0%");
    double last = 0;
    board.OnStep(StepKind::kWriteLoader, 0);
    Transfer(board, clock, 96 * 1024, 16 * 1024, 5, &last);
    // The wait step, the 2.5 s spent in it and the move to the package step must not lower what
    // the loader's bytes reached.
    board.OnStep(StepKind::kWaitForLoader, 0);
    EXPECT_GE(board.fraction(), last);
    last = board.fraction();
    clock.Advance(2500);
    board.OnStep(StepKind::kPackage, 0);
    EXPECT_GE(board.fraction(), last);
    last = board.fraction();
    // First half of the package, then a report back at 512 KiB as if the transfer began again,
    // then the rest from the half-way point.
    Transfer(board, clock, c.real_package_bytes, kMiB / 2, 25, &last, 0, c.real_package_bytes / 2);
    // A transfer that starts over inside its step does not pull the fraction back.
    board.OnProgress(kMiB / 2, c.real_package_bytes);
    EXPECT_GE(board.fraction(), last);
    Transfer(board, clock, c.real_package_bytes, kMiB / 2, 25, &last, c.real_package_bytes / 2);
    EXPECT_LT(board.percent(), 100) << "100% only once the run has ended";
    // Only a successful end takes the fraction to exactly 1.
    board.OnFinished(true);
    EXPECT_EQ(board.fraction(), 1.0);
    EXPECT_EQ(board.Text(), "100%");
  }
}

TEST(BoardProgress, PlannedBandsFollowTheBytes) {
  FakeClock clock;
  BoardProgress board(clock);
  // Weights: the loader's 1 MiB, the wait as 1/20 of the 20 MiB of data, and partitions of 4 and
  // 15 MiB, 21 in all.
  board.PlanSteps(PartitionWritePlan(1 * kMiB, {{0, 4 * kMiB}, {3, 15 * kMiB}}));
  board.Restart();
  double last = 0;
  board.OnStep(StepKind::kWriteLoader, 0);
  Transfer(board, clock, kMiB, kMiB, 10, &last);
  board.OnStep(StepKind::kWaitForLoader, 0);
  board.OnStep(StepKind::kPartition, 0);
  Transfer(board, clock, 4 * kMiB, kMiB, 10, &last);
  // 1 + 1 (the wait: 1/20 of 20 MiB) + 4 of 21 weights are done.
  EXPECT_NEAR(board.fraction(), 6.0 / 21.0, 1e-9);
  board.OnStep(StepKind::kPartition, 3);
  // Seven of the second partition's 15 MiB: (1 + 1 + 4 + 7) / 21.
  Transfer(board, clock, 15 * kMiB, kMiB, 10, &last, 0, 7 * kMiB);
  EXPECT_NEAR(board.fraction(), 13.0 / 21.0, 1e-9);
}

TEST(BoardProgress, FailedRunKeepsItsFraction) {
  FakeClock clock;
  BoardProgress board(clock);
  board.PlanSteps(UpgradePlan(kMiB, 9 * kMiB));
  board.Restart();
  board.OnStep(StepKind::kWriteLoader, 0);
  board.OnProgress(kMiB / 2, kMiB);
  const double reached = board.fraction();
  // A failed end leaves the fraction where it was, neither jumping to 1 nor dropping to 0.
  board.OnFinished(false);
  EXPECT_EQ(board.fraction(), reached);
  // Weights 1 (loader) + 0.5 (the wait, 1/20 of 10 MiB) + 9 = 10.5; half the loader is 0.5 / 10.5
  // = 4.76%, and the text cuts it to 4%.
  EXPECT_EQ(board.Text(), "4%");
}

TEST(BoardProgress, SteadyTransferSpeedIsItsTrueRate) {
  FakeClock clock;
  BoardProgress board(clock);
  // No loader, so the weights are the wait (1/20 of 256 MiB = 12.8) and the package's 256 MiB.
  board.PlanSteps(UpgradePlan(0, 256 * kMiB));
  board.Restart();
  board.OnStep(StepKind::kPackage, 0);
  const double true_rate = static_cast<double>(kMiB) * 1000 / 50;  // 1 MiB every 50 ms
  double last = 0;
  for (uint64_t stop : {4 * kMiB, 40 * kMiB, 100 * kMiB}) {
    // Each pass starts reporting again from 0 bytes, so the rate must hold while counts repeat
    // ones already sent; the report after it repeats the last count with no time passing.
    Transfer(board, clock, 256 * kMiB, kMiB, 50, &last, 0, stop);
    board.OnProgress(stop, 256 * kMiB);
    ASSERT_TRUE(board.BytesPerSecond().has_value());
    EXPECT_NEAR(*board.BytesPerSecond(), true_rate, true_rate * 0.05) << "after " << stop;
  }
  // 156 MiB left at 20.97 MB/s: 7.8 s; (12.8 + 100) of 268.8 weights done (the wait: 1/20).
  EXPECT_EQ(board.SecondsLeft(), 8u);
  // The percent is cut, not rounded: 41.96% shows as 41, and the 7.8 s left show as 0:08.
  EXPECT_EQ(board.Text(), "41% · 21.0 MB/s · 0:08 left");
}

TEST(BoardProgress, TimeLeftAfterAStall) {
  FakeClock clock;
  BoardProgress board(clock);
  // Weights: the wait's 5 and the package's 100 MiB, 105 in all.
  board.PlanSteps(UpgradePlan(0, 100 * kMiB));
  board.Restart();
  board.OnStep(StepKind::kPackage, 0);
  double last = 0;
  Transfer(board, clock, 100 * kMiB, kMiB, 100, &last, 0, 30 * kMiB);  // 10 MiB/s
  ASSERT_TRUE(board.SecondsLeft().has_value());
  // 70 MiB left at 10 MiB/s.
  EXPECT_EQ(*board.SecondsLeft(), 7u);

  clock.Advance(20000);  // nothing moves for 20 s
  // After 20 s without a report the speed reads 0 and no time left is given, rather than the old
  // 10 MiB/s.
  EXPECT_EQ(board.BytesPerSecond(), 0.0);
  EXPECT_EQ(board.SecondsLeft(), std::nullopt);
  EXPECT_EQ(board.Text(), "33%");  // (5 + 30) of 105 weights

  // It resumes at half the speed: within a second the time left is the new rate's, not an
  // average over the stall.
  Transfer(board, clock, 100 * kMiB, kMiB, 200, &last, 30 * kMiB, 35 * kMiB);
  ASSERT_TRUE(board.SecondsLeft().has_value());
  // 1 MiB every 200 ms is 5 MiB/s; with 65 MiB left that is 13 s, allowed to be off by one.
  EXPECT_NEAR(*board.SecondsLeft(), 65.0 * 0.2, 1.0);
  const uint32_t first = *board.SecondsLeft();
  Transfer(board, clock, 100 * kMiB, kMiB, 200, &last, 35 * kMiB, 60 * kMiB);
  EXPECT_LT(*board.SecondsLeft(), first);
  // 40 MiB left at 5 MiB/s: about 8 s, and lower than the first reading.
  EXPECT_NEAR(*board.SecondsLeft(), 40.0 * 0.2, 1.0);
}

TEST(BoardProgress, NoTimeLeftWhileWaitingForTheBoard) {
  FakeClock clock;
  BoardProgress board(clock);
  // Weights 1 + 1 (1/20 of 20 MiB) + 19 = 21; the loader's whole 1 MiB is 1/21 = 4.76%, shown as
  // 4%.
  board.PlanSteps(UpgradePlan(kMiB, 19 * kMiB));
  board.Restart();
  board.OnStep(StepKind::kWriteLoader, 0);
  double last = 0;
  Transfer(board, clock, kMiB, kMiB / 4, 100, &last);
  board.OnStep(StepKind::kWaitForLoader, 0);
  clock.Advance(1000);
  // In the wait step the time left is withheld and the text names the wait where speed and time
  // would go.
  EXPECT_TRUE(board.waiting());
  EXPECT_EQ(board.SecondsLeft(), std::nullopt);
  EXPECT_EQ(board.Text(), "4% · waiting for board");
  board.OnStep(StepKind::kPackage, 0);
  EXPECT_FALSE(board.waiting());
}

TEST(ProgressText, RateUnitAndTimeLeft) {
  struct RateCase {
    double rate;
    const char* text;
  };
  // Decimal units with one decimal: 999960 would round to 1000.0 kB/s, so it shows as 1.0 MB/s,
  // while 999940 stays 999.9 kB/s; 0 still gets a unit.
  for (const RateCase& c : std::vector<RateCase>{{0, "0.0 kB/s"},
                                                 {11520, "11.5 kB/s"},
                                                 {999940, "999.9 kB/s"},
                                                 {999960, "1.0 MB/s"},
                                                 {20971520, "21.0 MB/s"}}) {
    EXPECT_EQ(FormatRate(c.rate), c.text) << c.rate;
  }
  struct TimeCase {
    uint32_t seconds;
    const char* text;
  };
  for (const TimeCase& c :
       std::vector<TimeCase>{{0, "0:00"}, {59, "0:59"}, {61, "1:01"}, {4503, "75:03"}}) {
    EXPECT_EQ(FormatTimeLeft(c.seconds), c.text) << c.seconds;
  }
}

TEST(ProgressModel, FollowsEachSlotsEvents) {
  FakeClock clock;
  ProgressModel model(clock);
  // Only slot E gets a plan; a slot with no state event yet shows empty text, planned or not.
  model.PlanSteps("E", UpgradePlan(kMiB, 19 * kMiB));
  EXPECT_EQ(model.Text("E"), "");
  EXPECT_EQ(model.Text("G"), "");
  model.OnEvent(SlotState{"E", SlotStatus::kProgressing});
  model.OnEvent(SlotState{"G", SlotStatus::kProgressing});
  EXPECT_EQ(model.Text("E"), "0%");
  model.OnEvent(Step{"E", StepKind::kWriteLoader, 0});
  model.OnEvent(Step{"G", StepKind::kWriteLoader, 0});
  model.OnEvent(Progress{"E", kMiB, kMiB});
  model.OnEvent(Message{"E", "finish"});
  // E's plan weighs 1 + 1 + 19 = 21, so the whole loader is 1/21; the Message event does not move
  // the fraction.
  EXPECT_NEAR(model.Fraction("E"), 1.0 / 21.0, 1e-9);
  Finished failed;
  failed.slot = "G";
  failed.code = 3;
  Finished succeeded;
  succeeded.slot = "E";
  // G fails with code 3 and keeps its 0%; E's Finished, with only its slot set, ends at 100%.
  model.OnEvent(failed);
  model.OnEvent(succeeded);
  EXPECT_EQ(model.Text("E"), "100%");
  EXPECT_EQ(model.Text("G"), "0%");
  // The next run of a slot starts from 0 again.
  model.OnEvent(SlotState{"E", SlotStatus::kProgressing});
  EXPECT_EQ(model.Text("E"), "0%");
  // Forget drops the slot, so its text is empty again as before any event.
  model.Forget("E");
  EXPECT_EQ(model.Text("E"), "");
}

}  // namespace
}  // namespace tarnbell
