/*
 * Joins the arguments into one command line, picks the start mode from its first characters, and
 * for a "-i " line runs the windowless upgrade. The environment overload builds an upgrade
 * callback, with a run-record writer when one is configured, and passes it to the callback
 * overload. That overload extracts and length-checks the settings path, loads the document and
 * turns the callback's result into an exit status.
 */
#include "cli/command_line_mode.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line_upgrade.h"
#include "common/path_text.h"
#include "runs/run_record.h"
#include "settings/settings_document.h"
#include "workspace/environment.h"

namespace tarnbell {

std::string JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  // Only blanks before the first argument are dropped: {"prog", "-I", "x.json"} gives "-I x.json",
  // and trailing spaces are left for SettingsPathFromCommandLine to trim.
  const size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : line.substr(first);
}

StartMode SelectStartMode(std::string_view command_line) {
  if (command_line.empty()) return StartMode::kWindow;
  // The third character must be a space, so "-i" alone, "-ix" and "-i" followed by a tab are all
  // unrecognised.
  if (command_line.size() >= 3 && command_line[0] == '-' &&
      (command_line[1] == 'i' || command_line[1] == 'I') && command_line[2] == ' ') {
    return StartMode::kCommandLine;
  }
  return StartMode::kUnrecognised;
}

std::string SettingsPathFromCommandLine(std::string_view command_line) {
  std::string_view path = command_line.size() > 3 ? command_line.substr(3) : std::string_view();
  // Only spaces are trimmed: "-i   cfg.json  " gives "cfg.json".
  const size_t first = path.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  const size_t last = path.find_last_not_of(' ');
  return std::string(path.substr(first, last - first + 1));
}

void PrintUsage() {
  std::fputs("usage: tarnbell [-i <settings file>] (no arguments opens the window)\n", stderr);
}

int RunCommandLineMode(std::string_view command_line, const Environment& environment) {
  return RunCommandLineMode(command_line, [&environment](const SettingsRecord& record) {
    // A record that cannot be written is said once on standard error; the run goes on.
    std::optional<RunRecordWriter> records;
    // Records are written only when the environment names a path; otherwise the upgrade gets null.
    if (std::optional<std::string> path = RunRecordsPathFromEnvironment()) {
      records.emplace(std::move(*path), [](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
      });
    }
    return RunCommandLineUpgrade(record, environment.drives, environment.clock,
                                 records ? &*records : nullptr);
  });
}

int RunCommandLineMode(std::string_view command_line, const CommandLineUpgradeFn& upgrade) {
  const std::string path = SettingsPathFromCommandLine(command_line);
  // The length is checked before loading, so a 260-character path returns status 1 without the
  // parse message.
  if (path.size() > kMaxSettingsPathLength) {
    std::fprintf(stderr, "settings file path is longer than %zu characters\n",
                 kMaxSettingsPathLength);
    return kExitRunFailed;
  }
  SettingsDocument document;
  const int result = document.Load(MakeCwdRelative(path));
  if (result != kSettingsOk) {
    std::printf("parse json failed, er =%d\n", result);
    std::fflush(stdout);
    return kExitRunFailed;
  }
  auto record = std::make_unique<SettingsRecord>();
  document.GetRecord(*record);
  // Any non-zero result from the upgrade, not only 1, becomes kExitRunFailed.
  return upgrade(*record) == 0 ? kExitOk : kExitRunFailed;
}

}  // namespace tarnbell
