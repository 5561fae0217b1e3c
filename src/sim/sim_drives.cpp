/*
 * Keeps 26 letter slots, each holding a shared Drive record, under one mutex, and hands out
 * SimChannel objects that share that record and a live-channel counter. Plugging a record into a
 * slot marks the record it replaces as unplugged, so channels still holding the old one fail with
 * ENODEV. Each channel remembers the board's restart count when it was opened. PassThrough checks
 * the per-drive failure injections first, then runs the block on the board, and turns the board's
 * status and transport fault into kernel-style results: an errno, a SCSI status with sense, a host
 * timeout, or a residual.
 */
#include "sim/sim_drives.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

namespace tarnbell {

// SCSI answers of the simulated drives.
namespace {

// SCSI CHECK CONDITION status, used here for every vendor command that the board or drive refuses.
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint16_t kHostTimedOut = 0x03;  // the command was sent and nobody answered in time

// A result carrying only an errno, as when the pass-through call itself fails before any SCSI
// status exists.
PassThroughResult Errno(int error) {
  PassThroughResult result;
  result.error = error;
  return result;
}

// Used both for CHECK CONDITION and for any status from the fault plan; the sense data is the same
// for each.
PassThroughResult ScsiStatus(uint8_t status) {
  PassThroughResult result;
  result.scsi_status = status;
  result.driver_status = kDriverSenseFlag;  // a failing status comes with sense data
  // Fixed-format sense: ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
  constexpr uint8_t kSense[] = {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::copy(std::begin(kSense), std::end(kSense), result.sense.begin());
  result.sense_length = sizeof kSense;
  return result;
}

}  // namespace

// One record is shared by its slot and by every channel opened on it. Unplugging only sets
// unplugged_, so open channels keep the record alive and can still see that flag.
struct SimulatedDrives::Drive {
  enum class Kind : uint8_t { kBoard, kFixedDisk, kStick };

  Drive(Kind k, std::shared_ptr<SimBoard> b, std::string port)
      : kind(k), board(std::move(b)), port_path(std::move(port)) {}

  // Takes one pending pass-through failure, if any: its errno, else 0.
  int TakePassThroughFailure() {
    std::lock_guard lock(mutex);
    // Counts down one failure per call. With a count of 3 and EIO, the next three calls return EIO
    // and the fourth returns 0. A failure set with error 0 still uses up its count, but the caller
    // sees no failure.
    if (pass_through_failures == 0) return 0;
    --pass_through_failures;
    return pass_through_error;
  }
  bool unplugged() {
    std::lock_guard lock(mutex);
    return unplugged_;
  }

  const Kind kind;
  const std::shared_ptr<SimBoard> board;  // null unless kind is kBoard
  const std::string port_path;            // "" for the fixed disk

  std::mutex mutex;  // protects the members below
  bool unplugged_ = false;
  int open_error = 0;
  int pass_through_error = 0;
  uint32_t pass_through_failures = 0;
};

namespace {

class SimChannel : public ScsiChannel {
 public:
  SimChannel(std::shared_ptr<SimulatedDrives::Drive> drive,
             std::shared_ptr<std::atomic<uint32_t>> open_channels, Clock& clock)
      : drive_(std::move(drive)),
        open_channels_(std::move(open_channels)),
        clock_(clock),
        restarts_at_open_(drive_->board ? drive_->board->restart_count() : 0) {
    open_channels_->fetch_add(1);
  }
  ~SimChannel() override { open_channels_->fetch_sub(1); }

