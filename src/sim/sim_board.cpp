/*
 * Models a board that answers command blocks, first as its boot ROM and then as a write-loader.
 * Execute parses a block, records it, applies the fault plan's transport faults and failing
 * commands, and dispatches the sub-command. Dispatch updates memory, loader download progress,
 * buffer fill and what a RUN may start. A RUN after a complete loader download enters kRestarting,
 * during which blocks are lost until FinishRestartIfDue sees that enough time and reopen attempts
 * have passed; that check runs on every Execute, OpenAttempt and IsOnline. Images at the buffer
 * address are judged from kept memory, or from the streamed copy when data is not kept, and burned
 * into four flash stores. mutex_ guards the state, while pacing uses its own mutex so sleeping
 * never holds mutex_.
 */
#include "sim/sim_board.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "common/byte_order.h"
#include "common/word_checksum.h"
#include "image/flash_layout.h"
#include "image/pack.h"
#include "protocol/chip_table.h"
#include "protocol/flash_write_params.h"
#include "sim/sim_text.h"

namespace tarnbell {
namespace {

// Chip id, buffer address and image verdict are answered as one little-endian 32-bit word. A
// verdict of 0 accepts the image; kImageRejected refuses it.
constexpr uint32_t kReplyWordSize = 4;
constexpr uint32_t kImageRejected = 1;

// An explicit load address in the config wins. Otherwise the boot ROM chip is looked up, giving 0
// for an unknown chip.
uint32_t DefaultLoadAddress(const SimBoardConfig& config) {
  if (config.load_address) return *config.load_address;
  return LookupChipLoadAddress(config.boot_rom_chip_id).value_or(0);
}

// A board cannot be created mid-restart, so asking for kRestarting starts it in the boot ROM.
SimBoardState InitialState(SimBoardState wanted) {
  return wanted == SimBoardState::kRestarting ? SimBoardState::kBootRom : wanted;
}

// A version-2 package whose only entry is `tree` as partition 1; empty when it cannot be built.
std::vector<uint8_t> TreeOnlyPackage(const std::vector<uint8_t>& tree) {
  const PackEntry entry{1, tree.data(), static_cast<uint32_t>(tree.size())};
  // Sized for a header, one index entry, the tree and alignment padding, then trimmed to the
  // length pack_build reports.
  std::vector<uint8_t> package(kPackV2HeaderSize + kPackIndexEntrySize + tree.size() +
                               kPackV2Alignment);
  ByteRange built;
  if (pack_build(&entry, 1, package.data(), static_cast<uint32_t>(package.size()), &built) !=
      kPackOk) {
    return {};
  }
  package.resize(built.length);
  return package;
}

}  // namespace

// How a command ended on the board's side.
struct SimBoard::Reply {
  // Default {false, 0} means the command failed and produced no data.
  bool ok = false;
  uint32_t data_bytes = 0;
};

SimBoard::SimBoard(SimBoardConfig config)
    : config_(std::move(config)),
      clock_(config_.clock ? *config_.clock : SystemClock()),
      load_address_(DefaultLoadAddress(config_)),
      faults_(config_.faults),
      state_(InitialState(config_.initial_state)),
      memory_(0x00, config_.keep_data),
      flash_{SparseBytes{0xFF, config_.keep_data}, SparseBytes{0xFF, config_.keep_data},
             SparseBytes{0xFF, config_.keep_data}, SparseBytes{0xFF, config_.keep_data}} {
  // Memory starts as zeros and flash as 0xFF bytes, and the streamed copy is anchored at the
  // buffer address.
  streamed_.Restart(config_.buffer_address);
}

SimBoard::~SimBoard() = default;

// How far behind its rate a paced board may fall and still catch up.
constexpr std::chrono::milliseconds kPaceCatchUp{20};

// Keeps out-data at config_.bytes_per_second, which the caller ensures is non-zero. For example,
// 4096 bytes at 1000000 bytes/s takes 4096000 ns. If the previous block ended 50 ms ago, pacing
// starts from now minus 20 ms, so the board gains back at most kPaceCatchUp. The sleep happens
// after the lock is released.
void SimBoard::PaceIncoming(uint32_t length) {
  std::chrono::steady_clock::time_point until;
  {
    std::lock_guard lock(pace_mutex_);
    const auto now = std::chrono::steady_clock::now();
    const auto takes =
        std::chrono::nanoseconds(uint64_t{length} * 1000000000 / config_.bytes_per_second);
    // A board that was kept waiting longer than its rate asks (a late wake-up) may catch up a
    // little: the rate holds on average, not only per block.
    // (A board's first block has no time to make up.)
    const auto from = paced_until_ == std::chrono::steady_clock::time_point{}
                          ? now
                          : std::max(paced_until_, now - kPaceCatchUp);
    paced_until_ = from + takes;
    until = paced_until_;
  }
  std::this_thread::sleep_until(until);
}

SimCommandResult SimBoard::Execute(std::span<const uint8_t, kCommandBlockSize> block,
                                   uint8_t direction, uint8_t* data, uint32_t length) {
  // Only out commands that carry data are paced, and pacing finishes before mutex_ is taken.
  if (config_.bytes_per_second != 0 && direction == kDirectionOut && length != 0) {
    PaceIncoming(length);
  }
  std::lock_guard lock(mutex_);
  // A pending restart may finish just in time for this block.
  FinishRestartIfDue();
  const CommandBlockFields fields = ParseCommandBlock(block);
  const uint8_t sub = fields.sub_command;
  SimCommandRecord record;
  record.opcode = fields.opcode;
  record.sub_command = sub;
  record.address = fields.address;
  record.length_field = fields.length_field;
  record.direction = direction;
  record.data_length = length;
  record.state = state_;

  SimCommandResult result;
  // A lost block is still recorded, with its state, but its sub-command count is not incremented
  // and no fault rules are applied.
  if (state_ == SimBoardState::kRestarting) {
    // Nobody listens while the write-loader starts; the block is lost.
    result.status = SimStatus::kOffline;
    commands_.push_back(std::move(record));
    return result;
  }

  // Counted before fault matching, so occurrence 1 matches the first command with this
  // sub-command.
  ++sub_counts_[sub];
  if (direction == kDirectionOut && data && length <= config_.recorded_data_limit) {
    record.data.assign(data, data + length);
  }

  bool executes = CheckBlock(fields, direction, data, length);
  // Only the first matching transport rule applies. Silence and non-zero status also stop
  // execution; the other faults let the command run and only shape the answer.
  for (const SimTransportFaultRule& rule : faults_.transport_faults) {
    if (rule.fault == SimTransportFault::kNone || !Matches(rule.match, sub)) continue;
    result.fault = rule.fault;
    result.fault_value = rule.value;
    if (rule.fault == SimTransportFault::kSilence ||
        rule.fault == SimTransportFault::kNonZeroStatus) {
      executes = false;
    }
    break;
  }
  // Any matching failing-command entry stops execution; the loop does not stop early.
  for (const SimCommandMatch& match : faults_.failing_commands) {
    if (Matches(match, sub)) executes = false;
  }

  Reply reply;
  // A command that does not execute keeps the default reply, so its status is kFailed.
  if (executes) reply = Dispatch(fields, data, length);
  if (reply.ok && direction == kDirectionIn && data &&
      reply.data_bytes <= config_.recorded_data_limit) {
    record.data.assign(data, data + reply.data_bytes);
  }
  record.ok = reply.ok;
  commands_.push_back(std::move(record));
  result.status = reply.ok ? SimStatus::kOk : SimStatus::kFailed;
  result.data_bytes = reply.data_bytes;
  return result;
}

// Sizes the data phase from the block alone. For example, a memory write asks for its length
// field, capped at kDefaultSizeBulkWrite. Only the loader case needs mutex_, because it reads
// download progress. Unknown sub-commands carry no data.
uint32_t SimBoard::ExpectedDataLength(std::span<const uint8_t, kCommandBlockSize> block) const {
  const CommandBlockFields fields = ParseCommandBlock(block);
  switch (fields.sub_command) {
    case kCmdGetChipId:
    case kCmdGetBufferAddr:
    case kCmdCheckImage:
      return kReplyWordSize;
    case kCmdWriteMemory:
      return std::min(fields.length_field, kDefaultSizeBulkWrite);
    case kCmdLoadLoader: {
      std::lock_guard lock(mutex_);
      return ExpectedLoaderChunk(fields.address, fields.length_field);
    }
    case kCmdFlashWrite:
      return kFlashWriteParamsSize;
    default:
      return 0;
  }
}

uint32_t SimBoard::ExpectedLoaderChunk(uint32_t address, uint32_t length_field) const {
  // A chunk at the load address starts the download (again); any other continues it.
  if (address == load_address_ || !loader_total_) {
    return std::min(length_field, kDefaultSizeBulkWrite);
  }
  // Guards the unsigned subtraction below when more bytes arrived than the stated total.
  if (*loader_total_ < loader_received_) return 0;
  return std::min(*loader_total_ - loader_received_, kDefaultSizeBulkWrite);
}

SimBoard::Reply SimBoard::Dispatch(const CommandBlockFields& fields, uint8_t* data,
                                   uint32_t length) {
  switch (fields.sub_command) {
    case kCmdGetChipId: {
      // A chip-id fault for the current state overrides the configured id.
      std::optional<uint32_t> fault = state_ == SimBoardState::kBootRom
                                          ? faults_.boot_rom_chip_id
                                          : faults_.write_loader_chip_id;
      uint32_t id =
          fault.value_or(state_ == SimBoardState::kBootRom ? config_.boot_rom_chip_id
                                                           : config_.write_loader_chip_id);
      WriteLe32(data, id);
      return {true, kReplyWordSize};
    }
    case kCmdAttach:
      return {true, 0};
    case kCmdLoadLoader:
      // A chunk at the load address restarts the download and takes its length field as the total.
      if (fields.address == load_address_) {
        loader_received_ = 0;
        loader_total_ = fields.length_field;
      }
      WriteMemory(fields.address, data, length);
      loader_received_ += length;
      // RUN can start the loader only when received bytes equal the total exactly.
      runnable_ = loader_received_ == *loader_total_ ? Runnable::kLoader : Runnable::kNothing;
      return {true, length};
    case kCmdRun:
      return Run();
    case kCmdWriteMemory: {
      WriteMemory(fields.address, data, length);
      const uint64_t buffer = config_.buffer_address;
      const uint64_t end = uint64_t{fields.address} + length;
      // The fill grows only for writes that start inside, or right at the end of, what is already
      // filled. With buffer 0x1000 and fill 0x200, a write of 0x100 at 0x1200 makes the fill
      // 0x300; the same write at 0x1400 leaves it at 0x200.
      if (fields.address >= buffer && fields.address <= buffer + buffer_fill_) {
        buffer_fill_ = static_cast<uint32_t>(std::max<uint64_t>(buffer_fill_, end - buffer));
      }
      // Any memory write disarms RUN until the next check.
      runnable_ = Runnable::kNothing;
      return {true, length};
    }
    case kCmdGetBufferAddr:
      // Asking for the buffer address begins a new image: the fill and streamed copy start again
      // from empty.
      buffer_fill_ = 0;
      streamed_.Restart(config_.buffer_address);
      runnable_ = Runnable::kNothing;
      // A fault may answer a different address, while the board itself keeps using the configured
      // one.
      WriteLe32(data, faults_.buffer_address_answer.value_or(config_.buffer_address));
      return {true, kReplyWordSize};
    case kCmdCheckImage: {
      const uint32_t verdict = faults_.reject_image ? kImageRejected : JudgeImage();
      runnable_ = verdict == 0 ? Runnable::kImage : Runnable::kNothing;
      if (verdict != 0) checked_image_.reset();
      WriteLe32(data, verdict);
      return {true, kReplyWordSize};
    }
    case kCmdFlashWrite:
      return BurnFromBuffer(data);
    default:
      return {};
  }
}

// RUN restarts into the write-loader after a complete download, or burns the image that was last
// accepted. In both cases RUN is disarmed afterwards.
SimBoard::Reply SimBoard::Run() {
  switch (runnable_) {
    case Runnable::kLoader:
      Restart();
      return {true, 0};
    case Runnable::kImage:
      if (checked_image_) BurnPackage(*checked_image_);
      checked_image_.reset();
      runnable_ = Runnable::kNothing;
      return {true, 0};
    case Runnable::kNothing:
      break;
  }
  // Nothing complete was loaded: the device refuses (not a host mistake: a write-loader of
  // zero bytes is sent as a lone RUN).
  return {};
}

void SimBoard::WriteMemory(uint32_t address, const uint8_t* data, uint32_t length) {
  memory_.Write(address, {data, length});
  // Without kept data, bytes also pass through streamed_, which keeps what judging and burning
  // need.
  if (!config_.keep_data) streamed_.Take(address, {data, length});
}

uint32_t SimBoard::JudgeImage() {
  checked_image_.reset();
  // A version-2 package at the buffer address: magic, a total size inside what was written, and
  // a word-index sum of 0 over that size.
  std::vector<uint8_t> head(kPackV2HeaderSize);
  // At least a whole header must have been written at the buffer address.
  if (buffer_fill_ < head.size()) return kImageRejected;
  if (config_.keep_data) {
    memory_.Read(config_.buffer_address, head);
  } else if (streamed_.head().size() >= head.size()) {
    std::copy_n(streamed_.head().begin(), head.size(), head.begin());
  } else {
    return kImageRejected;
  }
  if (std::memcmp(head.data(), kPackV2Magic, sizeof(kPackV2Magic)) != 0) return kImageRejected;
  const std::optional<uint32_t> total = ReadLe32(head, kPackTotalSizeOffset);
  const std::optional<uint32_t> entries = ReadLe32(head, kPackEntryCountOffset);
  // The stated total must lie between the header size and the buffer fill.
  if (!total || !entries || *total < kPackV2HeaderSize || *total > buffer_fill_) {
    return kImageRejected;
  }
  std::vector<uint8_t> package;
  if (config_.keep_data) {
    package.resize(*total);
    memory_.Read(config_.buffer_address, package);
    if (WordIndexSum(package) != 0) return kImageRejected;
  } else {
    const std::optional<uint16_t> sum = streamed_.Sum(*total);
    if (!sum || *sum != 0) return kImageRejected;
    // The layout needs only the device tree to know the partitions: give it a package holding
    // the tree alone; the partitions' places come from the streamed index when burning.
    const std::optional<std::vector<uint8_t>> tree = streamed_.DeviceTree();
    if (!tree) return kImageRejected;
    package = TreeOnlyPackage(*tree);
    if (package.empty()) return kImageRejected;
  }
  // The write-loader burns by the package's device tree: a package without a usable one is
  // refused here rather than failing after RUN.
  auto layout = std::make_unique<FlashLayout>();
  // A package without a device tree is refused at check time, so RUN never has to fail.
  if (layout->open_from_bytes(std::move(package)) != kLayoutOk || !layout->has_device_tree()) {
    return kImageRejected;
  }
  checked_image_ = std::move(layout);
  return 0;
}

void SimBoard::BurnPackage(const FlashLayout& layout) {
  // Burns each partition that has bytes. With kept data the bytes come from the layout; otherwise
  // only the size comes from the streamed index, and NoteWrite records the extent without content.
  for (int i = 0; i < layout.get_partition_count(); ++i) {
    LayoutPartition partition;
    if (layout.get_partition(i, &partition) != kLayoutOk) continue;
    ByteRange bytes;
    if (config_.keep_data) {
      bytes = layout.get_partition_data(i);
      if (!bytes.data) continue;
    } else if (const auto entry = streamed_.Find(static_cast<uint32_t>(i))) {
      bytes.length = static_cast<uint32_t>(entry->size);
    }
    if (bytes.length == 0) continue;
    const uint32_t storage = static_cast<uint32_t>(partition.storage_type);
    // Partitions aimed at a storage type beyond the four flash stores are skipped.
    if (storage >= std::size(flash_)) continue;
    // An oversized partition is recorded as a violation and is not burned.
    if (bytes.length > partition.size) {
      Violation(kCmdRun,
                SimFormat("package partition %d holds 0x%X bytes, more than its size 0x%llX", i,
                          bytes.length, static_cast<unsigned long long>(partition.size)));
      continue;
    }
    if (bytes.data) {
      flash_[storage].Write(partition.offset, {bytes.data, bytes.length});
    } else {
      flash_[storage].NoteWrite(partition.offset, bytes.length);
    }
    burns_.push_back(
        {storage, partition.offset, bytes.length, partition.size, static_cast<uint32_t>(i)});
  }
}

SimBoard::Reply SimBoard::BurnFromBuffer(const uint8_t* params_bytes) {
  const std::optional<FlashWriteParams> params =
      DecodeFlashWriteParams({params_bytes, kFlashWriteParamsSize});
  flash_[params->storage_type].CopyFrom(memory_, config_.buffer_address, params->partition_offset,
                                        params->data_length);
  // A burn with no partition index marks a FLASH_WRITE copy rather than a package partition.
  burns_.push_back({params->storage_type, params->partition_offset, params->data_length,
                    params->partition_size, std::nullopt});
  return {true, kFlashWriteParamsSize};
}

// Occurrence 0 matches every command with this sub-command. Otherwise it matches only the nth one;
// for example, occurrence 2 matches the second, because Execute increments the count before
// matching.
bool SimBoard::Matches(const SimCommandMatch& match, uint8_t sub_command) const {
  if (match.sub_command != sub_command) return false;
  return match.occurrence == 0 || match.occurrence == sub_counts_[sub_command];
}

void SimBoard::Violation(uint8_t sub_command, const std::string& text) {
  // Numbered commands_.size()+1 because the current command is not yet recorded.
  violations_.push_back(
      SimFormat("command %zu %s: ", commands_.size() + 1, CommandName(sub_command)) + text);
}

// Drops download progress, buffer fill and the armed RUN, and starts timing the restart.
void SimBoard::Restart() {
  state_ = SimBoardState::kRestarting;
  ++restart_count_;
  restart_started_ms_ = clock_.NowMs();
  reopen_attempts_ = 0;
  runnable_ = Runnable::kNothing;
  loader_total_.reset();
  loader_received_ = 0;
  buffer_fill_ = 0;
  streamed_.Restart(config_.buffer_address);
}

// The restart ends only if the loader is allowed back, enough reopen attempts were made, and
// loader_late_ms has passed. For example, with 1500 ms and a restart at 10000, the board is still
// restarting at 11200 and back at 11500.
void SimBoard::FinishRestartIfDue() {
  if (state_ != SimBoardState::kRestarting || faults_.loader_never_back) return;
  if (reopen_attempts_ < faults_.loader_late_attempts) return;
  if (clock_.NowMs() - restart_started_ms_ < faults_.loader_late_ms) return;
  state_ = SimBoardState::kWriteLoader;
}

// Each failed open during a restart counts toward loader_late_attempts.
bool SimBoard::OpenAttempt() {
  std::lock_guard lock(mutex_);
  FinishRestartIfDue();
  if (state_ != SimBoardState::kRestarting) return true;
  ++reopen_attempts_;
  return false;
}

bool SimBoard::IsOnline() {
  std::lock_guard lock(mutex_);
  FinishRestartIfDue();
  return state_ != SimBoardState::kRestarting;
}

uint32_t SimBoard::restart_count() const {
  std::lock_guard lock(mutex_);
  return restart_count_;
}

SimBoardState SimBoard::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Returns to the boot ROM with cleared memory. Flash, burns, the command record and the restart
// count stay as they are.
void SimBoard::PowerCycle() {
  std::lock_guard lock(mutex_);
  state_ = SimBoardState::kBootRom;
  memory_.Clear();
  runnable_ = Runnable::kNothing;
  checked_image_.reset();
  loader_total_.reset();
  loader_received_ = 0;
  buffer_fill_ = 0;
  streamed_.Restart(config_.buffer_address);
}

void SimBoard::SetFaultPlan(FaultPlan plan) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(plan);
}

FaultPlan SimBoard::fault_plan() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

std::vector<SimCommandRecord> SimBoard::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> SimBoard::Violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

void SimBoard::ClearRecord() {
  std::lock_guard lock(mutex_);
  commands_.clear();
  violations_.clear();
}

std::vector<uint8_t> SimBoard::ReadMemory(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> out(length);
  std::lock_guard lock(mutex_);
  memory_.Read(address, out);
  return out;
}

std::vector<uint8_t> SimBoard::ReadFlash(uint32_t storage, uint64_t offset, uint64_t length) const {
  // A storage type outside the four stores gives an empty result.
  if (storage >= std::size(flash_)) return {};
  std::vector<uint8_t> out(static_cast<size_t>(length));
  std::lock_guard lock(mutex_);
  flash_[storage].Read(offset, out);
  return out;
}

std::vector<SimExtent> SimBoard::FlashExtents(uint32_t storage) const {
  if (storage >= std::size(flash_)) return {};
  std::lock_guard lock(mutex_);
  return flash_[storage].Extents();
}

std::vector<SimBurn> SimBoard::Burns() const {
  std::lock_guard lock(mutex_);
  return burns_;
}

}  // namespace tarnbell
