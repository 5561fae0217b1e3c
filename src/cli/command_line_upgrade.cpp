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
#include "runs/run_recorder.h"
#include "usb/drive_access.h"
#include "usb/msdc_mox_host.h"

namespace tarnbell {
namespace {

// Result of a run that never reached the procedure (no package, no write-loader, no board).
constexpr int kRunNotStarted = 1;

// The board's run on the console: its message texts exactly as the engine's callback would print
// them; every event also goes to the recorder, when there is one.
class ConsoleEvents : public EventSink {
 public:
  explicit ConsoleEvents(RunRecorder* recorder) : recorder_(recorder) {}
  void OnEvent(const RunEvent& event) override {
    if (const auto* message = std::get_if<Message>(&event)) {
      PrintConsoleLine(nullptr, message->text.c_str());
    }
    if (recorder_ != nullptr) recorder_->OnEvent(event);
  }

 private:
  RunRecorder* const recorder_;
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
  ConsoleEvents console(recorder ? &*recorder : nullptr);
  int result = kEngineOk;
  {
    BoardSession session(job, console);
    session.Wait();
    result = session.result();
  }
  if (result != kEngineOk) {
    std::printf("unable to update fw via usb. er_upgrade=%d", result);
    std::fflush(stdout);
  }
  return result;
}

}  // namespace tarnbell
