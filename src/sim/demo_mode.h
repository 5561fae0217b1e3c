#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbell {

class PtyBoard;
class SimBoard;
class SimulatedDrives;
class DriveAccess;

// Demo mode: with TARNBELL_SIMULATE set (for example "E,G"), the program talks to simulated
// boards on those drive letters instead of the machine's drives, so every page and the windowless
// mode can be tried without a board. "none" turns demo mode on with no board at all.

inline constexpr char kSimulateVariable[] = "TARNBELL_SIMULATE";

// Letters named by a TARNBELL_SIMULATE value, upper-cased and in order, without repeats:
// "E,G" -> "EG", "e, g" -> "EG", "none" -> "". False for anything else (a token that is not one
// letter A..Z, or an empty value).
bool ParseSimulatedLetters(std::string_view value, std::string& letters);

// The simulated boards of demo mode: drives with a board on every named letter and, on demand,
// a board behind a pseudo-terminal for the UART page. main() makes it before any thread starts
// and keeps it until the program ends; everything that uses its drives must be gone by then.
class DemoBoards {
 public:
  // From TARNBELL_SIMULATE: null when the variable is unset or empty. Says once on standard
  // error that the machine's drives are not used. A malformed value is reported there and
  // treated as "none", so a typo never reaches the machine's real drives.
  static std::unique_ptr<DemoBoards> FromEnvironment();

  explicit DemoBoards(std::string letters);
  ~DemoBoards();
  DemoBoards(const DemoBoards&) = delete;
  DemoBoards& operator=(const DemoBoards&) = delete;

  DriveAccess& drives();
  // For the window title: "simulated boards on E, G" or "simulated boards: none".
  std::string Description() const;
  // Path of a pseudo-terminal with a simulated board on its other side. The board is started on
  // the first call and lives as long as this object. Empty when the pseudo-terminal cannot be
  // made. Any thread.
  std::string SerialPortPath();

 private:
  const std::string letters_;
  std::unique_ptr<SimulatedDrives> drives_;
  std::vector<std::shared_ptr<SimBoard>> boards_;

  std::mutex serial_mutex_;  // protects serial_board_, pty_ and serial_tried_
  std::unique_ptr<SimBoard> serial_board_;
  std::unique_ptr<PtyBoard> pty_;
  bool serial_tried_ = false;
};

}  // namespace tarnbell
