/*
 * Sets up demo mode from an environment variable. The value is trimmed, split on commas into
 * distinct upper-case letters (or taken as "none"), and each letter gets a SimBoard plugged into a
 * SimulatedDrives that stands in for the machine's drives. A separate serial SimBoard behind a
 * pseudo-terminal is created lazily, on the first SerialPortPath call, under serial_mutex_. The
 * destructor stops that pseudo-terminal under the same lock.
 */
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

// Shrinks the view from both ends and copies nothing. The cast to unsigned char keeps isspace
// defined for bytes above 127.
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

// Case-insensitive match on exactly four characters, so "NONE" and "None" match. Surrounding
// spaces must already be trimmed, because " none" has five characters.
bool IsNone(std::string_view text) {
  if (text.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != "none"[i]) return false;
  }
  return true;
}

}  // namespace

bool ParseSimulatedLetters(std::string_view value, std::string& letters) {
  letters.clear();
  // After trimming, an all-blank value is rejected. "none" succeeds with letters left empty.
  value = Trim(value);
  if (value.empty()) return false;
  if (IsNone(value)) return true;
  std::string parsed;
  while (true) {
    const size_t comma = value.find(',');
    // substr with npos takes the rest of the value, so the last token needs no comma. An empty
    // token, as in "E,,G" or "E,", fails the size check below.
    const std::string_view token = Trim(value.substr(0, comma));
    if (token.size() != 1 || !std::isalpha(static_cast<unsigned char>(token[0]))) return false;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
    // Checked again after toupper because isalpha may accept bytes outside A..Z in some locales.
    if (letter < 'A' || letter > 'Z') return false;
    // Repeats keep only their first position, so "G,E,g" gives "GE".
    if (parsed.find(letter) == std::string::npos) parsed.push_back(letter);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  // letters is assigned only on success. On any failure it stays empty from the clear at the top.
  letters = parsed;
  return true;
}

std::unique_ptr<DemoBoards> DemoBoards::FromEnvironment() {
  const char* value = std::getenv(kSimulateVariable);
  if (value == nullptr || value[0] == '\0') return nullptr;
  std::string letters;
  if (!ParseSimulatedLetters(value, letters)) {
    std::fprintf(stderr,
                 "%s=\"%s\" is not a list of drive letters such as E,G (or none); "
                 "no simulated board is plugged\n",
                 kSimulateVariable, value);
    // A malformed value still builds a DemoBoards, with no letters, so demo mode stays on and no
    // real drive is touched.
    letters.clear();
  }
  auto demo = std::make_unique<DemoBoards>(letters);
  std::fprintf(stderr, "demo mode: %s; this machine's drives are not used\n",
               demo->Description().c_str());
  return demo;
}

DemoBoards::DemoBoards(std::string letters)
    : letters_(std::move(letters)), drives_(std::make_unique<SimulatedDrives>(SystemClock())) {
  for (char letter : letters_) {
    SimBoardConfig config;
    // Each plugged board takes kDemoLoaderRestartMs to come back after RUN starts its
    // write-loader.
    config.faults.loader_late_ms = kDemoLoaderRestartMs;
    auto board = std::make_shared<SimBoard>(config);
    drives_->PlugBoard(letter, board);
    // boards_ keeps its own shared reference to every board plugged into drives_.
    boards_.push_back(std::move(board));
  }
}

DemoBoards::~DemoBoards() {
  // The lock keeps destruction from overlapping a first SerialPortPath call running on another
  // thread.
  std::lock_guard lock(serial_mutex_);
  if (pty_) pty_->Stop();
}

DriveAccess& DemoBoards::drives() {
  return *drives_;
}

std::string DemoBoards::Description() const {
  if (letters_.empty()) return "simulated boards: none";
  std::string text = "simulated boards on ";
  for (size_t i = 0; i < letters_.size(); ++i) {
    if (i > 0) text += ", ";
    text += letters_[i];
  }
  return text;
}

std::string DemoBoards::SerialPortPath() {
  std::lock_guard lock(serial_mutex_);
  if (!serial_tried_) {
    // Set before trying, so a failed Start is never retried and every later call returns an empty
    // path.
    serial_tried_ = true;
    SimBoardConfig config;
    config.opcode = kOpcodeSerial;
    auto board = std::make_unique<SimBoard>(config);
    auto pty = std::make_unique<PtyBoard>(*board);
    if (pty->Start()) {
      // The board and the pty are kept together only on success. pty_ is declared after
      // serial_board_, so it is destroyed, and its thread stopped, before the board it refers to.
      serial_board_ = std::move(board);
      pty_ = std::move(pty);
    }
  }
  return pty_ ? pty_->slave_path() : std::string();
}

}  // namespace tarnbell
