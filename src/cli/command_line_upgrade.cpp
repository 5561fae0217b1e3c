#include "cli/command_line_upgrade.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/console_output.h"
#include "common/clock.h"
#include "engine/result_codes.h"
#include "image/flash_layout.h"
#include "runs/board_session.h"
#include "runs/progress_model.h"
#include "runs/run_recorder.h"
#include "usb/drive_access.h"
#include "usb/msdc_mox_host.h"

namespace tarnbell {
namespace {

// Result of a run that never reached the procedure (no package, no write-loader, no board).
constexpr int kRunNotStarted = 1;

// A progress line is redrawn at most this often.
constexpr uint32_t kProgressRedrawMs = 200;

// The board's run on the console: its message texts exactly as the engine's callback would print
// them; on a terminal also one progress line per transfer, redrawn in place and ended before the
// next message (a pipe gets the message lines only, as scripts have always read them). Every
// event also goes to the recorder, when there is one. Events come from the board's thread only.
class ConsoleEvents : public EventSink {
 public:
  ConsoleEvents(RunRecorder* recorder, Clock& clock, bool terminal)
      : recorder_(recorder), clock_(clock), terminal_(terminal), progress_(clock) {}
  void PlanSteps(const SessionJob& job) { progress_.PlanSteps(job.slot, PlanOfJob(job)); }

  void OnEvent(const RunEvent& event) override {
    if (terminal_) progress_.OnEvent(event);
    if (const auto* message = std::get_if<Message>(&event)) {
      EndProgressLine();
      PrintConsoleLine(nullptr, message->text.c_str());
    } else if (const auto* moved = std::get_if<Progress>(&event); moved && terminal_) {
      const uint32_t now = clock_.NowMs();
      if (moved->done == moved->total || !line_open_ || now - drawn_ms_ >= kProgressRedrawMs) {
        const std::string text = progress_.Text(moved->slot);
        std::printf("\r%s\033[K", text.c_str());  // the rest of the old line erased
        std::fflush(stdout);
        line_open_ = true;
        drawn_ms_ = now;
      }
    }
    if (recorder_ != nullptr) recorder_->OnEvent(event);
  }

  void EndProgressLine() {
    if (!line_open_) return;
    std::fputs("\n", stdout);
    line_open_ = false;
  }

 private:
  RunRecorder* const recorder_;
  Clock& clock_;
  const bool terminal_;
  ProgressModel progress_;
  bool line_open_ = false;
  uint32_t drawn_ms_ = 0;
};

}  // namespace

int RunCommandLineUpgrade(const SettingsRecord& record, DriveAccess& drives, Clock& clock,
                          RunRecordWriter* records) {
  if (record.bin_path[0] == '\0') {
    PrintConsoleText(
        "command line not support to update firmware via direct to write partition via "
        "write-loader");
    return kRunNotStarted;
  }
  // The package reader's own lines go to the console, ahead of the message that ends the run.
  auto layout = std::make_unique<FlashLayout>(&PrintConsoleText);
  if (const int result = layout->open_all_in_one(record.bin_path); result != 0) {
    std::printf("failed to parse fdt, er =%d\n", result);
    std::fflush(stdout);
    return kRunNotStarted;
  }
  // Nothing to send: the run ends quietly, but it did not upgrade anything.
  if (record.usb.wrloader_path[0] == '\0') return kRunNotStarted;

  const char letter = FindFirstDevice(drives, clock);
  if (letter == 0) {
    PrintConsoleText("unable to find usb device.");
    return kRunNotStarted;
  }

  SessionJob job;
  job.procedure = Procedure::kUsbUpgrade;
  job.slot = std::string(1, letter);
  job.letter = letter;
  job.settings = &record;
  job.package = layout.get();
  job.drives = &drives;
  job.clock = &clock;
  job.digest_payloads = records != nullptr;
  std::optional<RunRecorder> recorder;
  if (records != nullptr) {
    recorder.emplace(*records, clock);
    recorder->Expect(job);
  }
  ConsoleEvents console(recorder ? &*recorder : nullptr, clock, StandardOutputIsTerminal());
  console.PlanSteps(job);
  int result = kEngineOk;
  {
    BoardSession session(job, console);
    session.Wait();
    result = session.result();
  }
  console.EndProgressLine();
  if (result != kEngineOk) {
    std::printf("unable to update fw via usb. er_upgrade=%d", result);
    std::fflush(stdout);
  }
  return result;
}

}  // namespace tarnbell
