#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/message_callback.h"
#include "engine/package_cache.h"
#include "runs/letter_claims.h"
#include "runs/progress_model.h"
#include "runs/run_event.h"
#include "runs/run_recorder.h"

namespace tarnbell {

class Clock;
class DriveAccess;
class FlashLayout;
class PortFollower;
class PortLabels;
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

// Stores `text` as a status text, cut to 1023 bytes without splitting a UTF-8 character.
void StoreStatusText(char (&field)[kSlotStatusCapacity], std::string_view text);

class BoardSession;
class UsbFleet;

// One drive letter. The slot lock guards state and status text; everything else belongs to the
// window thread.
struct DeviceSlot {
  char letter = 'A';
  mutable std::mutex lock;  // the slot lock: protects state, status_text, messages and failure
  int state = kSlotWaiting;
  char status_text[kSlotStatusCapacity] = {};
  std::deque<std::string> messages;  // the last run's message texts, the newest kept
  std::string failure;               // the last run's error, its detail and a hint; "" if none

  // The USB port path of the disk on this letter ("" for none), as the last probe found it; during
  // a run, the port of the board the row follows.
  std::string port_path;
  std::unique_ptr<EventSink> events;       // where the session reports; outlives it
  std::unique_ptr<PortFollower> follower;  // finds the row's board again; outlives the session
  std::unique_ptr<BoardSession> session;   // the board's run, until the run tick collects it
  UsbFleet* owner = nullptr;               // the slots this one belongs to
  uint32_t started_ms = 0;                 // when the board's run began (elapsed clock)
};

// The upgrade engine's MessageCallback for a board's run: `user_data` is its DeviceSlot. The
// newest report replaces the status text. Any thread; null user data is ignored.
void SlotMessage(void* user_data, const char* text);

// The device list of the upgrade page, one row per letter (0 = 'A'), as the fleet fills it; how a
// row looks is the page's business. Window thread only.
class DeviceListView {
 public:
  virtual ~DeviceListView() = default;
  // The state the row shows; nullopt until it first shows one.
  virtual std::optional<int> ShownState(int row) const = 0;
  // Shows `state` with `comment` (the slot's status text); Waiting empties the elapsed time and
  // the comment.
  virtual void ShowState(int row, int state, std::string_view comment) = 0;
  virtual void ShowElapsed(int row, uint32_t elapsed_ms) = 0;
  virtual void ShowComment(int row, std::string_view comment) = 0;
  // The run's progress ("NN% · 1.2 MB/s · 0:42 left"; "" for an idle row) and its fraction 0..1.
  virtual void ShowProgress(int /*row*/, std::string_view /*text*/, double /*fraction*/) {}
  // Everything known of the row's last run: its error with detail and hint, then its messages.
  virtual void ShowDetail(int /*row*/, std::string_view /*detail*/) {}
  // The USB port the row's board hangs on, as shown (with its name); "" for none.
  virtual void ShowPort(int /*row*/, std::string_view /*port*/) {}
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
  // The operator's names for USB ports; null: MachinePortLabels().
  const PortLabels* port_labels = nullptr;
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
    // kPartitionWrite: the page's log, where the check reports (on the calling thread) and,
    // without `events`, every board too.
    MessageCallback log_callback = nullptr;
    void* log_user_data = nullptr;
    // Every event of the boards' runs (after the slots have taken theirs); called on the boards'
    // threads. Kept by the fleet as long as a board may report.
    std::shared_ptr<EventSink> events;
    // Writes a run record for every board that finishes; null: none.
    std::shared_ptr<RunRecorder> records;
    // Where the boards' progress is planned and followed (ahead of `events`); null: the fleet's
    // own.
    std::shared_ptr<ProgressModel> progress;
    // Non-empty: only disks on these USB port paths are the fleet's boards; the others are never
    // opened nor run.
    std::vector<std::string> port_paths;
    // Bit i: letter 'A' + i is one of the fleet's; the others are never opened nor run.
    uint32_t letters = (1u << kSlotCount) - 1;
  };

