/*
 * Runs the UART partition write from the command line: it loads the settings, picks the serial
 * ports, and drives a UART fleet whose events and progress feed one RunOutput, then turns the
 * counted results into an exit status. The fleet is started, waited on and its ended boards
 * collected before the summary, so the ok and failed counts are final when the status is read.
 */
#include "cli/uart_verb.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/command_line_mode.h"
#include "cli/run_output.h"
#include "cli/verb_records.h"
#include "cli/verb_settings.h"
#include "common/fixed_text.h"
#include "image/flash_layout.h"
#include "runs/uart_fleet.h"
#include "workspace/environment.h"

namespace tarnbell {

int RunUartVerb(const VerbOptions& options, const Environment& environment, std::FILE* out,
                std::FILE* err) {
  // In JSON mode, settings complaints go to err so that out holds only JSON lines.
  std::FILE* const said = options.json ? err : out;
  auto record = std::make_unique<SettingsRecord>();
  if (!LoadVerbSettingsOrSay(options.settings_path, record.get(), said, err)) {
    return kExitRunFailed;
  }
  std::vector<std::string> ports = options.ports;
  if (ports.empty()) {
    const std::string_view port = FieldText(record->uartnp.serial_port);
    if (port.empty()) {
      std::fputs("tarnbell: no serial port: give --port or set uartnp.serial_port\n", err);
      return kExitRunFailed;
    }
    ports.emplace_back(port);
  }

  RunOutputOptions look;
  look.json = options.json;
  look.quiet = options.quiet;
  look.terminal = !options.json && isatty(fileno(out)) != 0;
  auto output =
      std::make_shared<RunOutput>(out, environment.clock, look, [](const std::string& slot) {
        return RunOutput::BoardPlace{slot, {}, {}};
      });
  output->Start(VerbName(options.verb), options.settings_path);
  const VerbRecords records(options.records, environment.clock, err);  // outlives the fleet

  const FlashLayout no_package;  // partition writes read no all-in-one package
  UartFleet fleet(&environment.drives, &environment.clock);
  fleet.SetWatchers(output->progress(), records.recorder());
  fleet.Start(*record, &no_package, ports, output);
  fleet.WaitForWorker();
  fleet.CollectEnded(nullptr);
  output->Summary();
  // Success needs no failed board and at least one ok board, so a run that reported no result
  // fails.
  return output->failed() == 0 && output->ok() > 0 ? kExitOk : kExitRunFailed;
}

}  // namespace tarnbell
