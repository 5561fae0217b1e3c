#pragma once

#include <string>
#include <string_view>

namespace tarnbell {

// Demo mode: with TARNBELL_SIMULATE set (for example "E,G"), the program talks to simulated
// boards on those drive letters instead of the machine's drives, so every page and the windowless
// mode can be tried without a board. "none" turns demo mode on with no board at all.

inline constexpr char kSimulateVariable[] = "TARNBELL_SIMULATE";

// Letters named by a TARNBELL_SIMULATE value, upper-cased and in order, without repeats:
// "E,G" -> "EG", "e, g" -> "EG", "none" -> "". False for anything else (a token that is not one
// letter A..Z, or an empty value).
bool ParseSimulatedLetters(std::string_view value, std::string& letters);

// Call once at start-up, before any thread starts. When TARNBELL_SIMULATE is set, builds the
// simulated drives with a board on every named letter, makes them the default DriveAccess and
// says so once on standard error; returns true. Returns false (and changes nothing) when the
// variable is unset or empty. A malformed value is reported on standard error and treated as
// "none", so a typo never reaches the machine's real drives.
bool InstallDemoModeFromEnvironment();

// True after InstallDemoModeFromEnvironment switched demo mode on.
bool DemoModeActive();

// For the window title: "simulated boards on E, G" or "simulated boards: none"; empty when demo
// mode is off.
std::string DemoModeDescription();

// Path of a pseudo-terminal with a simulated board on its other side, for the UART page's port
// list. The board is started on the first call and lives until the program ends. Empty when demo
// mode is off or the pseudo-terminal cannot be made. Thread-safe.
std::string DemoSerialPortPath();

}  // namespace tarnbell