  // How the boards of the current run ended so far, and how many still run.
  struct Tally {
    int ok = 0;
    int failed = 0;
    int running = 0;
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
  // Idle: one whole probe now, applied before it returns (for callers without a window's timer).
  void ProbeOnce();
  // Blocks until every worker of the run has ended; the next RunTick reports the end.
  void WaitForWorkers();
  bool ProbeInFlight() const { return probe_thread_.joinable(); }

  // For each row that does not already show its slot's state: shows the state, with the status
  // text as the comment.
  void RefreshDeviceList(DeviceListView& view);

  // "Upgrade": copies `settings`, checks them with a local engine (the upgrade check reports
  // nothing; the partition-write check reports into the log), refreshes `view`, then starts one
  // worker per Plugged slot in letter order with 0 as its elapsed time. On kCheckFailed
  // `error_text` receives the engine's error text. Refused while a run is active.
  StartResult StartRun(const SettingsRecord& settings, const FlashLayout& package,
                       DeviceListView* view, std::string* error_text);
  // While running: joins the workers that have ended, shows the elapsed time of the others and
  // every non-empty status text as a comment, and refreshes `view`. Returns true while a worker
  // still runs; at the first tick that finds none the slots are idle again.
  bool RunTick(DeviceListView* view);
  bool running() const { return running_; }

  // Auto start (production): while on, a run does not end by itself; each RunTick also probes
  // and starts every newly Plugged board at once, on its own session, while others run. A board
  // runs once and not again until its letter has gone away (Waiting). StartRun then starts even
  // with no board Plugged. `max_boards` > 0: no more than that many boards start in one run.
  // Turned off, the run ends when its last board has. Window thread.
  void SetAutoStart(bool on, int max_boards = 0);
  bool auto_start() const { return auto_start_; }
  // Boards started in the current (or last) run.
  int started_boards() const { return started_boards_; }
  Tally tally() const { return tally_; }

  // The board on this slot went away (the volume was removed): Waiting, the text kept. A row
  // whose board is running stays with it: the disk goes away while the board restarts.
  void ResetSlot(int index);

  int state(int index) const;
  // The board's progress as the device list shows it, and the last run's detail.
  std::string progress_text(int index) const;
  std::string detail(int index) const;
  std::string status_text(int index) const;
  DeviceSlot& slot(int index) { return slots_[static_cast<size_t>(index)]; }
  SlotRunKind kind() const { return options_.kind; }
  const PackageCache& package_cache() const { return package_cache_; }

 private:
  struct ProbeResults;
  class SlotEvents;

  void CollectProbe(bool apply);
  void StartProbe();
  void JoinEverything();
  // Starts a board's session on Plugged slot `index` unless the other page has it; the slot lock
  // is held by the caller.
  bool StartSession(int index, DeviceListView* view);
  void StartPluggedBoards(DeviceListView* view);
  bool MayStartMore() const;

  const Options options_;
  DriveAccess& drives_;
  Clock& clock_;
  Clock& elapsed_clock_;
  const std::shared_ptr<ProgressModel> progress_;  // fed by the boards' events
  LetterClaims own_claims_;
  LetterClaims& claims_;
  const PortLabels& port_labels_;
  std::array<DeviceSlot, kSlotCount> slots_;
  std::unique_ptr<SettingsRecord> settings_copy_;  // read by the workers while running_
  const FlashLayout* package_ = nullptr;           // the run's package; the caller keeps it
  // The upgrade's package, assembled once and shared by every board of this run and of later
  // runs while its inputs stay the same.
  PackageCache package_cache_;

  bool running_ = false;
  bool auto_start_ = false;
  int auto_limit_ = 0;      // 0: no limit
  int started_boards_ = 0;  // in this run
  Tally tally_;             // of this run; window thread

  std::thread probe_thread_;                 // window thread only
  std::atomic<bool> probe_finished_{false};  // the probe thread's last act
  std::unique_ptr<ProbeResults> probe_;      // written by the probe thread until it finishes
};

}  // namespace tarnbell
