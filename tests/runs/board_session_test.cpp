// One board's run as events: the order a consumer sees, progress that only grows to its total,
// the engine's messages unchanged, and the detail of a failing command.
#include "runs/board_session.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "engine/result_codes.h"
#include "engine/upgrade_engine.h"
#include "fixtures/package_builder.h"
#include "fixtures/sim_plug.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "image/flash_layout.h"
#include "protocol/command_request.h"
#include "protocol/device_error.h"
#include "sim/sim_drives.h"

namespace tarnbell {
namespace {

// Collects events under a lock, so OnEvent may run on a thread other than the one that reads the
// log.
class EventLog : public EventSink {
 public:
  void OnEvent(const RunEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<RunEvent> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;  // protects events_
  std::vector<RunEvent> events_;
};

class BoardSessionTest : public ::testing::Test {
 protected:
  // Writes the sample package and a 0x18000-byte loader to temporary files, opens the package into
  // the layout, and builds a settings record that points at both files.
  BoardSessionTest() {
    firmware_ = testing::MakeSampleFirmware();
    const std::string bin = dir_.Write("pack.bin", firmware_.package);
    // Larger than one bulk write, so the write-loader goes in several chunks.
    const std::string loader = dir_.Write("wrloader.bin", testing::PatternBytes(0x18000, 9));
    EXPECT_EQ(layout_.open_all_in_one(bin.c_str()), kLayoutOk);
    record_ = testing::UpgradeRecord(firmware_, bin, loader);
  }

  // The job borrows the fixture's record, layout, drives and clock, so the fixture must outlive
  // the session. The slot "E" and letter 'E' match the board plugged in at drive E.
  SessionJob Job() {
    SessionJob job;
    job.procedure = Procedure::kUsbUpgrade;
    job.slot = "E";
    job.letter = 'E';
    job.settings = record_.get();
    job.package = &layout_;
    job.drives = &drives_;
    job.clock = &clock_;
    return job;
  }

  // The run's events, and the same procedure's messages through the engine's own callback.
  std::vector<RunEvent> RunSession() {
    EventLog events;
    {
      // The session lives only in this inner scope, so it is gone before the log is read.
      BoardSession session(Job(), events);
      session.Wait();
    }
    return events.Events();
  }

  testing::TempDir dir_;
  FakeClock clock_;
  // Declared after clock_ because it is built from clock_; members are constructed in declaration
  // order.
  SimulatedDrives drives_{clock_};
  testing::SampleFirmware firmware_;
  FlashLayout layout_;
  std::unique_ptr<SettingsRecord> record_;
};

TEST_F(BoardSessionTest, ReportsStepsProgressMessagesAndOneEnd) {
  testing::PlugSimBoard(drives_, 'E', clock_);
  const std::vector<RunEvent> events = RunSession();

  // The engine's callback of the same run on a fresh board, for the message texts.
  testing::PlugSimBoard(drives_, 'E', clock_);
  testing::MessageLog callback_log;
  {
    UpgradeEngine engine(drives_, clock_);
    engine.Attach(record_.get(), &layout_);
    ASSERT_EQ(engine.UsbUpgrade(&callback_log, &testing::MessageLog::Callback, 'E'), kEngineOk);
  }

  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(std::holds_alternative<SlotState>(events.front()));
  EXPECT_EQ(std::get<SlotState>(events.front()).status, SlotStatus::kProgressing);
  ASSERT_TRUE(std::holds_alternative<SlotState>(events.back()));
  EXPECT_EQ(std::get<SlotState>(events.back()).status, SlotStatus::kSuccess);

  std::vector<std::string> messages;
  std::vector<StepKind> steps;
  int finished = 0;
  // Per step: the progress seen, which must grow and end at its total.
  std::vector<std::vector<Progress>> progress_by_step;
  for (const RunEvent& event : events) {
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          EXPECT_EQ(e.slot, "E");
          if constexpr (std::is_same_v<T, Message>) messages.push_back(e.text);
          if constexpr (std::is_same_v<T, Step>) {
            steps.push_back(e.kind);
            progress_by_step.emplace_back();
          }
          if constexpr (std::is_same_v<T, Progress>) {
            ASSERT_FALSE(progress_by_step.empty()) << "progress before any step";
            progress_by_step.back().push_back(e);
          }
          if constexpr (std::is_same_v<T, Finished>) {
            ++finished;
            EXPECT_EQ(e.code, kEngineOk);
            EXPECT_FALSE(e.failure.failed());
          }
        },
        event);
  }
  EXPECT_EQ(messages, callback_log.Texts());
  EXPECT_EQ(steps, (std::vector<StepKind>{StepKind::kWriteLoader, StepKind::kWaitForLoader,
                                          StepKind::kPackage}));
  EXPECT_EQ(finished, 1);
  // Waiting for the loader has a total of 0 and must report no progress.
  const uint64_t totals[] = {0x18000, 0, firmware_.package.size()};
  ASSERT_EQ(progress_by_step.size(), 3u);
  for (size_t step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    const std::vector<Progress>& seen = progress_by_step[step];
    if (totals[step] == 0) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].total, totals[step]);
      if (i > 0) {
        // Progress must strictly increase within a step; a repeated value fails the test.
        EXPECT_GT(seen[i].done, seen[i - 1].done);
      }
    }
    EXPECT_EQ(seen.back().done, totals[step]);
  }
  EXPECT_GE(progress_by_step[0].size(), 2u);  // the write-loader went in several chunks
}

TEST_F(BoardSessionTest, FailingCommandCarriesItsDetail) {
  FaultPlan refusing_loader;
  refusing_loader.failing_commands = {{kCmdLoadLoader, 1}};
  // The first write-loader command fails, so the run ends in the first step.
  testing::PlugSimBoard(drives_, 'E', clock_, refusing_loader);
  const std::vector<RunEvent> events = RunSession();

  const Finished* finished = nullptr;
  for (const RunEvent& event : events) {
    if (const auto* f = std::get_if<Finished>(&event)) finished = f;
  }
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->code, kEngineUsbFailed);
  EXPECT_EQ(finished->failure.sub_command, kCmdLoadLoader);
  EXPECT_EQ(finished->failure.device_error, kErScsiStatus);
  // SCSI status 0x02 with fixed-format sense data, where byte 2 holds the sense key and byte 12
  // the additional sense code.
  EXPECT_EQ(finished->failure.scsi_status, 0x02);
  ASSERT_GE(finished->failure.sense.size(), 14u);
  EXPECT_EQ(finished->failure.sense[2], 0x05);   // ILLEGAL REQUEST
  EXPECT_EQ(finished->failure.sense[12], 0x20);  // INVALID COMMAND OPERATION CODE
  EXPECT_EQ(std::get<SlotState>(events.back()).status, SlotStatus::kNg);
}

TEST_F(BoardSessionTest, AbsentDriveCarriesTheOpenFailure) {
  // No board is plugged in, so opening the drive fails.
  const std::vector<RunEvent> events = RunSession();
  // The run ends with Finished followed by the final slot state, so Finished is the second-to-last
  // event.
  const auto* finished = std::get_if<Finished>(&events[events.size() - 2]);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->code, kEngineUsbFailed);
  EXPECT_EQ(finished->failure.device_error, kErNotRemovable);
  // Sub-command 0 means no command was sent before the failure.
  EXPECT_EQ(finished->failure.sub_command, 0);
}

}  // namespace
}  // namespace tarnbell
