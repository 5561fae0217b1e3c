#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/run_observer.h"
#include "protocol/command_failure.h"

namespace tarnbell {

// What happens to boards while they run, as typed events: the window, the command line and the
// record writer all consume the same stream. `slot` names the board: its drive letter ("E") over
// USB, its port over serial.

// What a slot holds: the device list's states, with the values the pages have always used.
enum class SlotStatus : int {
  kWaiting = 0,       // no drive, or not probed yet
  kPlugged = 1,       // a recognised board, ready
  kNotSupported = 2,  // the drive is not a board
  kProgressing = 3,   // a run is going on
  kSuccess = 4,       // the run succeeded
  kNg = 5,            // the run failed
};

struct SlotState {
  std::string slot;
  SlotStatus status = SlotStatus::kWaiting;
};

// A named step of the procedure started (StepKind; `index` is the partition row).
struct Step {
  std::string slot;
  StepKind kind = StepKind::kWriteLoader;
  int index = 0;
};

// Bytes done of the current step's transfer, after each chunk; done == total at its end.
struct Progress {
  std::string slot;
  uint64_t done = 0;
  uint64_t total = 0;
};

// One text of the procedure, exactly as the window and the console show it (with its own tags
// and line ends), or a piece of the board's console text over serial.
struct Message {
  std::string slot;
  std::string text;
};

// What one step handed to the board: the write-loader, the package, or a partition image (its
// row), with its size and, when the session was asked for digests, its SHA-256 (lower-case hex).
struct SentPayload {
  StepKind kind = StepKind::kWriteLoader;
  int index = 0;
  uint64_t bytes = 0;
  std::string sha256;
};

// The run ended: the engine's result code (0 success), its error text, and the board command
// behind a device failure. `checks_failed`: the settings were refused before the board was
// reached (the window shows the error text in a box). What the run did for its record: the chip
// id read when it reached the board, the payload bytes the board took (the transfers' progress),
// and each payload it was about to send, in order. Over USB, `port_path` is the USB port the
// board was followed by ("1-2.3"; "" without one) and `port_label` the operator's name for it.
struct Finished {
  std::string slot;
  int code = 0;
  std::string error_text;
  CommandFailure failure;
  bool checks_failed = false;
  std::optional<uint32_t> chip_id;
  uint64_t bytes_sent = 0;
  std::vector<SentPayload> payloads;
  std::string port_path;
  std::string port_label;
};

using RunEvent = std::variant<SlotState, Step, Progress, Message, Finished>;

// Where events go. Called on the thread where they happen (a board's worker, the serial reader,
// the window thread for slot states): an implementation takes its own lock or queues.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void OnEvent(const RunEvent& event) = 0;
};

// "write-loader", "wait", "package", "partition".
const char* StepName(StepKind kind);

}  // namespace tarnbell
