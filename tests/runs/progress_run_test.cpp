// The progress model fed by a real session: a 64 MiB partition image written to a simulated
// board whose link moves 20 MB/s (on the fake clock) shows growing percentages, the link's speed
// and a shrinking time left.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/fixed_text.h"
#include "fixtures/package_builder.h"
#include "fixtures/sim_plug.h"
#include "fixtures/temp_dir.h"
#include "fixtures/upgrade_fixture.h"
#include "runs/board_session.h"
#include "runs/progress_model.h"
#include "settings/settings_record.h"
#include "sim/sim_drives.h"
#include "usb/drive_access.h"

namespace tarnbell {
namespace {

// Decimal 20 MB/s, the same unit the speed text uses, so the shown speed is expected near 20.0.
constexpr double kLinkBytesPerSecond = 20e6;

// Drives whose data phases take the time a 20 MB/s link needs, on the fake clock.
class SlowLinkDrives : public DriveAccess {
 public:
  // Holds references only: inner and clock have to outlive these drives and every channel they
  // open.
  SlowLinkDrives(DriveAccess& inner, FakeClock& clock) : inner_(inner), clock_(clock) {}
  uint32_t PresentMask() override { return inner_.PresentMask(); }
  bool IsRemovable(char letter) override { return inner_.IsRemovable(letter); }
  // Each opened channel is wrapped so its data phases cost link time; a failed open returns null
  // with the inner's error left in place.
  std::unique_ptr<ScsiChannel> Open(char letter, int* error) override {
    std::unique_ptr<ScsiChannel> inner = inner_.Open(letter, error);
    if (!inner) return nullptr;
    return std::make_unique<Channel>(std::move(inner), clock_);
  }

 private:
  class Channel : public ScsiChannel {
   public:
    Channel(std::unique_ptr<ScsiChannel> inner, FakeClock& clock)
        : inner_(std::move(inner)), clock_(clock) {}
    PassThroughResult PassThrough(const uint8_t cdb[16], uint8_t direction, uint8_t* data,
                                  uint32_t length, uint32_t timeout_seconds) override {
      // Each call owes length / 20e6 seconds; only whole milliseconds go on the clock and the rest
      // carries, so a 65536-byte phase (3276.8 µs) advances 3 ms and keeps 276.8 µs.
      owed_us_ += length * 1e6 / kLinkBytesPerSecond;
      const auto whole_ms = static_cast<uint32_t>(owed_us_ / 1000);
      owed_us_ -= whole_ms * 1000.0;
      // The clock moves before the command is passed on, so by the time the call returns the fake
      // clock already shows its link time.
      clock_.Advance(whole_ms);
      return inner_->PassThrough(cdb, direction, data, length, timeout_seconds);
    }

   private:
    std::unique_ptr<ScsiChannel> inner_;
    FakeClock& clock_;
    double owed_us_ = 0;  // link time not yet put on the clock
  };

  DriveAccess& inner_;
  FakeClock& clock_;
};

// Feeds the model and reads it back after every chunk, as the window's timer would.
class ModelReader : public EventSink {
 public:
  explicit ModelReader(ProgressModel& model) : model_(model) {}
  // The model gets every event; after each Progress the slot's text is read at once, giving one
  // snapshot per chunk.
  void OnEvent(const RunEvent& event) override {
    model_.OnEvent(event);
    if (const auto* progress = std::get_if<Progress>(&event)) {
      std::lock_guard lock(lock_);
      texts_.push_back(model_.Text(progress->slot));
    }
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(lock_);
    // Returns a copy taken under the lock that guards appends, so the caller never reads the
    // vector while it grows.
    return texts_;
  }

 private:
  ProgressModel& model_;
  mutable std::mutex lock_;  // protects texts_
  std::vector<std::string> texts_;
};

TEST(ProgressOfARun, LargeImageOnASlowLinkShowsPercentSpeedAndShrinkingTimeLeft) {
  testing::TempDir dir;
  FakeClock clock;
  SimulatedDrives sim(clock);
  SlowLinkDrives drives(sim, clock);
  testing::PlugSimBoard(sim, 'E', clock);

  // 64 MiB, the size the partition row below gives as 0x4000000.
  constexpr uint32_t kImageBytes = 64u << 20;
  const std::vector<uint8_t> loader = testing::PatternBytes(0x18000, 3);
  const std::string loader_path = dir.Write("wrloader.bin", loader);
  const std::string image_path = dir.Write("rootfs.img", testing::PatternBytes(kImageBytes, 5));
  SettingsRecord record;
  ResetToNewDocument(record);
  StoreTextCut(record.usbnp.wrloader_path, loader_path);
  testing::SetRawRow(record.usbnp.partition[0], "0x0", "0x4000000", "emmc", image_path);
  record.usbnp.partition[0].en = 1;

  ProgressModel model(clock);
  // Plan weights: the loader's 0x18000 bytes, the wait at 1/20 of the data, and the 64 MiB image.
  model.PlanSteps("E", PartitionWritePlan(loader.size(), {{0, kImageBytes}}));
  ModelReader reader(model);
  SessionJob job;
  job.procedure = Procedure::kUsbPartitionWrite;
  job.slot = "E";
  job.letter = 'E';
  job.settings = &record;
  job.drives = &drives;
  job.clock = &clock;
  {
    // The session lives in a block so it is destroyed after Wait and before the final text is
    // checked.
    BoardSession session(job, reader);
    session.Wait();
    ASSERT_EQ(session.result(), 0);
  }
  EXPECT_EQ(model.Text("E"), "100%");

  // Only texts with a speed and a time left match; bare percentages and the wait text are skipped.
  const std::regex transferring(R"((\d+)% · (\d+\.\d) MB/s · (\d+):(\d\d) left)");
  std::vector<int> percents;
  std::vector<int> seconds_left;
  for (const std::string& text : reader.Texts()) {
    std::smatch match;
    if (!std::regex_match(text, match, transferring)) continue;
    const int percent = std::stoi(match[1]);
    // A repeated percentage is kept once; each new one must be higher than the one before.
    if (percents.empty() || percent != percents.back()) {
      if (!percents.empty()) {
        EXPECT_GT(percent, percents.back());
      }
      percents.push_back(percent);
    }
    if (percent >= 20) {  // past the first seconds of the image
      EXPECT_NEAR(std::stod(match[2]) * 1e6, kLinkBytesPerSecond, kLinkBytesPerSecond * 0.1)
          << text;
      seconds_left.push_back(std::stoi(match[3]) * 60 + std::stoi(match[4]));
    }
  }
  EXPECT_GE(percents.size(), 10u);
  ASSERT_GE(seconds_left.size(), 2u);
  EXPECT_GT(seconds_left.front(), seconds_left.back());
  // Sorted ascending in reverse means the time left never grows from one reading to the next.
  EXPECT_TRUE(std::is_sorted(seconds_left.rbegin(), seconds_left.rend()));
  // The first kept reading comes with about a fifth of the plan done, leaving roughly 0.8 of the
  // image: 0.8 × 67108864 / 20e6 ≈ 2.7 s.
  EXPECT_NEAR(seconds_left.front(), 0.8 * kImageBytes / kLinkBytesPerSecond, 1.5);
}

}  // namespace
}  // namespace tarnbell
