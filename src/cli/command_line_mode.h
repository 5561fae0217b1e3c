#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "settings/settings_record.h"

namespace tarnbell {

struct Environment;

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRunFailed = 1;            // the windowless run failed
inline constexpr int kExitUnrecognisedCommand = 2;  // the command line names no mode

// Longest settings path accepted after "-i " (a 260-byte buffer with its terminator).
inline constexpr size_t kMaxSettingsPathLength = 259;

enum class StartMode {
  kWindow,        // empty command line
  kCommandLine,   // "-i " (any case) followed by a settings file path
  kUnrecognised,  // anything else
};

// The command line: the program's arguments joined with single spaces, blanks before the
// first one skipped.
std::string JoinCommandLine(int argc, const char* const* argv);

StartMode SelectStartMode(std::string_view command_line);

// The settings path of a "-i " command line: everything after the first three characters with
// leading and trailing spaces removed (tabs and quotes stay part of the name).
std::string SettingsPathFromCommandLine(std::string_view command_line);

// The one line written to standard error for an unrecognised command line.
void PrintUsage();

// The upgrade a windowless run hands its settings to: 0 when it succeeded.
using CommandLineUpgradeFn = std::function<int(const SettingsRecord& record)>;

// Runs the windowless upgrade named by a "-i " command line and returns the exit status: loads
// the settings document (printing "parse json failed, er =%d\n" on failure) and hands the record
// to RunCommandLineUpgrade on the environment's drives (or to `upgrade`, for tests).
int RunCommandLineMode(std::string_view command_line, const Environment& environment);
int RunCommandLineMode(std::string_view command_line, const CommandLineUpgradeFn& upgrade);

}  // namespace tarnbell
