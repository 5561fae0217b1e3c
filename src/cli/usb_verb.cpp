#include "cli/usb_verb.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line_mode.h"
#include "cli/run_output.h"
#include "cli/stop_signals.h"
#include "cli/verb_records.h"
#include "cli/verb_settings.h"
#include "common/clock.h"
#include "image/flash_layout.h"
#include "runs/usb_fleet.h"
#include "usb/drive_access.h"
#include "usb/port_labels.h"
#include "workspace/environment.h"

namespace tarnbell {
namespace {

// How often the production run looks for new boards and ended ones.
constexpr uint32_t kWatchTickMs = 200;
// How often --wait looks again for a first board.
constexpr uint32_t kWaitProbeMs = 250;

// The partition-write check reports into a log: here, the run's output without a slot.
void CheckMessage(void* user_data, const char* text) {
  if (user_data == nullptr || text == nullptr) return;
  static_cast<RunOutput*>(user_data)->OnEvent(Message{std::string(), text});
}

bool AnyPlugged(const UsbFleet& fleet) {
  for (int i = 0; i < kSlotCount; ++i) {
    if (fleet.state(i) == kSlotPlugged) return true;
  }
  return false;
}

// Probes until a board is Plugged or `wait_ms` have gone by; true when one is.
bool WaitForFirstBoard(UsbFleet& fleet, Clock& clock, uint32_t wait_ms) {
  const uint32_t start = clock.NowMs();
  for (;;) {
    fleet.ProbeOnce();
    if (AnyPlugged(fleet)) return true;
    const uint32_t waited = clock.NowMs() - start;
    if (waited >= wait_ms) return false;
    clock.SleepMs(std::min(kWaitProbeMs, wait_ms - waited));
  }
}

// Production mode: runs until --count boards have started or a signal came, then until the
// running boards have ended.
void WatchUntilDone(UsbFleet& fleet, const VerbOptions& options, Clock& clock, std::FILE* err) {
  std::optional<StopSignals> signals(std::in_place);
  bool stopping = false;
  while (fleet.RunTick(nullptr)) {
    const bool counted = options.count > 0 && fleet.started_boards() >= options.count;
    if (!stopping && (counted || signals->requested())) {
      stopping = true;
      fleet.SetAutoStart(false);
      if (!counted) {
        std::fprintf(err, "tarnbell: stopping; waiting for %d running board(s)\n",
                     fleet.tally().running);
        std::fflush(err);
      }
    }
    clock.SleepMs(kWatchTickMs);
  }
}

}  // namespace

int RunUsbVerb(const VerbOptions& options, const Environment& environment, std::FILE* out,
               std::FILE* err) {
  std::FILE* const said = options.json ? err : out;  // human text never goes into JSON lines
  auto record = std::make_unique<SettingsRecord>();
  if (!LoadVerbSettingsOrSay(options.settings_path, record.get(), said, err)) {
    return kExitRunFailed;
  }
  const bool upgrade = options.verb == Verb::kUpgrade;
  // The package reader's own lines go where the program's text goes.
  auto layout = std::make_unique<FlashLayout>([said](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), said);
    std::fflush(said);
  });
  if (upgrade) {
    if (const int result = layout->open_all_in_one(record->bin_path); result != 0) {
      std::fprintf(said, "failed to parse fdt, er =%d\n", result);
      std::fflush(said);
      return kExitRunFailed;
    }
  }

  DriveAccess& drives = environment.drives;
  RunOutputOptions look;
  look.json = options.json;
  look.quiet = options.quiet;
  look.terminal = !options.json && isatty(fileno(out)) != 0;
  look.tally = options.watch;
  // A board joins the run on the letter and port the fleet found it on.
  auto output =
      std::make_shared<RunOutput>(out, environment.clock, look, [&drives](const std::string& slot) {
        RunOutput::BoardPlace place;
        place.node = drives.Describe(slot[0]).node;
        place.port_path = drives.PortPath(slot[0]);
        place.port_label = MachinePortLabels().Label(place.port_path);
        return place;
      });
  output->Start(VerbName(options.verb), options.settings_path);
  const VerbRecords records(options.records, environment.clock, err);  // outlives the fleet

  UsbFleet::Options fleet_options;
  fleet_options.kind = upgrade ? SlotRunKind::kUpgrade : SlotRunKind::kPartitionWrite;
  fleet_options.environment = {&drives, &environment.clock, nullptr, environment.claims.get()};
  fleet_options.log_callback = &CheckMessage;
  fleet_options.log_user_data = output.get();
  fleet_options.events = output;
  fleet_options.progress = output->progress();
  fleet_options.records = records.recorder();
  if (options.letters != 0) fleet_options.letters = options.letters;
  fleet_options.port_paths = options.port_paths;
  UsbFleet fleet(fleet_options);

  if (options.watch) {
    fleet.SetAutoStart(true, options.count);
  } else if (!WaitForFirstBoard(fleet, environment.clock, options.wait_ms)) {
    std::fputs("tarnbell: no board found\n", err);
    std::fflush(err);
    output->Summary();
    return kExitRunFailed;
  }
  std::string error_text;
  switch (fleet.StartRun(*record, *layout, nullptr, &error_text)) {
    case StartResult::kStarted:
      break;
    case StartResult::kCheckFailed:
      if (upgrade) std::fprintf(said, "%s\n", error_text.c_str());
      output->Summary();
      return kExitRunFailed;
    case StartResult::kNoDevice:
    case StartResult::kBusy:
      std::fputs("tarnbell: no board found\n", err);
      output->Summary();
      return kExitRunFailed;
  }

  if (options.watch) {
    WatchUntilDone(fleet, options, environment.clock, err);
  } else {
    do {
      fleet.WaitForWorkers();
    } while (fleet.RunTick(nullptr));
  }
  output->Summary();
  if (output->failed() > 0) return kExitRunFailed;
  // Production mode may end on a signal before any board came: nothing failed.
  return options.watch || output->ok() > 0 ? kExitOk : kExitRunFailed;
}

}  // namespace tarnbell
