#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine/message_callback.h"
#include "runs/letter_claims.h"
#include "runs/run_event.h"

namespace tarnbell {

class Clock;
class DriveAccess;
class FlashLayout;
struct SettingsRecord;

// What a drive letter holds, as the USB pages track it.
inline constexpr int kSlotWaiting = 0;       // no drive at the letter, or not probed yet
inline constexpr int kSlotPlugged = 1;       // a recognised board, ready
inline constexpr int kSlotNotSupported = 2;  // the drive is not a board
inline constexpr int kSlotProgressing = 3;   // a run is going on
inline constexpr int kSlotSuccess = 4;       // the run succeeded
inline constexpr int kSlotNg = 5;            // the run failed

inline constexpr int kSlotCount = 26;                // one per letter, index 0 = 'A'
inline constexpr size_t kSlotStatusCapacity = 1024;  // status text: at most 1023 bytes
inline constexpr char kDeviceNotSupport[] = "device not support";
inline constexpr char kNoDeviceToUpdate[] = "no device to update.\ntry to reset device again.";

// Columns of the upgrade page's device list.
inline constexpr int kColumnDrive = 0;
inline constexpr int kColumnStatus = 1;
inline constexpr int kColumnElapsed = 2;
inline constexpr int kColumnComment = 3;

struct SlotColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const SlotColour&) const = default;
};

// How the device list shows a state: "Waiting" grey, "Plugged" black, "-" grey, "Progressing"
// black, "Success" blue, "NG" red; any other state "Unknown" in red.
struct SlotLook {
  const char* text;
  SlotColour colour;
};
SlotLook LookOfState(int state);

// "%02d:%02d" of whole minutes (not capped: 125 minutes show "125:00") and seconds.
std::string FormatElapsed(uint32_t elapsed_ms);

// Stores `text` as a status text, cut to 1023 bytes without splitting a UTF-8 character.
void StoreStatusText(char (&field)[kSlotStatusCapacity], std::string_view text);

class BoardSession;
class UsbFleet;

// One drive letter. The slot lock guards state and status text; everything else belongs to the
// window thread.
struct DeviceSlot {
  char letter = 'A';
  mutable std::mutex lock;  // the slot lock: protects state and status_text
  int state = kSlotWaiting;
  char status_text[kSlotStatusCapacity] = {};

  std::unique_ptr<EventSink> events;      // where the session reports; outlives it
  std::unique_ptr<BoardSession> session;  // the board's run, until the run tick collects it
  UsbFleet* owner = nullptr;              // the slots this one belongs to
};

// The upgrade engine's MessageCallback for a board's run: `user_data` is its DeviceSlot. The
// newest report replaces the status text. Any thread; null user data is ignored.
void SlotMessage(void* user_data, const char* text);

// The device list of the upgrade page: 26 rows (one per letter) of "Drive", "Status", "Elapsed
// time", "Comment". The page implements it on its grid; window thread only.
class DeviceListView {
 public:
  virtual ~DeviceListView() = default;
  virtual std::string CellText(int row, int column) const = 0;
  virtual void SetCellText(int row, int column, std::string_view text) = 0;
  // Text colour of the row's four cells, on the window's background colour.
  virtual void SetRowColour(int row, SlotColour colour) = 0;
};

// Which procedure a run starts on each Plugged board.
enum class SlotRunKind {
  kUpgrade,         // UsbUpgrade; three opens per probe; reports into the slots
  kPartitionWrite,  // UsbPartitionWrite; one open per probe; reports into the page's log
};

enum class StartResult {
  kStarted,
  kCheckFailed,  // the procedure's check refused the settings; no worker started
  kNoDevice,     // no slot is Plugged
  kBusy,         // a run is already active
};

// Where the slots reach boards and time. Null members stand for PlatformDriveAccess() and
// SystemClock(); everything named here must outlive the slots.
struct SlotEnvironment {
  DriveAccess* drives = nullptr;
  Clock* clock = nullptr;          // the runs' and probes' waits, the worker's pause
  Clock* elapsed_clock = nullptr;  // the elapsed time of a run; null: `clock`
  // Letters in use by either USB page; null: the slots keep their own (no other page to mind).
  LetterClaims* claims = nullptr;
};

