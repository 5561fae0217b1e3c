#include "sim/demo_mode.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "protocol/command_request.h"
#include "sim/pty_board.h"
#include "sim/sim_board.h"
#include "sim/sim_drives.h"
#include "usb/drive_access.h"

namespace tarnbell {
namespace {

// Everything demo mode set up. Made once at start-up and never destroyed: worker threads that
// are still running when the window closes may use the drives until the process ends.
struct DemoState {
  bool active = false;
  std::string letters;
  std::unique_ptr<SimulatedDrives> drives;
  std::vector<std::shared_ptr<SimBoard>> boards;

  std::mutex serial_mutex;  // protects serial_board, pty and serial_tried
  std::unique_ptr<SimBoard> serial_board;
  std::unique_ptr<PtyBoard> pty;
  bool serial_tried = false;
};

DemoState& State() {
  static DemoState* state = new DemoState;
  return *state;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Demo boards behave like real ones at human speed: the write-loader takes a moment to come back
// after its download, so the pages show the wait and the elapsed time moves.
constexpr uint32_t kDemoLoaderRestartMs = 1500;

bool IsNone(std::string_view text) {
  if (text.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != "none"[i]) return false;
  }
  return true;
}

// Stops the serial board's thread at exit, before the statics it uses (the clock) are destroyed.
void StopSerialBoard() {
  DemoState& state = State();
  std::lock_guard lock(state.serial_mutex);
  if (state.pty) state.pty->Stop();
}

}  // namespace

bool ParseSimulatedLetters(std::string_view value, std::string& letters) {
  letters.clear();
  value = Trim(value);
  if (value.empty()) return false;
  if (IsNone(value)) return true;
  std::string parsed;
  while (true) {
    const size_t comma = value.find(',');
    const std::string_view token = Trim(value.substr(0, comma));
    if (token.size() != 1 || !std::isalpha(static_cast<unsigned char>(token[0]))) return false;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
    if (letter < 'A' || letter > 'Z') return false;
    if (parsed.find(letter) == std::string::npos) parsed.push_back(letter);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  letters = parsed;
  return true;
}

bool InstallDemoModeFromEnvironment() {
  const char* value = std::getenv(kSimulateVariable);
  if (value == nullptr || value[0] == '\0') return false;
  DemoState& state = State();
  if (state.active) return true;

  std::string letters;
  if (!ParseSimulatedLetters(value, letters)) {
    std::fprintf(stderr,
                 "%s=\"%s\" is not a list of drive letters such as E,G (or none); "
                 "no simulated board is plugged\n",
                 kSimulateVariable, value);
    letters.clear();
  }
  state.drives = std::make_unique<SimulatedDrives>(SystemClock());
  for (char letter : letters) {
    SimBoardConfig config;
    config.faults.loader_late_ms = kDemoLoaderRestartMs;
    auto board = std::make_shared<SimBoard>(config);
    state.drives->PlugBoard(letter, board);
    state.boards.push_back(std::move(board));
  }
  state.letters = letters;
  state.active = true;
  SetDefaultDriveAccess(state.drives.get());
  std::fprintf(stderr, "demo mode: %s; this machine's drives are not used\n",
               DemoModeDescription().c_str());
  return true;
}

bool DemoModeActive() {
  return State().active;
}

std::string DemoModeDescription() {
  const DemoState& state = State();
  if (!state.active) return {};
  if (state.letters.empty()) return "simulated boards: none";
  std::string text = "simulated boards on ";
  for (size_t i = 0; i < state.letters.size(); ++i) {
    if (i > 0) text += ", ";
    text += state.letters[i];
  }
  return text;
}

std::string DemoSerialPortPath() {
  DemoState& state = State();
  if (!state.active) return {};
  std::lock_guard lock(state.serial_mutex);
  if (!state.serial_tried) {
    state.serial_tried = true;
    SimBoardConfig config;
    config.opcode = kOpcodeSerial;
    auto board = std::make_unique<SimBoard>(config);
    auto pty = std::make_unique<PtyBoard>(*board);
    if (pty->Start()) {
      state.serial_board = std::move(board);
      state.pty = std::move(pty);
      std::atexit(&StopSerialBoard);
    }
  }
  return state.pty ? state.pty->slave_path() : std::string();
}

}  // namespace tarnbell