  PassThroughResult PassThrough(const uint8_t cdb[16], uint8_t direction, uint8_t* data,
                                uint32_t length, uint32_t timeout_seconds) override {
    // The injected errno comes first, then unplug, then the buffer check, and only then whether
    // there is a board at all. A stick or fixed disk therefore answers CHECK CONDITION only after
    // these three checks pass.
    if (const int error = drive_->TakePassThroughFailure(); error != 0) return Errno(error);
    if (drive_->unplugged()) return Errno(ENODEV);
    if (length > 0 && data == nullptr) return Errno(EFAULT);  // as the kernel answers it
    if (!drive_->board) return ScsiStatus(kCheckCondition);   // no vendor commands here

    SimBoard& board = *drive_->board;
    // The board restarted since this channel was opened: the old device is gone.
    if (board.restart_count() != restarts_at_open_ || !board.IsOnline()) return Errno(ENODEV);

    // An in data phase that breaks off leaves the rest of the caller's buffer as it was.
    std::vector<uint8_t> before;
    // Only in phases are copied: kShortData needs the caller's original bytes so it can put back
    // the part of the buffer that never arrived.
    if (direction == kDirectionIn && length > 0) before.assign(data, data + length);
    const SimCommandResult answer =
        board.Execute(std::span<const uint8_t, kCommandBlockSize>(cdb, kCommandBlockSize),
                      direction, data, length);
    // The transport fault is applied before the board's status. Silence sleeps the caller's full
    // timeout on the clock, and a status of 0 is sent as 1, so a fault always looks like a
    // failure.
    switch (answer.fault) {
      case SimTransportFault::kSilence: {
        clock_.SleepMs(timeout_seconds * 1000);
        PassThroughResult result;
        result.host_status = kHostTimedOut;
        return result;
      }
      case SimTransportFault::kNonZeroStatus: {
        const uint8_t status = static_cast<uint8_t>(answer.fault_value);
        return ScsiStatus(status != 0 ? status : 1);
      }
      default:  // short or corrupt response blocks exist only on the serial line
        break;
    }
    switch (answer.status) {
      case SimStatus::kOk: {
        PassThroughResult result;
        // For example, with length 512, 512 bytes produced and a kShortData value of 100, bytes
        // 100..511 are restored from the copy and the residual is 412. For out phases the copy is
        // empty, so the short-data fault leaves the residual alone.
        uint32_t arrived = std::min(answer.data_bytes, length);
        if (answer.fault == SimTransportFault::kShortData && !before.empty()) {
          arrived = std::min(arrived, answer.fault_value);
          std::copy(before.begin() + arrived, before.end(), data + arrived);
        }
        result.residual = length - arrived;
        return result;
      }
      case SimStatus::kFailed:
        return ScsiStatus(kCheckCondition);
      case SimStatus::kOffline:
        break;
    }
    // An offline board, or any status not handled above, ends up here as a vanished device.
    return Errno(ENODEV);
  }

 private:
  const std::shared_ptr<SimulatedDrives::Drive> drive_;
  const std::shared_ptr<std::atomic<uint32_t>> open_channels_;
  Clock& clock_;
  const uint32_t restarts_at_open_;
};

// Maps 'A' to 0 through 'Z' to 25; callers check IsDriveLetter first.
size_t Index(char letter) {
  return static_cast<size_t>(letter - 'A');
}
bool IsDriveLetter(char letter) {
  return letter >= 'A' && letter <= 'Z';
}

// For example, letter 'E' with an empty path gives "sim-e".
std::string PortPathOrDefault(char letter, std::string port_path) {
  if (!port_path.empty()) return port_path;
  return std::string("sim-") + static_cast<char>(letter - 'A' + 'a');
}

}  // namespace

SimulatedDrives::SimulatedDrives(Clock& clock)
    : clock_(clock), open_channels_(std::make_shared<std::atomic<uint32_t>>(0)) {}

// Unplugging every letter marks each record, so channels that outlive this object fail with ENODEV
// instead of reaching a board.
SimulatedDrives::~SimulatedDrives() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) Unplug(letter);
}

// The slot is swapped under the drives mutex, then the old record is marked under its own mutex
// after that lock is released, so the two locks are never held at once.
void SimulatedDrives::Plug(char letter, std::shared_ptr<Drive> drive) {
  if (!IsDriveLetter(letter)) return;
  std::shared_ptr<Drive> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(drives_[Index(letter)], std::move(drive));
  }
  if (previous) {
    std::lock_guard lock(previous->mutex);
    previous->unplugged_ = true;
  }
}

void SimulatedDrives::PlugBoard(char letter, std::shared_ptr<SimBoard> board,
                                std::string port_path) {
  Plug(letter, std::make_shared<Drive>(Drive::Kind::kBoard, std::move(board),
                                       PortPathOrDefault(letter, std::move(port_path))));
}

