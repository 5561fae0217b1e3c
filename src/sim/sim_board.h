#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "protocol/command_request.h"
#include "sim/sim_memory.h"

namespace tarnbell {

class FlashLayout;

// What the board is doing. kRestarting: RUN started the write-loader; the board is off the bus
// until it comes back in kWriteLoader (see SimBoard::OpenAttempt and SimBoard::IsOnline).
enum class SimBoardState : uint8_t { kBootRom, kWriteLoader, kRestarting };

// Picks commands by sub-command: the n-th block with that sub-command the board ever received
// (counting from 1, whatever became of the earlier ones), or every one when occurrence is 0.
struct SimCommandMatch {
  uint8_t sub_command = 0;
  uint32_t occurrence = 0;
};

// Faults of the carrying transport. The board only says which command they hit; the USB and
// serial faces decide what each looks like on their wire.
enum class SimTransportFault : uint8_t {
  kNone,
  kSilence,          // no answer at all; the command is not executed
  kShortResponse,    // the answer breaks off after `value` bytes; the command was executed
  kCorruptChecksum,  // the response block's checksum is wrong; the command was executed
  kNonZeroStatus,    // status byte `value` (0 counts as 1); the command is not executed
  kShortData,        // only `value` bytes of an in data phase arrive; the command was executed
};

struct SimTransportFaultRule {
  SimCommandMatch match;
  SimTransportFault fault = SimTransportFault::kNone;
  uint32_t value = 0;
};

// Everything that can go wrong on purpose. Plain data: set it in the config or with
// SimBoard::SetFaultPlan.
struct FaultPlan {
  // Chip id answered in each state instead of the configured one.
  std::optional<uint32_t> boot_rom_chip_id;
  std::optional<uint32_t> write_loader_chip_id;
  // GET_BUFFER_ADDR answers this instead of the configured buffer address (which the board
  // keeps using itself).
  std::optional<uint32_t> buffer_address_answer;
  // Matching commands are answered with a failing status and not executed.
  std::vector<SimCommandMatch> failing_commands;
  // CHECK_IMAGE answers 1 whatever the buffer holds.
  bool reject_image = false;
  // The write-loader comes back only after this many OpenAttempt calls found it still
  // restarting, and no earlier than this many ms (board clock) after the RUN; or never.
  uint32_t loader_late_attempts = 0;
  uint32_t loader_late_ms = 0;
  bool loader_never_back = false;
  // Applied by the faces, see SimTransportFault.
  std::vector<SimTransportFaultRule> transport_faults;
  uint32_t slow_open_ms = 0;    // USB face: opening the drive takes this long (board clock)
  std::string console_chatter;  // serial face: console text the board prints (ANSI colours ok)
};

struct SimBoardConfig {
  uint8_t opcode = kOpcodeUsb;  // the only opcode the board accepts: kOpcodeUsb or kOpcodeSerial
  uint32_t boot_rom_chip_id = 0x4A310000;
  uint32_t write_loader_chip_id = 0x4A310000;
  // Where the write-loader must be loaded; by default the chip table's row of boot_rom_chip_id.
  std::optional<uint32_t> load_address;
  uint32_t buffer_address = 0x10000000;                   // answered to GET_BUFFER_ADDR
  SimBoardState initial_state = SimBoardState::kBootRom;  // kRestarting counts as kBootRom
  Clock* clock = nullptr;                                 // not owned; SystemClock() when null
  // Data phases up to this many bytes are copied into the command record.
  uint32_t recorded_data_limit = 64;
  // False makes a board for throughput benchmarks that stores no RAM or flash bytes, so that
  // writing to it costs next to nothing. It checks every block as usual and records commands,
  // burns and written extents; it judges a package by its header, index, device tree and
  // word-index sum, taken while the package streams in (see StreamedPackage: written in order
  // from the buffer address, as the host does). ReadMemory and ReadFlash give fill bytes.
  bool keep_data = true;
  // Bytes per second the board takes in on out data phases (a USB 2.0 board manages about
  // 40 MB/s); 0: no limit. Paced in real time, not on `clock`, so a benchmark's wall time
  // shows it; the board's lock is not held while it waits.
  uint64_t bytes_per_second = 0;
  FaultPlan faults;
};

// One block as the board received it.
struct SimCommandRecord {
  uint8_t opcode = 0;
  uint8_t sub_command = 0;
  uint32_t address = 0;       // command block bytes 2..5
  uint32_t length_field = 0;  // command block bytes 6..9
  uint8_t direction = 0;      // what the host declared for the data phase
  uint32_t data_length = 0;   // what the host offered or asked for
  std::vector<uint8_t> data;  // the data phase (out: received, in: answered) when small enough
  SimBoardState state = SimBoardState::kBootRom;  // when the block arrived
  bool ok = false;                                // answered with success
};

enum class SimStatus : uint8_t {
  kOk,       // executed, success status
  kFailed,   // answered with a failing status (protocol violation, state, or fault plan)
  kOffline,  // the board is restarting: nobody answers
};

struct SimCommandResult {
  SimStatus status = SimStatus::kFailed;
  uint32_t data_bytes = 0;  // bytes produced into (in) or taken from (out) the data buffer
  SimTransportFault fault = SimTransportFault::kNone;  // for the face to apply
  uint32_t fault_value = 0;
};

// A range of flash the board burnt, in the order it happened.
struct SimBurn {
  uint32_t storage = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t partition_size = 0;  // FLASH_WRITE's partition size; the partition's size for a package
  std::optional<uint32_t> package_partition_id;  // set when the burn came from a package
};

// The device side of the vendor command protocol: a board in its boot ROM or write-loader, with
// sparse RAM, a sparse flash per storage type, a record of every command and a fault plan. It
// checks everything the host sends and lists each mistake as a protocol violation, so a host bug
// fails a test. Thread-safe: the faces (USB drives, serial pty thread) and the test's thread may
// call it at once.
class SimBoard {
 public:
  explicit SimBoard(SimBoardConfig config = {});
  ~SimBoard();
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  // Runs one command. `block` is the whole 16-byte command block; `data` is the data phase
  // buffer of `length` bytes in `direction` (out: read from it, in: written into it; the board
  // writes only `data_bytes` of it). Without a data phase the direction is not checked: SG_IO
  // carries none then.
  SimCommandResult Execute(std::span<const uint8_t, kCommandBlockSize> block, uint8_t direction,
                           uint8_t* data, uint32_t length);