// The 26 device slots of a USB page with their probe and their runs, free of any toolkit: the
// page calls ProbeTick every 500 ms while idle and RunTick every 1000 ms while a run is active,
// on its window thread, and shows what they leave in the DeviceListView.
//
// Threads: the probe (OpenDrive can take seconds on a misbehaving device) runs on a thread of its
// own, one at a time; its results are applied on the next tick under the slot locks. A run has
// one worker per Plugged board. Neither tick ever waits for a thread that is still working: a
// thread is joined only after it has flagged its end. The destructor waits for every thread, so
// the owner should first let a run end (RunTick reports it).
class UsbFleet {
 public:
  struct Options {
    SlotRunKind kind = SlotRunKind::kUpgrade;
    SlotEnvironment environment;
    // kPartitionWrite: the page's log, where the check and every board report.
    MessageCallback log_callback = nullptr;
    void* log_user_data = nullptr;
    // Every event of the boards' runs (after the slots have taken theirs); any thread.
    EventSink* events = nullptr;
  };

  explicit UsbFleet(const Options& options);
  ~UsbFleet();
  UsbFleet(const UsbFleet&) = delete;
  UsbFleet& operator=(const UsbFleet&) = delete;

  // Idle: applies the results of a probe that has ended (absent letters become Waiting with an
  // empty text; probed ones Plugged, or "-" with "device not support"), starts the next probe
  // unless one is still busy, then refreshes `view` when given.
  void ProbeTick(DeviceListView* view);
  // Blocks until the probe in flight (if any) has ended; its results wait for the next tick.
  void WaitForProbe();
  // Blocks until every worker of the run has ended; the next RunTick reports the end.
  void WaitForWorkers();
  bool ProbeInFlight() const { return probe_thread_.joinable(); }

  // For each row: when the Status column does not already show the slot's state text, recolours
  // the row, shows the state and, for Waiting, empties Elapsed time and Comment, otherwise shows
  // the status text as the comment.
  void RefreshDeviceList(DeviceListView& view);

  // "Upgrade": copies `settings`, checks them with a local engine (the upgrade check reports
  // nothing; the partition-write check reports into the log), refreshes `view`, then starts one
  // worker per Plugged slot in letter order with "00:00" as its elapsed time. On kCheckFailed
  // `error_text` receives the engine's error text. Refused while a run is active.
  StartResult StartRun(const SettingsRecord& settings, const FlashLayout& package,
                       DeviceListView* view, std::string* error_text);
  // While running: joins the workers that have ended, shows the elapsed time of the others and
  // every non-empty status text as a comment, and refreshes `view`. Returns true while a worker
  // still runs; at the first tick that finds none the slots are idle again.
  bool RunTick(DeviceListView* view);
  bool running() const { return running_; }

  // The board on this slot went away (the volume was removed): Waiting, the text kept.
  void ResetSlot(int index);

  int state(int index) const;
  std::string status_text(int index) const;
  DeviceSlot& slot(int index) { return slots_[static_cast<size_t>(index)]; }
  SlotRunKind kind() const { return options_.kind; }

 private:
  struct ProbeResults;
  class SlotEvents;

  void CollectProbe(bool apply);
  void StartProbe();
  void JoinEverything();

  const Options options_;
  DriveAccess& drives_;
  Clock& clock_;
  Clock& elapsed_clock_;
  LetterClaims own_claims_;
  LetterClaims& claims_;
  std::array<DeviceSlot, kSlotCount> slots_;
  std::unique_ptr<SettingsRecord> settings_copy_;  // read by the workers while running_

  bool running_ = false;
  uint32_t run_start_ms_ = 0;

  std::thread probe_thread_;                 // window thread only
  std::atomic<bool> probe_finished_{false};  // the probe thread's last act
  std::unique_ptr<ProbeResults> probe_;      // written by the probe thread until it finishes
};

}  // namespace tarnbell