void SimulatedDrives::PlugFixedDisk(char letter) {
  Plug(letter, std::make_shared<Drive>(Drive::Kind::kFixedDisk, nullptr, std::string()));
}

void SimulatedDrives::PlugStick(char letter, std::string port_path) {
  Plug(letter, std::make_shared<Drive>(Drive::Kind::kStick, nullptr,
                                       PortPathOrDefault(letter, std::move(port_path))));
}

// Swapping the records moves each drive with its board, port path and failure settings. Nothing is
// marked unplugged, so channels open on either drive keep working.
void SimulatedDrives::Replug(char from, char to) {
  if (!IsDriveLetter(from) || !IsDriveLetter(to)) return;
  std::lock_guard lock(mutex_);
  std::swap(drives_[Index(from)], drives_[Index(to)]);
}

void SimulatedDrives::Unplug(char letter) {
  Plug(letter, nullptr);
}

std::shared_ptr<SimulatedDrives::Drive> SimulatedDrives::DriveAt(char letter) const {
  if (!IsDriveLetter(letter)) return nullptr;
  std::lock_guard lock(mutex_);
  return drives_[Index(letter)];
}

std::shared_ptr<SimBoard> SimulatedDrives::board(char letter) const {
  const std::shared_ptr<Drive> drive = DriveAt(letter);
  return drive ? drive->board : nullptr;
}

// Overwrites any failures still pending; an empty letter is ignored.
void SimulatedDrives::FailPassThroughs(char letter, int error, uint32_t count) {
  if (const std::shared_ptr<Drive> drive = DriveAt(letter)) {
    std::lock_guard lock(drive->mutex);
    drive->pass_through_error = error;
    drive->pass_through_failures = count;
  }
}

void SimulatedDrives::FailOpens(char letter, int error) {
  if (const std::shared_ptr<Drive> drive = DriveAt(letter)) {
    std::lock_guard lock(drive->mutex);
    drive->open_error = error;
  }
}

uint32_t SimulatedDrives::open_channels() const {
  return open_channels_->load();
}

// Bit n stands for letter 'A' + n; drives on A and E give 0x11. A board's drive counts only while
// IsOnline says it answers.
uint32_t SimulatedDrives::PresentMask() {
  uint32_t mask = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::shared_ptr<Drive> drive = DriveAt(letter);
    if (drive && (!drive->board || drive->board->IsOnline())) mask |= 1u << Index(letter);
  }
  return mask;
}

// Asking for a board's drive while the board restarts counts as one attempt to reach it again.
bool SimulatedDrives::IsRemovable(char letter) {
  const std::shared_ptr<Drive> drive = DriveAt(letter);
  // A fixed disk is never removable and a stick always is. For a board, this is OpenAttempt, so
  // each query during a restart counts toward loader_late_attempts.
  if (!drive || drive->kind == Drive::Kind::kFixedDisk) return false;
  return !drive->board || drive->board->OpenAttempt();
}

std::string SimulatedDrives::PortPath(char letter) {
  const std::shared_ptr<Drive> drive = DriveAt(letter);
  return drive ? drive->port_path : std::string();
}

// Checks in this order: an empty letter gives ENOENT, then an injected open error, then the
// board's OpenAttempt, then the slow-open sleep. The channel takes the restart count after
// OpenAttempt, so a restart that finished during this open does not make the new channel stale.
std::unique_ptr<ScsiChannel> SimulatedDrives::Open(char letter, int* error) {
  const std::shared_ptr<Drive> drive = DriveAt(letter);
  if (!drive) {
    *error = ENOENT;
    return nullptr;
  }
  {
    std::lock_guard lock(drive->mutex);
    if (drive->open_error != 0) {
      *error = drive->open_error;
      return nullptr;
    }
  }
  if (drive->board) {
    if (!drive->board->OpenAttempt()) {
      *error = ENOENT;  // the node is gone while the board restarts
      return nullptr;
    }
    if (const uint32_t slow = drive->board->fault_plan().slow_open_ms; slow > 0) {
      clock_.SleepMs(slow);
    }
  }
  *error = 0;
  return std::make_unique<SimChannel>(drive, open_channels_, clock_);
}

}  // namespace tarnbell