  // What the host must send or receive with this block according to its sub-command (the
  // direction from bit 7); the serial face needs it to know how many data bytes follow. An
  // unknown sub-command gives 0.
  uint32_t ExpectedDataLength(std::span<const uint8_t, kCommandBlockSize> block) const;

  // The USB face calls this for every open of the drive: while restarting it counts as a reopen
  // attempt toward loader_late_attempts. Returns whether the board answers now.
  bool OpenAttempt();
  // Whether the board answers now (a restart may finish by the clock); counts nothing.
  bool IsOnline();
  // How many times RUN restarted the board. A face's connection opened before a restart is
  // stale afterwards.
  uint32_t restart_count() const;
  SimBoardState state() const;
  // Back to the boot ROM with RAM cleared (a power cycle); flash, record and faults stay.
  void PowerCycle();

  uint8_t opcode() const { return config_.opcode; }
  uint32_t load_address() const { return load_address_; }
  uint32_t buffer_address() const { return config_.buffer_address; }

  void SetFaultPlan(FaultPlan plan);
  FaultPlan fault_plan() const;

  std::vector<SimCommandRecord> Commands() const;
  std::vector<std::string> Violations() const;
  void ClearRecord();  // forgets commands and violations

  // RAM as the board holds it; never written bytes read 0.
  std::vector<uint8_t> ReadMemory(uint32_t address, uint32_t length) const;
  // Flash of one storage type (0 auto .. 3 emmc); never written bytes read 0xFF.
  std::vector<uint8_t> ReadFlash(uint32_t storage, uint64_t offset, uint64_t length) const;
  // Written ranges of one storage type, merged and sorted by offset.
  std::vector<SimExtent> FlashExtents(uint32_t storage) const;
  std::vector<SimBurn> Burns() const;

 private:
  struct Reply;

  // Checks a block against the protocol and the board's state; each mistake becomes a
  // violation. Changes nothing else.
  bool CheckBlock(const CommandBlockFields& fields, uint8_t direction, const uint8_t* data,
                  uint32_t length);
  void CheckFlashWriteParams(const uint8_t* data);
  uint32_t ExpectedLoaderChunk(uint32_t address, uint32_t length_field) const;
  Reply Dispatch(const CommandBlockFields& fields, uint8_t* data, uint32_t length);
  Reply Run();
  uint32_t JudgeImage();
  void BurnPackage(const FlashLayout& layout);
  void WriteMemory(uint32_t address, const uint8_t* data, uint32_t length);
  Reply BurnFromBuffer(const uint8_t* params);
  void Violation(uint8_t sub_command, const std::string& text);
  bool Matches(const SimCommandMatch& match, uint8_t sub_command) const;
  void Restart();
  void FinishRestartIfDue();
  // Holds the caller until the board would have taken `length` more bytes at bytes_per_second.
  void PaceIncoming(uint32_t length);

  const SimBoardConfig config_;
  Clock& clock_;
  const uint32_t load_address_;

  std::mutex pace_mutex_;  // protects paced_until_
  std::chrono::steady_clock::time_point paced_until_{};

  mutable std::mutex mutex_;  // protects every member below
  FaultPlan faults_;
  SimBoardState state_;
  uint32_t restart_count_ = 0;
  uint32_t restart_started_ms_ = 0;
  uint32_t reopen_attempts_ = 0;  // OpenAttempt calls since the last restart began
  uint32_t sub_counts_[256] = {};
  uint32_t loader_received_ = 0;  // bytes of the write-loader received so far
  std::optional<uint32_t> loader_total_;
  uint32_t buffer_fill_ =
      0;  // contiguous bytes written at the buffer address since GET_BUFFER_ADDR
  enum class Runnable : uint8_t { kNothing, kLoader, kImage } runnable_ = Runnable::kNothing;
  std::unique_ptr<FlashLayout> checked_image_;  // the package CHECK_IMAGE accepted
  SparseBytes memory_;
  SparseBytes flash_[4];
  StreamedPackage streamed_;  // kept only by a board without data
  std::vector<SimBurn> burns_;
  std::vector<SimCommandRecord> commands_;
  std::vector<std::string> violations_;
};

}  // namespace tarnbell
