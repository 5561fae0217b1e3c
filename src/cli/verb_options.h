#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbell {

// The procedures the command line runs by name.
enum class Verb {
  kUpgrade,    // "upgrade": all-in-one package over USB
  kUsbWrite,   // "usb-write": raw partition images over USB
  kUartWrite,  // "uart-write": raw partition images over serial ports
};

// What a procedure verb was asked to do: the settings file, which boards (SELECT) and how the run
// is shown (OUTPUT).
struct VerbOptions {
  Verb verb = Verb::kUpgrade;
  std::string settings_path;
  uint32_t letters = 0;                 // --drive: bit i = 'A' + i; 0 = every board
  std::vector<std::string> port_paths;  // --port-path
  uint32_t wait_ms = 0;                 // --wait, for the first board
  bool watch = false;                   // production mode
  int count = 0;                        // --count with --watch; 0 = until a signal
  bool json = false;
  std::string records;  // --records FILE|off; empty: the default
  bool quiet = false;
  std::vector<std::string> ports;  // uart-write's --port, in order
};

// The verb named by a first argument, if it is one of the procedures.
bool VerbFromName(std::string_view name, Verb* verb);
// "upgrade", "usb-write", "uart-write".
const char* VerbName(Verb verb);

// Reads the arguments after the verb. On a usage error returns false with `problem` naming it in
// one line (without its line end).
bool ParseVerbArguments(Verb verb, const std::vector<std::string>& args, VerbOptions* options,
                        std::string* problem);

}  // namespace tarnbell
